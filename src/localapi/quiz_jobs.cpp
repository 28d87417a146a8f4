/*
 * Runs the quiz session operations on the connection lent for the call and turns their results
 * into the router's outcome types. A start or answer body is parsed twice: a reader checks it and
 * passes the same JSON on, and the job parses it again into the study request. Store failures are
 * logged to stderr with their detail and leave as a bare JobFailure::failed, while expected
 * results such as a locked or moved quiz are successful answers. The jobs share no state but the
 * clock.
 */
#include "localapi/quiz_jobs.h"

#include "store/store_error.h"
#include "study/quiz/bookmarks.h"
#include "study/quiz/quiz_answer.h"
#include "study/quiz/quiz_finish.h"
#include "study/quiz/quiz_screen.h"
#include "study/quiz/quiz_start.h"
#include "study/common/values.h"

#include <fmt/format.h>

namespace telv::localapi {

// A false inside the answer comes from the study job and is still a success here; only a store
// error becomes JobFailure::failed.
JobAnswer<bool> QuizJobs::bookmark_toggle_job(Conn& c, const ToggleRequest& r) {
  auto written = study::bookmark_toggle_job(c.connection(), r.id, r.on, clock_);
  if (!written) {
    fmt::print(stderr, "[telv-localapi] bookmark failed: {}\n", store::describe(written.error()));
    return common::fail(JobFailure::failed);
  }
  return *written;
}

namespace {

// T appears only in the return type and cannot be deduced, so callers have to name it. The job
// text is just the label in the log line.
template <class T>
JobAnswer<T> store_failed(const char* job, const store::StoreError& e) {
  fmt::print(stderr, "[telv-localapi] {} failed: {}\n", job, store::describe(e));
  return common::fail(JobFailure::failed);
}

// Uses the parse only as a check: the parsed value is dropped and the original body is accepted.
// On refusal the parser's error text goes to refused_at.
template <class T>
BodyRead body_read(const common::Result<T, std::string>& read, const Json& body) {
  return read ? BodyRead::accepted_as(body) : BodyRead::refused_at(read.error());
}

}  // namespace

// The readers accept the body as it came; the jobs read it again into the study request, which
// cannot fail for a body the reader accepted.
BodyRead QuizJobs::read_quiz_start_request(const Json& body) const {
  return body_read(study::read_quiz_start_request(body), body);
}

BodyRead QuizJobs::read_quiz_answer_request(const Json& body) const {
  return body_read(study::read_quiz_answer_request(body), body);
}

JobAnswer<QuizStartOutcome> QuizJobs::quiz_start_job(Conn& c, const Json& request) {
  auto r = study::read_quiz_start_request(request);
  // Taken only when the request did not pass the reader first. It leaves no log line, unlike a
  // store error.
  if (!r) return common::fail(JobFailure::failed);
  auto out = study::quiz_start_job(c.connection(), *r, clock_, study::thread_random());
  if (!out) return store_failed<QuizStartOutcome>("quiz start", out.error());
  return std::visit(
      [](auto&& o) -> QuizStartOutcome {
        using T = std::decay_t<decltype(o)>;
        // The last branch takes whatever alternative is left, so one added to the study variant
        // would come out as EmptyPool without a compile error unless it gets its own branch.
        if constexpr (std::is_same_v<T, study::StartCreated>) return Started{o.id};
        else if constexpr (std::is_same_v<T, study::StartExisting>) return InProgress{o.id};
        else if constexpr (std::is_same_v<T, study::StartNotFound>) return NotFound{};
        else return EmptyPool{};
      },
      *out);
}

JobAnswer<QuizAnswerOutcome> QuizJobs::quiz_answer_job(Conn& c, const Json& request) {
  auto r = study::read_quiz_answer_request(request);
  if (!r) return common::fail(JobFailure::failed);
  auto out = study::quiz_answer_job(c.connection(), *r, clock_);
  if (!out) return store_failed<QuizAnswerOutcome>("quiz answer", out.error());
  // The variant is visited as an rvalue so that the answered item can be moved out instead of
  // copied; out must not be read afterwards.
  return std::visit(
      [](auto&& o) -> QuizAnswerOutcome {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, study::AnswerItem>) return Answered{std::move(o.item)};
        else if constexpr (std::is_same_v<T, study::AnswerNotFound>) return NotLocal{};
        else if constexpr (std::is_same_v<T, study::AnswerBadField>) return BadField{o.key};
        else if constexpr (std::is_same_v<T, study::AnswerLocked>) return Locked{};
        else if constexpr (std::is_same_v<T, study::AnswerTimeUp>) return TimeUp{};
        else return Moved{};
      },
      std::move(*out));
}

JobAnswer<std::optional<Json>> QuizJobs::quiz_screen_job(Conn& c, const std::string& id) {
  auto out = study::quiz_screen_job(c.connection(), id, clock_);
  if (!out) return store_failed<std::optional<Json>>("quiz screen", out.error());
  // An empty optional passes through as a successful answer, distinct from the failure above.
  return std::move(*out);
}

JobAnswer<QuizFinishOutcome> QuizJobs::quiz_finish_job(Conn& c, const std::string& id, const std::string& today) {
  auto out = study::quiz_finish_job(c.connection(), id, today, clock_);
  if (!out) return store_failed<QuizFinishOutcome>("quiz finish", out.error());
  return std::visit(
      [](auto&& o) -> QuizFinishOutcome {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, study::FinishScreen>) return Finished{std::move(o.screen)};
        else if constexpr (std::is_same_v<T, study::FinishMoved>) return Moved{};
        else return NotLocal{};
      },
      std::move(*out));
}

JobAnswer<QuizAbandonOutcome> QuizJobs::quiz_abandon_job(Conn& c, const std::string& id) {
  auto out = study::quiz_abandon_job(c.connection(), id, clock_);
  if (!out) return store_failed<QuizAbandonOutcome>("quiz abandon", out.error());
  // The study job answers with a plain bool: true becomes Done and false becomes NotLocal, so
  // neither is reported as a failure.
  if (*out) return Done{};
  return NotLocal{};
}

QuizPort& quiz_jobs() {
  // Built on the first call and shared from then on. The port holds the clock by reference, so the
  // clock has to live as long as this static.
  static QuizJobs jobs(common::system_clock());
  return jobs;
}

}  // namespace telv::localapi
