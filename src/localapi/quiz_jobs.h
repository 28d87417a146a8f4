#pragma once
// The quiz sessions' port: every reader and job runs the study code on the account's
// connection.
#include "common/clock.h"
#include "localapi/route_ports.h"

namespace telv::localapi {

class QuizJobs final : public QuizPort {
 public:
  explicit QuizJobs(const common::Clock& clock) : clock_(clock) {}

  BodyRead read_quiz_start_request(const Json& body) const override;
  BodyRead read_quiz_answer_request(const Json& body) const override;
  // Question references, cram reports, the study screen and resume (quiz_study_jobs.cpp).
  BodyRead read_ask_question_request(const Json& body) const override;
  std::string ask_question_back_path(const Json& request) const override;
  BodyRead read_cram_result_request(const Json& body) const override;
  BodyRead read_tutor_ask_request(const Json& body) const override;

  JobAnswer<std::optional<Json>> quiz_screen_job(Conn& c, const std::string& id) override;
  JobAnswer<Json> study_screen_job(Conn& c, const std::string& today, const StudyRequest& r) override;
  JobAnswer<QuizStartOutcome> quiz_start_job(Conn& c, const Json& request) override;
  JobAnswer<QuizAnswerOutcome> quiz_answer_job(Conn& c, const Json& request) override;
  JobAnswer<QuizFinishOutcome> quiz_finish_job(Conn& c, const std::string& id, const std::string& today) override;
  JobAnswer<QuizResumeOutcome> quiz_resume_job(Conn& c, const QuizResumeRequest& r) override;
  JobAnswer<QuizAbandonOutcome> quiz_abandon_job(Conn& c, const std::string& id) override;
  JobAnswer<bool> bookmark_toggle_job(Conn& c, const ToggleRequest& r) override;
  JobAnswer<CramActivityOutcome> cram_activity_job(Conn& c, const CramResultRequest& r,
                                                   const std::string& today) override;

 private:
  const common::Clock& clock_;
};

// The process-wide quiz port on the system clock.
QuizPort& quiz_jobs();

}  // namespace telv::localapi
