/*
 * Grading runs as one transaction that loads the card, refuses it when it is gone or was graded
 * elsewhere meanwhile, and otherwise turns the rating into a Schedule. The three schedule
 * functions choose state, step and delay, while the memory numbers come from the FSRS functions.
 * The job then fuzzes long delays, caps and rounds the due time, and merges the result into the
 * stored card. The reply is built from the same values that are written, so the interface and the
 * row agree.
 */
#include "study/flashcards/grading.h"

#include "common/saturating.h"
#include "store/rows_put_merged.h"
#include "store/transaction_guard.h"
#include "study/flashcards/card_fields.h"
#include "study/common/synced_time.h"
#include "study/common/values.h"
#include "study/flashcards/study_days.h"
#include "study/library/library_liveness.h"
#include "study/settings/target_exam_date.h"
#include "study/settings/user_settings.h"

#include <cmath>

namespace telv::study {
namespace {

using common::sat_add;
using common::sat_sub;
using store::StoreError;

constexpr std::int64_t kMsPerSecond = 1000;
constexpr std::int64_t kMinuteMs = 60'000;
constexpr std::int64_t kMsPerDay = 86'400'000;
// Matches the precondition of fsrs_fuzz_interval, which takes 3 days or more.
constexpr std::int64_t kFuzzFromMs = 3 * kMsPerDay;
// Stands in for a card without a stability, so that the formulas still get a positive number.
constexpr double kMinStability = 0.001;

std::int64_t floor_second(std::int64_t ms) { return common::sat_mul(common::floor_div(ms, kMsPerSecond), kMsPerSecond); }

// JSON has no infinity or NaN. A null is read back by number_member as no value.
Json finite_or_null(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

// The pointer borrows from `o` and is good only while that object lives unchanged. A member
// holding null gives a pointer to null, not nullptr.
const Json* member(const Json& o, const char* key) {
  auto it = o.find(key);
  return it == o.end() ? nullptr : &*it;
}

std::optional<double> number_member(const Json& o, const char* key) {
  const Json* v = member(o, key);
  if (v == nullptr || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

std::optional<std::int64_t> integer_member(const Json& o, const char* key) { return json_exact_i64(member(o, key)); }

// A missing, non-integer or out-of-range state, such as 4, is handled as learning, so the job has
// just three cases to tell apart.
std::int64_t stored_state(const Json& card) {
  const auto s = integer_member(card, "state");
  return s && *s >= 1 && *s <= 3 ? *s : 1;
}

// Where a grade moves the card; `delay` is from the review time.
struct Schedule {
  std::int64_t state = 1;
  std::optional<std::int64_t> step;
  double stability = 0, difficulty = 0;
  // In milliseconds, like the due time it is added to.
  std::int64_t delay = 0;
};

// The step is cleared because a review card has none to repeat. An interval of 4 days gives a
// delay of 345,600,000 ms, which the job may still fuzz.
Schedule graduate(const FsrsMemory& m) {
  const double s = m.stability.value_or(kMinStability);
  return Schedule{2, std::nullopt, s, m.difficulty.value_or(1.0), fsrs_next_interval(s) * kMsPerDay};
}

Schedule stay(std::int64_t state, std::int64_t step, const FsrsMemory& m, std::int64_t delay) {
  return Schedule{state, step, m.stability.value_or(kMinStability), m.difficulty.value_or(1.0), delay};
}

// There are two steps, 0 and 1. Again returns to step 0 for a minute; Hard repeats the current
// step, after 5.5 minutes at step 0 and 10 at step 1. Good goes from step 0 to step 1, then
// graduates; Easy graduates at once.
Schedule schedule_learning(FsrsRating g, std::int64_t k, const FsrsMemory& m) {
  if (g == 1) return stay(1, 0, m, kMinuteMs);
  if (g == 2) {
    if (k == 0) return stay(1, 0, m, 330'000);
    if (k == 1) return stay(1, 1, m, 10 * kMinuteMs);
    return graduate(m);
  }
  if (g == 3 && k == 0) return stay(1, 1, m, 10 * kMinuteMs);
  return graduate(m);
}

// Relearning has a single step, and a missing or negative step counts as being on it. Hard repeats
// it after 15 minutes, but graduates a card stored with a later step.
Schedule schedule_relearning(FsrsRating g, std::optional<std::int64_t> step, const FsrsMemory& m) {
  const bool first = !step || *step <= 0;
  if (g == 1) return stay(3, 0, m, 10 * kMinuteMs);
  if (g == 2 && first) return stay(3, 0, m, 15 * kMinuteMs);
  return graduate(m);
}

// Expects the memory as it was before this grade and computes the new values itself, unlike the
// two functions above, which get it already updated.
Schedule schedule_review(FsrsRating g, std::optional<std::int64_t> step, std::optional<std::int64_t> elapsed,
                         const FsrsMemory& m) {
  const double s = m.stability.value_or(kMinStability);
  const double d = m.difficulty.value_or(1.0);
  double next_s = 0;
  // Less than 24 hours since the last review gives 0 whole days and takes the short-term formula:
  // 23 hours is 0, 25 hours is 1.
  if (elapsed && *elapsed == 0) {
    next_s = fsrs_short_term_stability(g, s);
  } else {
    const double r = m.last_review && elapsed ? fsrs_retrievability(*elapsed, s) : 0.0;
    next_s = fsrs_next_stability(g, d, s, r);
  }
  // Uses the old difficulty, as the stability above does, so neither result feeds into the other.
  const double next_d = fsrs_next_difficulty(g, d);
  // A forgotten card goes to relearning and returns in 10 minutes, whatever its new stability.
  if (g == 1) return Schedule{3, 0, next_s, next_d, 10 * kMinuteMs};
  return Schedule{2, step, next_s, next_d, fsrs_next_interval(next_s) * kMsPerDay};
}

// Changed(current): the stored scheduling when the card has both a lastReview and a due.
CardChanged stale_reply(const Json& card, std::int64_t now) {
  const auto last = json_member_millis(card, "lastReview");
  const auto due = json_member_millis(card, "due");
  if (!last || !due) return CardChanged{};
  return CardChanged{flashcards_grade_reply(json_member_millis(card, "state").value_or(1), *due, *last,
                                            json_member_millis(card, "firstReviewedAt").value_or(*last), now,
                                            number_member(card, "stability").value_or(0.0))};
}

}  // namespace

Json flashcards_grade_reply(std::int64_t state, std::int64_t due, std::int64_t last_review,
                            std::int64_t first_reviewed_at, std::int64_t now, double stability) {
  Json reply = Json::object();
  reply["state"] = state;
  reply["stability"] = finite_or_null(stability);
  reply["due"] = due;
  reply["lastReview"] = last_review;
  reply["firstReviewedAt"] = first_reviewed_at;
  reply["returns"] = upcoming_day_label(due, now);
  return reply;
}

common::Result<CardGradeOutcome, StoreError> flashcards_grade_job(store::Connection& conn, const std::string& id,
                                                                  FsrsRating rating,
                                                                  std::optional<std::int64_t> expected_last_review,
                                                                  const common::Clock& clock,
                                                                  common::RandomSource& random) {
  // Immediate mode takes the write lock before the card is read, so no other writer can change it
  // between the lastReview check and the put.
  auto tx = TELV_TRY(store::TransactionGuard::begin(conn, store::TransactionGuard::Mode::Immediate));
  const std::int64_t now = clock.now_millis();
  // Refusals end in a commit too. A failing TELV_TRY returns without passing through here.
  auto finish = [&](CardGradeOutcome outcome) -> common::Result<CardGradeOutcome, StoreError> {
    TELV_TRY(tx.commit());
    return outcome;
  };

  auto loaded = TELV_TRY(flashcards_load_card(conn, id));
  if (!loaded) return finish(CardNotFound{});
  const Json& card = *loaded;
  const auto liveness = TELV_TRY(compute_library_liveness(conn));
  const Json* deck = member(card, "deckId");
  if (liveness.dead_decks.contains(deck != nullptr && deck->is_string() ? deck->get<std::string>() : std::string())) {
    return finish(CardNotFound{});
  }

  const auto last_review = json_member_millis(card, "lastReview");
  // Two empty values are equal, so a first grade passes; one empty and one set differ, and the
  // grade is refused.
  if (expected_last_review != last_review) return finish(stale_reply(card, now));

  const Json settings = TELV_TRY(read_user_settings(conn));
  const StudyDayBounds bounds = flashcards_day_bounds(now, settings_target_exam_date(settings));

  // Each grade stamps a review at least one second after the one before, also when the clock
  // went back; times read from the card saturate. The one before is read as the merge reads it,
  // date-time text included, or the merge would keep the stored schedule over this one.
  const std::int64_t r = edit_stamp_after(synced_time_ms(member(card, "lastReview")), now);
  std::optional<std::int64_t> elapsed;
  if (last_review) elapsed = sat_sub(r, *last_review) / kMsPerDay;

  const std::int64_t state = stored_state(card);
  std::optional<std::int64_t> step = integer_member(card, "step");
  // The learning branch below dereferences the step, so it must be set for state 1.
  if (state == 1 && !step) step = 0;
  const FsrsMemory memory{number_member(card, "stability"), number_member(card, "difficulty"), last_review};

  Schedule next;
  // A review card is scheduled from its stored memory. The other states update the memory first,
  // so that graduating uses the new stability.
  if (state == 2) {
    next = schedule_review(rating, step, elapsed, memory);
  } else {
    const FsrsMemory updated = fsrs_update_memory(rating, elapsed, r, memory);
    next = state == 1 ? schedule_learning(rating, std::max<std::int64_t>(*step, 0), updated)
                      : schedule_relearning(rating, step, updated);
  }
  // Delays in minutes stay exact and draw no random number. Review delays are whole days, so the
  // division loses nothing.
  if (next.state == 2 && next.delay >= kFuzzFromMs) {
    next.delay = fsrs_fuzz_interval(next.delay / kMsPerDay, random.unit_double()) * kMsPerDay;
  }
  std::int64_t due = sat_add(r, next.delay);
  // The cap comes after the fuzz, which could otherwise push the card past it. Rounding comes last
  // and only lowers the time, so the cap still holds.
  if (bounds.exam_cap) due = std::min(due, *bounds.exam_cap);
  due = floor_second(due);
  const std::int64_t first_reviewed = json_member_millis(card, "firstReviewedAt").value_or(r);

  // Starting from a full copy keeps the members that grading does not set, "updatedAt" among them.
  Json written = card;
  written["due"] = due;
  written["state"] = next.state;
  // An explicit null replaces the step copied from the old card.
  written["step"] = next.step ? Json(*next.step) : Json(nullptr);
  written["stability"] = finite_or_null(next.stability);
  written["difficulty"] = finite_or_null(next.difficulty);
  written["lastReview"] = r;
  written["firstReviewedAt"] = first_reviewed;
  TELV_TRY(store::rows_put_merged(conn, "flashcards", id, std::move(written)));

  Json reply = flashcards_grade_reply(next.state, due, r, first_reviewed, now, next.stability);
  reply["kind"] = "ok";
  return finish(CardGraded{std::move(reply)});
}

}  // namespace telv::study
