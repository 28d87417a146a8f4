#pragma once
// The screen jobs this subsystem runs itself (the installed exam codes and the settings change);
// the other screen jobs answer through the stand-in until their screens are built.
#include "common/clock.h"
#include "localapi/route_ports.h"

namespace telv::localapi {

class ScreensJobs final : public ScreensPort {
 public:
  ScreensJobs(ScreensPort& standin, const common::Clock& clock) : standin_(standin), clock_(clock) {}
  JobAnswer<Json> screens_home_job(Conn& c, const ExamRequest& r) override { return standin_.screens_home_job(c, r); }
  JobAnswer<Json> screens_settings_job(Conn& c) override { return standin_.screens_settings_job(c); }
  JobAnswer<bool> screens_first_run_job(Conn& c) override { return standin_.screens_first_run_job(c); }
  JobAnswer<Done> screens_first_run_done_job(Conn& c) override { return standin_.screens_first_run_done_job(c); }
  JobAnswer<Done> screens_setup_done_job(Conn& c) override { return standin_.screens_setup_done_job(c); }
  // "BEGIN IMMEDIATE", the save at the clock's time, "COMMIT"; a failure rolls everything back.
  JobAnswer<Done> screens_settings_write_job(Conn& c, const SettingsWriteRequest& r) override;
  JobAnswer<bool> screens_active_exam_job(Conn& c, const std::string& exam) override {
    return standin_.screens_active_exam_job(c, exam);
  }
  JobAnswer<bool> screens_session_star_job(Conn& c, const ToggleRequest& r) override {
    return standin_.screens_session_star_job(c, r);
  }
  JobAnswer<std::vector<std::string>> installed_exam_codes_job(Conn& c) override;

 private:
  ScreensPort& standin_;
  const common::Clock& clock_;
};

}  // namespace telv::localapi
