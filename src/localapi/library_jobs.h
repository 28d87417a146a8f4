#pragma once
// The library port over the study functions: the scope reader, the review, cram and grade jobs,
// the library screens, operations and test finish, with the clock and random source injected.
#include "common/clock.h"
#include "common/random.h"
#include "localapi/route_ports.h"

namespace telv::localapi {

class LibraryJobs final : public LibraryPort {
 public:
  LibraryJobs(const common::Clock& clock, common::RandomSource& random) : clock_(clock), random_(random) {}

  ScopeRead flashcards_parse_scope(const Json& body) const override;

  JobAnswer<Json> library_screen_job(Conn& c, const LibraryRequest& r) override;
  JobAnswer<std::optional<Json>> library_test_screen_job(Conn& c, const std::string& id) override;
  JobAnswer<LibraryOpOutcome> library_apply_op_job(Conn& c, const Json& body) override;
  JobAnswer<LibraryTestFinishOutcome> library_test_finish_job(Conn& c, const Json& body) override;
  JobAnswer<std::optional<Json>> library_item_detail_job(Conn& c, const std::string& kind,
                                                         const std::string& id) override;

  JobAnswer<std::optional<Json>> flashcards_review_screen_job(Conn& c, const FlashcardScope& s) override;
  JobAnswer<std::optional<Json>> flashcards_cram_screen_job(Conn& c, const FlashcardScope& s, const std::string& seed,
                                                            const std::optional<std::string>& after) override;
  JobAnswer<GradeOutcome> flashcards_grade_job(Conn& c, const GradeRequest& r) override;

 private:
  const common::Clock& clock_;
  common::RandomSource& random_;
};

// The process-wide library port over the system clock and the operating system's random source.
LibraryPort& library_jobs();

}  // namespace telv::localapi
