/*
 * Declares the class that answers the handouts port, with its process-wide instance reached
 * through a function. Each job works on the connection it is given, and the object keeps nothing
 * between calls beyond references to a clock and a random source.
 */
#pragma once
// The handouts port: the settings change's check, the handout screens and the handout jobs.
#include "common/clock.h"
#include "common/random.h"
#include "localapi/route_ports.h"

namespace telv::localapi {

class HandoutsJobs final : public HandoutsPort {
 public:
  // Both arguments are kept as references, so they must outlive this object.
  HandoutsJobs(const common::Clock& clock, common::RandomSource& random) : clock_(clock), random_(random) {}

  BodyRead validate_settings_fields(const Json& fields) const override;

  JobAnswer<Json> handouts_list_screen_job(Conn& c, const HandoutsRequest& r) override;
  JobAnswer<std::optional<Json>> handouts_book_screen_job(Conn& c, const std::string& subject) override;
  // A null content handle is answered with a failure.
  JobAnswer<std::optional<Json>> handout_reader_job(Conn& c, const std::string& handout_id, const std::string& user_id,
                                                    ContentHandle content) override;
  JobAnswer<StudyWriteOutcome> handout_mark_read_job(Conn& c, const HandoutMarkRequest& r, ContentHandle content,
                                                     const std::string& user_id) override;
  JobAnswer<StudyWriteOutcome> handout_reading_job(Conn& c, const HandoutReadingRequest& r, ContentHandle content,
                                                   const std::string& user_id) override;
  // Takes the body unparsed, so unlike the two reading jobs above it can answer Unreadable.
  JobAnswer<StudyWriteBodyOutcome> handout_marks_job(Conn& c, const Json& body, ContentHandle content,
                                                     const std::string& user_id) override;
  JobAnswer<StudyWriteBodyOutcome> handout_bookmark_job(Conn& c, const Json& body, ContentHandle content,
                                                        const std::string& user_id) override;

 private:
  const common::Clock& clock_;
  // The write jobs pass its address on in their context.
  common::RandomSource& random_;
};

// The process-wide handouts port over the system clock and the operating system's random source.
HandoutsPort& handouts_jobs();

}  // namespace telv::localapi
