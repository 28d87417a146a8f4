/*
 * Runs single card grades through flashcards_grade_job on a test database and checks both the
 * outcome and the stored row. Time and chance are pinned: the clock stands at kGradeNow until a
 * test moves it, and one byte value feeds the interval fuzz, so due times can be compared exactly.
 * A test stores a card, passes the last review the caller claims to have seen, and reads the row
 * back. That claim has to agree with the stored last review, or the job answers CardChanged and
 * writes nothing.
 */
#include "common/saturating.h"
#include "flashcards_fixture.h"
#include "study/flashcards/fsrs.h"
#include "study/flashcards/grading.h"
#include "study/flashcards/study_days.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace telv;
using namespace telv::study;
using namespace telv::study::testing;

namespace {

constexpr std::int64_t kMinute = 60'000;
constexpr std::int64_t kGradeDay = 86'400'000;
// 2024-03-05 12:00:00.250 UTC (the tests run with TZ=UTC).
constexpr std::int64_t kGradeNow = 1'709'640'000'250;
// kGradeNow without its 250 ms. Review times are kept in whole seconds, so this is the lastReview
// expected for a grade at kGradeNow.
constexpr std::int64_t kR = 1'709'640'000'000;

// "%.9e" prints one digit before the point and nine after it. Comparing the texts ignores
// differences in the last bits of a double.
std::string grade_sig10(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.9e", v);
  return buf;
}

class Grade : public FlashcardsDb {
 protected:
  void SetUp() override { deck("d1"); }

  // Besides running the job, this checks after each grade that no transaction is left open. A job
  // error is reported as a test failure here, and CardNotFound then merely gives the caller a
  // value to go on with.
  CardGradeOutcome grade(const std::string& id, FsrsRating g, std::optional<std::int64_t> seen,
                         std::uint8_t random_byte = 0) {
    ConstantRandom random(random_byte);
    auto r = flashcards_grade_job(db_, id, g, seen, clock_, random);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
    EXPECT_FALSE(db_.in_transaction());
    return r ? *r : CardGradeOutcome{CardNotFound{}};
  }
  // For grades that must succeed. On another outcome the check fails and a null Json comes back,
  // because std::get on the wrong alternative would throw.
  Json graded(const std::string& id, FsrsRating g, std::optional<std::int64_t> seen, std::uint8_t random_byte = 0) {
    auto o = grade(id, g, seen, random_byte);
    EXPECT_TRUE(std::holds_alternative<CardGraded>(o));
    return std::holds_alternative<CardGraded>(o) ? std::get<CardGraded>(o).reply : Json();
  }

  common::FixedClock clock_{kGradeNow};
};

TEST_F(Grade, FirstGoodThenGoodAgainGraduatesWithFuzz) {
  card("c1", "d1");
  const std::int64_t seq = local_seq();
  // No last review is claimed, which agrees with a card that was never graded. Good moves it to
  // learning step 1, due ten minutes after the truncated review time.
  EXPECT_EQ(graded("c1", 3, std::nullopt).dump(),
            Json({{"state", 1}, {"stability", 3.2602}, {"due", kR + 10 * kMinute}, {"lastReview", kR},
                  {"firstReviewedAt", kR}, {"returns", "today"}, {"kind", "ok"}})
                .dump());
  Json stored = row("flashcards", "c1");
  EXPECT_EQ(stored["step"], 1);
  EXPECT_EQ(grade_sig10(stored["difficulty"].get<double>()), grade_sig10(4.884631635));
  // The write shows in the local sequence number and not in updatedAt, which reads 1000 and not
  // the review time.
  EXPECT_EQ(stored["updatedAt"], 1000);
  EXPECT_GT(local_seq(), seq);

  // Ten minutes later: the same-day formula, then graduation at 4 days, fuzzed to 3..6.
  for (auto [byte, days] : {std::pair<std::uint8_t, std::int64_t>{0x00, 3}, {0xFF, 6}}) {
    SCOPED_TRACE(days);
    const std::string id = "again" + std::to_string(days);
    // Rebuilds the state the first Good left behind, under a new id for each fuzz byte, so both
    // runs start from the same schedule.
    card(id, "d1", {{"state", 1}, {"step", 1}, {"stability", 3.2602}, {"difficulty", fsrs_initial_difficulty(3)},
                    {"lastReview", kR}, {"firstReviewedAt", kR}, {"due", kR + 10 * kMinute}});
    // Zero whole days have passed, so the same-day rule applies. It gives stability 3.536, which
    // rounds to 4 days; byte 0x00 then yields 3 days and 0xFF yields 6.
    clock_.set(kGradeNow + 10 * kMinute);
    Json reply = graded(id, 3, kR, byte);
    Json after = row("flashcards", id);
    EXPECT_EQ(after["state"], 2);
    EXPECT_TRUE(after["step"].is_null());
    EXPECT_EQ(grade_sig10(after["stability"].get<double>()), grade_sig10(3.536243656));
    EXPECT_EQ(grade_sig10(after["difficulty"].get<double>()), grade_sig10(4.868056502));
    EXPECT_EQ(after["due"], kR + 10 * kMinute + days * kGradeDay);
    EXPECT_EQ(reply["due"], after["due"]);
    EXPECT_EQ(reply["firstReviewedAt"], kR);
    clock_.set(kGradeNow);
  }
}

// The initial stability for Easy is 16.1507, which rounds to 16 days. The lowest byte pulls that
// down to 13 days and the highest pushes it up to 20.
TEST_F(Grade, FirstEasyGraduatesAtSixteenDaysFuzzed) {
  for (auto [byte, days] : {std::pair<std::uint8_t, std::int64_t>{0x00, 13}, {0xFF, 20}}) {
    const std::string id = "easy" + std::to_string(days);
    card(id, "d1");
    Json reply = graded(id, 4, std::nullopt, byte);
    EXPECT_EQ(reply["state"], 2);
    EXPECT_EQ(reply["due"], kR + days * kGradeDay);
    EXPECT_TRUE(row("flashcards", id)["step"].is_null());
  }
}

TEST_F(Grade, ScheduleTables) {
  // Two days back, so the rows that carry this last review are not same-day grades. In the table,
  // Hard on a new card waits 330'000 ms, the mean of the 1 and 10 minute steps, and Hard in
  // relearning waits 15 minutes, 1.5 times its 10 minute step. A step beyond the list, such as 5,
  // graduates on Hard.
  const std::int64_t last = kR - 2 * kGradeDay;
  const struct {
    const char* what;
    Json fields;
    FsrsRating g;
    std::int64_t state;
    Json step;
    std::int64_t delay;  // -1: graduated, checked by state only
  } cases[] = {
      {"new Again", Json::object(), 1, 1, 0, kMinute},
      {"new Hard", Json::object(), 2, 1, 0, 330'000},
      {"learning step 1 Hard", {{"step", 1}, {"stability", 1.0}, {"difficulty", 5.0}, {"lastReview", last}}, 2, 1, 1, 10 * kMinute},
      {"learning old step 5 Hard", {{"step", 5}, {"stability", 1.0}, {"difficulty", 5.0}, {"lastReview", last}}, 2, 2, nullptr, -1},
      {"relearning Again", {{"state", 3}, {"step", 0}, {"stability", 1.0}, {"difficulty", 5.0}, {"lastReview", last}}, 1, 3, 0, 10 * kMinute},
      {"relearning Hard", {{"state", 3}, {"step", nullptr}, {"stability", 1.0}, {"difficulty", 5.0}, {"lastReview", last}}, 2, 3, 0, 15 * kMinute},
      {"relearning step 1 Hard", {{"state", 3}, {"step", 1}, {"stability", 1.0}, {"difficulty", 5.0}, {"lastReview", last}}, 2, 2, nullptr, -1},
      {"review Again lapses", {{"state", 2}, {"step", nullptr}, {"stability", 10.0}, {"difficulty", 5.0}, {"lastReview", last}}, 1, 3, 0, 10 * kMinute},
      {"review Hard keeps step", {{"state", 2}, {"step", 7}, {"stability", 1.0}, {"difficulty", 5.0}, {"lastReview", last}}, 2, 2, 7, -1},
      {"state 2.5 reads learning", {{"state", 2.5}}, 1, 1, 0, kMinute},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case its own card: the merge keeps the schedule of the copy reviewed last.
    const std::string id = c.what;
    card(id, "d1", c.fields);
    // The claim must mirror the row: cards without a stored last review are graded with nullopt,
    // otherwise the job would refuse them as changed.
    const auto seen = c.fields.contains("lastReview") ? std::optional<std::int64_t>(last) : std::nullopt;
    graded(id, c.g, seen);
    Json after = row("flashcards", id);
    EXPECT_EQ(after["state"], c.state);
    EXPECT_EQ(after["step"], c.step);
    // Graduated rows have a fuzzed due date, so only the minute-long delays are compared.
    if (c.delay >= 0) EXPECT_EQ(after["due"], kR + c.delay);
  }
  // A lapse never leaves the stability above S / exp(w17 * w18).
  card("l", "d1", {{"state", 2}, {"stability", 0.5}, {"difficulty", 5.0}, {"lastReview", last}});
  // The limit here is 0.5 / 1.285, about 0.389, so the lapse must lower the stability.
  graded("l", 1, last);
  EXPECT_LE(row("flashcards", "l")["stability"].get<double>(), 0.5 / 1.2854380047560028);
}

TEST_F(Grade, StaleCopyIsRefusedWithTheStoredSchedule) {
  const std::int64_t last = kR - kGradeDay;
  card("c", "d1", {{"state", 2}, {"step", nullptr}, {"stability", 4.5}, {"difficulty", 5.0}, {"lastReview", last},
                   {"due", last + 4 * kGradeDay}, {"firstReviewedAt", last - kGradeDay}});
  const Json before = row("flashcards", "c");
  const std::int64_t seq = local_seq();
  // Built with the reply function itself from the stored values, so the refusal must carry the
  // schedule as it was before the attempt.
  const Json current = flashcards_grade_reply(2, last + 4 * kGradeDay, last, last - kGradeDay, kGradeNow, 4.5);
  // One millisecond of difference is enough to be stale, and so is claiming no review at all for a
  // card that has one.
  for (std::optional<std::int64_t> seen : {std::optional<std::int64_t>(last + 1), std::optional<std::int64_t>()}) {
    auto o = grade("c", 3, seen);
    ASSERT_TRUE(std::holds_alternative<CardChanged>(o));
    ASSERT_TRUE(std::get<CardChanged>(o).current);
    EXPECT_EQ(std::get<CardChanged>(o).current->dump(), current.dump());
    EXPECT_EQ(row("flashcards", "c"), before);
    EXPECT_EQ(local_seq(), seq);
  }
  // Without a due there is no schedule to show.
  card("nodue", "d1", {{"lastReview", last}, {"due", nullptr}});
  auto o = grade("nodue", 3, std::nullopt);
  ASSERT_TRUE(std::holds_alternative<CardChanged>(o));
  EXPECT_FALSE(std::get<CardChanged>(o).current);
}

TEST_F(Grade, ReviewTimeIsAtLeastOneSecondAfterTheLastOne) {
  const std::int64_t noon = 1'709'640'000'000;
  clock_.set(noon + 400);
  card("c", "d1", {{"state", 1}, {"step", 0}, {"stability", 1.0}, {"difficulty", 5.0}, {"lastReview", noon + 900}});
  // The clock truncates to noon, which is before the stored noon + 900. The review time becomes
  // the next whole second, noon + 1000, so it still moves forward.
  Json reply = graded("c", 1, noon + 900);
  EXPECT_EQ(reply["lastReview"], noon + 1000);
  EXPECT_EQ(reply["due"], noon + 1000 + kMinute);
}

TEST_F(Grade, DueIsCappedAtTheExamDay) {
  settings({{"targetExamDate", "2024-03-08"}});
  card("c", "d1");
  Json reply = graded("c", 4, std::nullopt);  // 13 days or more, past the exam
  // Byte 0 would give 13 days, March 18. The cap puts the due time at the start of March 8, three
  // days after the review day.
  EXPECT_EQ(reply["due"], local_day_start_ms("2024-03-08"));
  EXPECT_EQ(reply["returns"], "in 3 days");
}

TEST_F(Grade, ExtremeStoredTimesSaturate) {
  int n = 0;
  for (Json last : {Json(common::i64_max), Json(-1e300), Json(18446744073709551615ULL)}) {
    SCOPED_TRACE(last.dump());
    const std::string id = "x" + std::to_string(n++);
    card(id, "d1", {{"state", 2}, {"step", nullptr}, {"stability", 5.0}, {"difficulty", 5.0}, {"lastReview", last},
                     {"due", last}, {"firstReviewedAt", last}});
    // The claimed value has to equal the stored one after conversion: -1e300 saturates to the
    // lowest int64, and the unsigned maximum to the highest.
    const std::optional<std::int64_t> seen =
        last.is_number_float() ? common::i64_min : common::i64_max;
    auto o = grade(id, 3, seen);
    ASSERT_TRUE(std::holds_alternative<CardGraded>(o));
    const Json& reply = std::get<CardGraded>(o).reply;
    EXPECT_GE(reply["lastReview"].get<std::int64_t>(), kR);
    // Near the top of the range due has no room to lie a full interval later. The slack of 1000 ms
    // allows for that, while a sum that wrapped to a negative number would fail.
    EXPECT_GE(reply["due"].get<std::int64_t>(), reply["lastReview"].get<std::int64_t>() - 1000);
  }
}

TEST_F(Grade, MissingDeletedAndHiddenCardsAreNotFound) {
  deck("gone", "Gone", nullptr, {{"deletedAt", 5000}});
  card("in-gone", "gone");
  card("deleted", "d1", {{"deletedAt", 2000}});
  // A row whose data is an array and not an object counts as no card.
  put("flashcards", "broken", Json::array({1, 2}));
  for (const char* id : {"nope", "in-gone", "deleted", "broken"}) {
    EXPECT_TRUE(std::holds_alternative<CardNotFound>(grade(id, 3, std::nullopt))) << id;
  }
  const std::string long_id(120, 'k');
  card(long_id, "d1");
  EXPECT_TRUE(std::holds_alternative<CardGraded>(grade(long_id, 3, std::nullopt)));
}

TEST_F(Grade, FailedWriteRollsBackAndLeavesTheCard) {
  card("c", "d1");
  const Json before = row("flashcards", "c");
  // The trigger aborts each update of rows, so the grade fails at its write. The job is called
  // directly because grade() expects success.
  exec("CREATE TRIGGER no_grades BEFORE UPDATE ON rows BEGIN SELECT RAISE(ABORT, 'refused'); END");
  ConstantRandom random(0);
  auto r = flashcards_grade_job(db_, "c", 3, std::nullopt, clock_, random);
  EXPECT_FALSE(r.has_value());
  EXPECT_FALSE(db_.in_transaction());
  EXPECT_EQ(row("flashcards", "c"), before);
}

}  // namespace
