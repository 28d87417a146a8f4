// The quiz port's readers of question references and cram reports, and the jobs of the study
// screen, the cram report and the resume of another device's quiz.
#include "localapi/quiz_jobs.h"
#include "store/store_error.h"
#include "study/quiz/activity_log.h"
#include "study/common/values.h"
#include "study/quiz/question_refs.h"
#include "study/quiz/session_resume.h"
#include "study/quiz/study_screen.h"

#include <fmt/format.h>

#include <type_traits>
#include <variant>

namespace telv::localapi {
namespace {

// Accepts JSON rebuilt from the parsed reference, not the body as it came, so later steps see one
// normal form whichever parser produced it. A refusal here carries no field name.
BodyRead question_ref_read(const std::optional<study::QuestionRef>& ref) {
  if (!ref) return BodyRead::refused_at();
  return BodyRead::accepted_as(study::question_ref_json(*ref));
}

}  // namespace

BodyRead QuizJobs::read_ask_question_request(const Json& body) const {
  return question_ref_read(study::read_ask_question_request(body));
}

BodyRead QuizJobs::read_tutor_ask_request(const Json& body) const {
  return question_ref_read(study::read_tutor_ask_request(body));
}

// Expects the rebuilt form that the readers accept. A request that does not parse as a reference
// gives an empty path instead of an error.
std::string QuizJobs::ask_question_back_path(const Json& request) const {
  auto ref = study::question_ref_from_json(request);
  return ref ? study::ask_question_back_path(*ref) : std::string();
}

// The accepted JSON is written from the parsed result, and cram_activity_job reads it back with
// cram_result_from_json, so the two study functions have to agree on the form.
BodyRead QuizJobs::read_cram_result_request(const Json& body) const {
  auto result = study::read_cram_result_request(body);
  if (!result) return BodyRead::refused_at();
  return BodyRead::accepted_as(study::cram_result_json(*result));
}

JobAnswer<CramActivityOutcome> QuizJobs::cram_activity_job(Conn& c, const CramResultRequest& r,
                                                           const std::string& today) {
  auto result = study::cram_result_from_json(r.result);
  // A result that cannot be read back fails before the database is touched, and without a log
  // line.
  if (!result) return common::fail(JobFailure::failed);
  auto done = study::cram_activity_job(c.connection(), r.scope, *result, today, clock_);
  if (!done) {
    fmt::print(stderr, "[telv-localapi] cram report failed: {}\n", store::describe(done.error()));
    return common::fail(JobFailure::failed);
  }
  // There is no default, so a compiler that checks enum switches can point out a new enumerator.
  // not_found leaves the switch and shares the final return.
  switch (*done) {
    case study::CramActivity::ok: return Done{};
    case study::CramActivity::too_many: return TooMany{};
    case study::CramActivity::not_found: break;
  }
  return NotFound{};
}

JobAnswer<QuizResumeOutcome> QuizJobs::quiz_resume_job(Conn& c, const QuizResumeRequest& r) {
  // The time is read once and passed as a number, so the study job works with a single moment,
  // whereas the start and answer jobs receive the clock itself.
  auto outcome = study::quiz_resume_job(c.connection(), r.session_id, r.replace, clock_.now_millis(),
                                        study::thread_random());
  if (!outcome) {
    fmt::print(stderr, "[telv-localapi] quiz resume failed: {}\n", store::describe(outcome.error()));
    return common::fail(JobFailure::failed);
  }
  return std::visit(
      [](auto&& o) -> QuizResumeOutcome {
        using T = std::decay_t<decltype(o)>;
        // Resuming reuses the outcomes of a quiz start: Resumed becomes Started and ResumeInTheWay
        // becomes InProgress, each keeping its id. TooLarge has no counterpart in the start job.
        if constexpr (std::is_same_v<T, study::Resumed>) {
          return Started{std::move(o.id)};
        } else if constexpr (std::is_same_v<T, study::ResumeInTheWay>) {
          return InProgress{std::move(o.id)};
        } else if constexpr (std::is_same_v<T, study::ResumeEmpty>) {
          return EmptyPool{};
        } else if constexpr (std::is_same_v<T, study::ResumeTooLarge>) {
          return TooLarge{};
        } else {
          // Catches every remaining alternative, so a new study result would read as NotFound
          // until it gets a branch above.
          return NotFound{};
        }
      },
      std::move(*outcome));
}

// The day comes from the caller and clock_ is not read here, so the screen follows the caller's
// idea of today.
JobAnswer<Json> QuizJobs::study_screen_job(Conn& c, const std::string& today, const StudyRequest& r) {
  auto screen = study::study_screen_job(c.connection(), r.exam, r.random, today);
  if (!screen) {
    fmt::print(stderr, "[telv-localapi] study screen failed: {}\n", store::describe(screen.error()));
    return common::fail(JobFailure::failed);
  }
  return std::move(*screen);
}

}  // namespace telv::localapi
