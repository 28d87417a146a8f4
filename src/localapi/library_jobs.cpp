/*
 * Connects the library routes to the study functions: each job takes the caller's connection, adds
 * the clock or random source where the function needs one, and passes the result through a shared
 * helper that reduces a store failure to JobFailure. Jobs with several outcomes then translate the
 * study variant into the local API's own variant.
 */
#include "localapi/library_jobs.h"

#include "study/flashcards/cram_pass.h"
#include "study/flashcards/grading.h"
#include "study/flashcards/review_queue.h"
#include "study/library/library_ops.h"
#include "study/library/library_screen.h"
#include "study/library/library_tests.h"

#include <cstdio>

namespace telv::localapi {
namespace {

// Every database job here goes through this helper, so a store error is logged once under the
// job's short name and its detail stops here.
template <class T>
JobAnswer<T> answered(common::Result<T, store::StoreError> r, const char* job) {
  if (!r) {
    std::fprintf(stderr, "[library] %s failed: %s\n", job, store::describe(r.error()).c_str());
    return common::fail(JobFailure::failed);
  }
  return std::move(*r);
}

}  // namespace

// A refused scope carries a default value, so the caller must look at the kind before using it;
// the parser's own error is dropped.
ScopeRead LibraryJobs::flashcards_parse_scope(const Json& body) const {
  auto scope = study::flashcards_parse_scope(body);
  if (!scope) return ScopeRead{ScopeRead::Kind::refused, {}};
  return ScopeRead{ScopeRead::Kind::accepted, std::move(*scope)};
}

JobAnswer<Json> LibraryJobs::library_screen_job(Conn& c, const LibraryRequest& r) {
  return answered(study::library_screen_job(c.connection(), r.selected_deck, r.shelf, clock_.now_millis()), "library");
}

// An empty optional is a successful answer and passes through unchanged.
JobAnswer<std::optional<Json>> LibraryJobs::library_test_screen_job(Conn& c, const std::string& id) {
  return answered(study::library_test_screen_job(c.connection(), id), "library test");
}

JobAnswer<LibraryOpOutcome> LibraryJobs::library_apply_op_job(Conn& c, const Json& body) {
  auto outcome = answered(study::library_apply_op_job(c.connection(), body, clock_, random_), "library op");
  if (!outcome) return common::fail(outcome.error());
  return std::visit(
      [](auto&& o) -> LibraryOpOutcome {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, study::LibraryOpDone>) {
          return Applied{std::move(o.id), std::move(o.deleted)};
        } else if constexpr (std::is_same_v<T, study::LibraryOpNotFound>) {
          return NotFound{};
        } else if constexpr (std::is_same_v<T, study::LibraryOpRefused>) {
          return Refused{std::move(o.reason)};
        } else if constexpr (std::is_same_v<T, study::LibraryOpChanged>) {
          return Changed{};
        } else {
          // Stands for each alternative not named above, so a new study outcome would be answered
          // as Unreadable without a compile error.
          return Unreadable{};
        }
      },
      std::move(*outcome));
}

// Has no refused outcome and needs no random source; a scored test hands its finished reply on as
// it is.
JobAnswer<LibraryTestFinishOutcome> LibraryJobs::library_test_finish_job(Conn& c, const Json& body) {
  auto outcome = answered(study::library_test_finish_job(c.connection(), body, clock_), "library test finish");
  if (!outcome) return common::fail(outcome.error());
  return std::visit(
      [](auto&& o) -> LibraryTestFinishOutcome {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, study::TestFinishScored>) {
          return Finished{std::move(o.reply)};
        } else if constexpr (std::is_same_v<T, study::TestFinishNotFound>) {
          return NotFound{};
        } else if constexpr (std::is_same_v<T, study::TestFinishChanged>) {
          return Changed{};
        } else {
          return Unreadable{};
        }
      },
      std::move(*outcome));
}

// The clock is read before the call, so the study function is given one fixed time; the review job
// below gets the clock itself.
JobAnswer<std::optional<Json>> LibraryJobs::library_item_detail_job(Conn& c, const std::string& kind,
                                                                    const std::string& id) {
  return answered(study::library_item_detail_job(c.connection(), kind, id, clock_.now_millis()), "library item");
}

JobAnswer<std::optional<Json>> LibraryJobs::flashcards_review_screen_job(Conn& c, const FlashcardScope& s) {
  return answered(study::flashcards_review_screen_job(c.connection(), s, clock_), "review");
}

// Takes no clock and keeps nothing between calls: the seed and the after value come from the
// caller each time.
JobAnswer<std::optional<Json>> LibraryJobs::flashcards_cram_screen_job(Conn& c, const FlashcardScope& s,
                                                                       const std::string& seed,
                                                                       const std::optional<std::string>& after) {
  return answered(study::flashcards_cram_screen_job(c.connection(), s, seed, after), "cram");
}

JobAnswer<GradeOutcome> LibraryJobs::flashcards_grade_job(Conn& c, const GradeRequest& r) {
  auto outcome =
      answered(study::flashcards_grade_job(c.connection(), r.id, r.rating, r.last_review, clock_, random_), "grade");
  if (!outcome) return common::fail(outcome.error());
  return std::visit(
      [](auto&& o) -> GradeOutcome {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, study::CardGraded>) {
          return Graded{std::move(o.reply)};
        } else if constexpr (std::is_same_v<T, study::CardNotFound>) {
          return NotFound{};
        } else {
          // This last branch reads o.current, so unlike the catch-all branches above, an added
          // outcome without that member would fail to compile here.
          return Stale{std::move(o.current)};
        }
      },
      std::move(*outcome));
}

// Built on the first call, with thread-safe initialisation by the language, and shared from then
// on.
LibraryPort& library_jobs() {
  static LibraryJobs jobs(common::system_clock(), common::os_random());
  return jobs;
}

}  // namespace telv::localapi
