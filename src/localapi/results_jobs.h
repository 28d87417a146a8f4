#pragma once
// The results port: the analytics screen over the study code, and the jobs of the history,
// result and review screens through the stand-in until they are built.
#include "common/clock.h"
#include "localapi/route_ports.h"

namespace telv::localapi {

class ResultsJobs final : public ResultsPort {
 public:
  ResultsJobs(ResultsPort& standin, const common::Clock& clock) : standin_(standin), clock_(clock) {}

  JobAnswer<std::optional<Json>> ask_question_job(Conn& c, const Json& request) override {
    return standin_.ask_question_job(c, request);
  }
  JobAnswer<std::optional<Json>> session_detail_job(Conn& c, const std::string& id) override {
    return standin_.session_detail_job(c, id);
  }
  JobAnswer<Json> history_screen_job(Conn& c, const HistoryRequest& r) override {
    return standin_.history_screen_job(c, r);
  }
  JobAnswer<Json> review_screen_job(Conn& c, const ReviewRequest& r) override {
    return standin_.review_screen_job(c, r);
  }
  // The screen at the clock's time; any store failure is the job's failure.
  JobAnswer<Json> analytics_screen_job(Conn& c, const ExamRequest& r) override;

 private:
  ResultsPort& standin_;
  const common::Clock& clock_;
};

// The process-wide results port over the system clock.
ResultsPort& results_jobs();

}  // namespace telv::localapi
