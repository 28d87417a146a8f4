/*
 * Answers the result screens by copying the router's request into the study code's own request
 * where one is needed, running the study job on the lent connection and passing its JSON on
 * unchanged. Store errors are logged here and reach the caller only as JobFailure::failed.
 */
#include "localapi/results_jobs.h"

#include "study/quiz/question_refs.h"
#include "study/results/analytics_screen.h"
#include "study/results/ask_question.h"
#include "study/results/history_screen.h"
#include "study/results/review_lists.h"
#include "study/results/session_detail.h"

#include <cstdio>

namespace telv::localapi {

namespace {

// A store failure is the job's failure; the reply otherwise.
template <class T>
JobAnswer<T> results_answer(common::Result<T, store::StoreError> r, const char* job) {
  // The job name serves only the log line; the caller cannot tell one store error from another.
  if (!r) {
    std::fprintf(stderr, "[results] %s failed: %s\n", job, store::describe(r.error()).c_str());
    return common::fail(JobFailure::failed);
  }
  return std::move(*r);
}

}  // namespace

JobAnswer<std::optional<Json>> ResultsJobs::ask_question_job(Conn& c, const Json& request) {
  // The router hands over only what the reader accepted; anything else has no question.
  const auto source = study::question_ref_from_json(request);
  // This is a successful empty answer, given without touching the connection.
  if (!source) return std::optional<Json>{};
  return results_answer(study::ask_question_job(c.connection(), *source, clock_), "ask question");
}

JobAnswer<std::optional<Json>> ResultsJobs::session_detail_job(Conn& c, const std::string& id) {
  return results_answer(study::session_detail_job(c.connection(), id), "session");
}

JobAnswer<Json> ResultsJobs::history_screen_job(Conn& c, const HistoryRequest& r) {
  // The values are matched by position, so their order must follow the study struct's members;
  // swapping two of the same type would still compile.
  const study::HistoryScreenRequest request{r.exam, r.mode, r.starred, r.before, r.before_id, r.id};
  return results_answer(study::history_screen_job(c.connection(), request), "history");
}

JobAnswer<Json> ResultsJobs::review_screen_job(Conn& c, const ReviewRequest& r) {
  const study::ReviewScreenRequest request{r.kind, r.exam, r.subject, r.q, r.full};
  return results_answer(study::review_screen_job(c.connection(), request), "review");
}

JobAnswer<Json> ResultsJobs::analytics_screen_job(Conn& c, const ExamRequest& r) {
  // Takes the time as a number read once, and logs under its own tag instead of going through
  // results_answer.
  auto reply = study::analytics_screen_job(c.connection(), r.exam, clock_.now_millis());
  if (!reply) {
    std::fprintf(stderr, "[analytics] screen failed: %s\n", store::describe(reply.error()).c_str());
    return common::fail(JobFailure::failed);
  }
  return std::move(*reply);
}

ResultsPort& results_jobs() {
  // Created on first use and kept for the process; it refers to the clock without owning it.
  static ResultsJobs jobs(common::system_clock());
  return jobs;
}

}  // namespace telv::localapi
