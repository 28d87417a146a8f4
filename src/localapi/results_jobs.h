#pragma once
// The results port: the analytics, history, result, review and ask-question screens over the
// study code.
#include "common/clock.h"
#include "localapi/route_ports.h"

namespace telv::localapi {

class ResultsJobs final : public ResultsPort {
 public:
  explicit ResultsJobs(const common::Clock& clock) : clock_(clock) {}

  // The request as read_ask_question_request accepted it; the clock gives the quiz's time.
  JobAnswer<std::optional<Json>> ask_question_job(Conn& c, const Json& request) override;
  JobAnswer<std::optional<Json>> session_detail_job(Conn& c, const std::string& id) override;
  JobAnswer<Json> history_screen_job(Conn& c, const HistoryRequest& r) override;
  JobAnswer<Json> review_screen_job(Conn& c, const ReviewRequest& r) override;
  // The screen at the clock's time; any store failure is the job's failure.
  JobAnswer<Json> analytics_screen_job(Conn& c, const ExamRequest& r) override;

 private:
  const common::Clock& clock_;
};

// The process-wide results port over the system clock.
ResultsPort& results_jobs();

}  // namespace telv::localapi
