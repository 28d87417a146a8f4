// The ports the program routes with: the subsystems built so far, and the stand-ins of the rest.
#include "localapi/installed_exam_codes.h"
#include "localapi/library_jobs.h"
#include "localapi/quiz_jobs.h"
#include "localapi/route_ports.h"

namespace telv::localapi {
namespace {

// The installed exam codes are this subsystem's own job; the other screen jobs answer through
// the stand-in until their screens are built.
class ScreensJobs final : public ScreensPort {
 public:
  explicit ScreensJobs(ScreensPort& standin) : standin_(standin) {}
  JobAnswer<Json> screens_home_job(Conn& c, const ExamRequest& r) override { return standin_.screens_home_job(c, r); }
  JobAnswer<Json> screens_settings_job(Conn& c) override { return standin_.screens_settings_job(c); }
  JobAnswer<bool> screens_first_run_job(Conn& c) override { return standin_.screens_first_run_job(c); }
  JobAnswer<Done> screens_first_run_done_job(Conn& c) override { return standin_.screens_first_run_done_job(c); }
  JobAnswer<Done> screens_setup_done_job(Conn& c) override { return standin_.screens_setup_done_job(c); }
  JobAnswer<Done> screens_settings_write_job(Conn& c, const SettingsWriteRequest& r) override {
    return standin_.screens_settings_write_job(c, r);
  }
  JobAnswer<bool> screens_active_exam_job(Conn& c, const std::string& exam) override {
    return standin_.screens_active_exam_job(c, exam);
  }
  JobAnswer<bool> screens_session_star_job(Conn& c, const ToggleRequest& r) override {
    return standin_.screens_session_star_job(c, r);
  }
  JobAnswer<std::vector<std::string>> installed_exam_codes_job(Conn& c) override {
    auto codes = localapi::installed_exam_codes_job(c.connection());
    if (!codes) return common::fail(JobFailure::failed);
    return std::move(*codes);
  }

 private:
  ScreensPort& standin_;
};

}  // namespace

ScreensPort& screens_jobs() {
  static ScreensJobs jobs(*standin_ports().screens);
  return jobs;
}

RoutePorts default_ports() {
  RoutePorts ports = standin_ports();
  ports.screens = &screens_jobs();
  ports.library = &library_jobs();
  ports.quiz = &quiz_jobs();
  return ports;
}

}  // namespace telv::localapi
