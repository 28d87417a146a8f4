#pragma once
// The screen jobs of the home, settings, first-run and setup screens, the active exam and the
// session star, each on the account's connection with the clock's time.
#include "common/clock.h"
#include "localapi/route_ports.h"

namespace telv::localapi {

class ScreensJobs final : public ScreensPort {
 public:
  explicit ScreensJobs(const common::Clock& clock) : clock_(clock) {}
  JobAnswer<Json> screens_home_job(Conn& c, const ExamRequest& r) override;
  JobAnswer<Json> screens_settings_job(Conn& c) override;
  JobAnswer<bool> screens_first_run_job(Conn& c) override;
  JobAnswer<Done> screens_first_run_done_job(Conn& c) override;
  JobAnswer<Done> screens_setup_done_job(Conn& c) override;
  // "BEGIN IMMEDIATE", the save at the clock's time, "COMMIT"; a failure rolls everything back.
  JobAnswer<Done> screens_settings_write_job(Conn& c, const SettingsWriteRequest& r) override;
  JobAnswer<bool> screens_active_exam_job(Conn& c, const std::string& exam) override;
  JobAnswer<bool> screens_session_star_job(Conn& c, const ToggleRequest& r) override;
  JobAnswer<std::vector<std::string>> installed_exam_codes_job(Conn& c) override;

 private:
  const common::Clock& clock_;
};

// The process-wide screens port on the system clock.
ScreensPort& screens_jobs();

}  // namespace telv::localapi
