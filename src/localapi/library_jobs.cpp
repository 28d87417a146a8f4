#include "localapi/library_jobs.h"

#include "study/flashcards/cram_pass.h"
#include "study/flashcards/grading.h"
#include "study/flashcards/review_queue.h"

#include <cstdio>

namespace telv::localapi {
namespace {

template <class T>
JobAnswer<T> answered(common::Result<T, store::StoreError> r, const char* job) {
  if (!r) {
    std::fprintf(stderr, "[flashcards] %s failed: %s\n", job, store::describe(r.error()).c_str());
    return common::fail(JobFailure::failed);
  }
  return std::move(*r);
}

}  // namespace

ScopeRead LibraryJobs::flashcards_parse_scope(const Json& body) const {
  auto scope = study::flashcards_parse_scope(body);
  if (!scope) return ScopeRead{ScopeRead::Kind::refused, {}};
  return ScopeRead{ScopeRead::Kind::accepted, std::move(*scope)};
}

JobAnswer<Json> LibraryJobs::library_screen_job(Conn& c, const LibraryRequest& r) {
  return standin_.library_screen_job(c, r);
}
JobAnswer<std::optional<Json>> LibraryJobs::library_test_screen_job(Conn& c, const std::string& id) {
  return standin_.library_test_screen_job(c, id);
}
JobAnswer<LibraryOpOutcome> LibraryJobs::library_apply_op_job(Conn& c, const Json& body) {
  return standin_.library_apply_op_job(c, body);
}
JobAnswer<LibraryTestFinishOutcome> LibraryJobs::library_test_finish_job(Conn& c, const Json& body) {
  return standin_.library_test_finish_job(c, body);
}
JobAnswer<std::optional<Json>> LibraryJobs::library_item_detail_job(Conn& c, const std::string& kind,
                                                                    const std::string& id) {
  return standin_.library_item_detail_job(c, kind, id);
}

JobAnswer<std::optional<Json>> LibraryJobs::flashcards_review_screen_job(Conn& c, const FlashcardScope& s) {
  return answered(study::flashcards_review_screen_job(c.connection(), s, clock_), "review");
}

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
          return Stale{std::move(o.current)};
        }
      },
      std::move(*outcome));
}

LibraryPort& library_jobs() {
  static LibraryJobs jobs(*standin_ports().library, common::system_clock(), common::os_random());
  return jobs;
}

}  // namespace telv::localapi
