/*
 * Adapts the screen functions, which work on a plain store connection, to the job interface of the
 * routes. Each job passes its connection and request values down, adds the clock's time where the
 * function needs one, and sends the result through screen_answer or done_answer. Those two turn a
 * store error into a log line and a bare failure.
 */
#include "localapi/screens_jobs.h"

#include "localapi/active_exam.h"
#include "localapi/home_screen.h"
#include "localapi/setup_screens.h"

#include <fmt/format.h>

namespace telv::localapi {
namespace {

// A store failure is logged here and answered as the job's failure; the route replies 500.
template <class T>
JobAnswer<T> screen_answer(common::Result<T, store::StoreError> r, const char* job) {
  // The error's details end here: the log gets them together with the job's name, and the caller
  // sees only JobFailure::failed.
  if (!r) {
    fmt::print(stderr, "[telv-localapi] {} failed: {}\n", job, store::describe(r.error()));
    return common::fail(JobFailure::failed);
  }
  // A void result has no value to move out, so this branch must be chosen at compile time;
  // done_answer relies on it.
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}

// Gives jobs without a result a Done value to return; a failure leaves through TELV_TRY, already
// logged.
JobAnswer<Done> done_answer(common::Result<void, store::StoreError> r, const char* job) {
  TELV_TRY(screen_answer(std::move(r), job));
  return Done{};
}

}  // namespace

JobAnswer<Json> ScreensJobs::screens_home_job(Conn& c, const ExamRequest& r) {
  // The clock is read while the job runs, so time spent waiting for the connection is not missing
  // from "now".
  return screen_answer(home_screen(c.connection(), r.exam, clock_.now_millis()), "home screen");
}

JobAnswer<Json> ScreensJobs::screens_settings_job(Conn& c) {
  return screen_answer(settings_screen(c.connection()), "settings screen");
}

JobAnswer<bool> ScreensJobs::screens_first_run_job(Conn& c) {
  return screen_answer(first_run_done(c.connection()), "first run");
}

JobAnswer<Done> ScreensJobs::screens_setup_done_job(Conn& c) {
  return done_answer(mark_setup_done(c.connection()), "setup done");
}

JobAnswer<Done> ScreensJobs::screens_first_run_done_job(Conn& c) {
  return done_answer(mark_first_run_done(c.connection()), "first run done");
}

JobAnswer<bool> ScreensJobs::screens_active_exam_job(Conn& c, const std::string& exam) {
  // A false from the store function is an answer and not a failure: it reaches the route as a
  // value and nothing is logged.
  return screen_answer(set_active_exam(c.connection(), exam, clock_.now_millis()), "active exam");
}

JobAnswer<bool> ScreensJobs::screens_session_star_job(Conn& c, const ToggleRequest& r) {
  return screen_answer(set_session_star(c.connection(), r.id, r.on, clock_.now_millis()), "session star");
}

}  // namespace telv::localapi
