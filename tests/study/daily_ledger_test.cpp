/*
 * Finished sessions, activity rows and study time are stored for a date, then a refresh folds them
 * into one ledger row for this device's lane and, when the day counts as active, advances the
 * streak in the user settings. Activity must be saved before the refresh that is meant to see it.
 * The ledger rows of other devices also decide whether a day is active. The streak, version stamp
 * and date total functions are tested directly as well, including at the limits of int64.
 */
#include "study/quiz/daily_ledger.h"

#include "study/quiz/activity_log.h"
#include "study/quiz/session_record.h"

#include "common/saturating.h"
#include "content_fixture.h"

using namespace telv::study;
using namespace telv::study::testing;
using Json = nlohmann::ordered_json;

namespace {

constexpr const char* kDate = "2026-12-16";
// Milliseconds, with 750 past the full second so that the expected stamps show the rounding down
// to 1797422400000.
constexpr std::int64_t kLedgerNow = 1'797'422'400'750;

class DailyLedger : public StudyDb {
 protected:
  // A fixed lane makes the ledger row ids predictable: date, lane and epoch joined by spaces.
  void SetUp() override { exec("INSERT INTO device_settings(key, value) VALUES ('ledgerLane', 'LANE')"); }

  // The defaults describe an answered session started an hour before kLedgerNow, so a test names
  // only what it varies. Note that answered comes before correct here, while the score takes
  // correct first.
  void finished(const std::string& id, const char* date, std::int64_t epoch, std::int64_t answered,
                std::int64_t correct = 1, std::int64_t duration = 60'000, std::int64_t started_at = kLedgerNow - 3'600'000) {
    Session s = session_of(id, "mock", "x", "finished");
    s.started_at = started_at;
    s.local_date = date;
    s.ledger_epoch = epoch;
    s.score = StoredScore{correct, 10, 0, 0, answered, duration, 70, {}};
    ASSERT_TRUE(save_quiz_session(db_, s, 1).has_value());
  }

  // A failed assertion in this helper ends only the helper, and the calling test goes on.
  void refresh(const char* date = kDate, std::int64_t epoch = 0, std::int64_t now = kLedgerNow) {
    auto r = refresh_daily_activity_ledger(db_, date, epoch, now);
    ASSERT_TRUE(r.has_value()) << telv::store::describe(r.error());
  }

  // Reads the stored counter, or 0 before the first write, so an unchanged value shows that a
  // refresh recorded no new change.
  std::int64_t local_seq() { return count("SELECT COALESCE((SELECT value FROM sync_state WHERE key = 'local_seq'), 0)"); }
};

}  // namespace

TEST_F(DailyLedger, CountsOnlyTheDatesEpochAndAnsweredSessions) {
  finished("a", kDate, 0, 4, 3, 1000);
  finished("other-epoch", kDate, 5, 4);
  finished("other-date", "2026-12-15", 0, 4);
  finished("unanswered", kDate, 0, 0);
  // Started in the second its epoch's reset names: listed nowhere, so counted nowhere either.
  finished("reset-second", kDate, 5000, 4, 1, 60'000, 5999);
  // Epoch 5000 and start 5999 fall in the same second, so that session is left out; 6000 is the
  // first start that counts.
  finished("after-reset", kDate, 5000, 4, 1, 60'000, 6000);
  exec("INSERT INTO activity_log(id, kind, local_date, ledger_epoch, answered, correct, duration_ms, created_at) VALUES "
       "('c1', 'cram', '2026-12-16', 0, 5, 2, 500, 1)");
  ASSERT_TRUE(activity_log_add_study_ms(db_, kDate, 0, 1000, 1).has_value());
  refresh();
  // Session "a" and the cram row add up: 4 + 5 questions, 3 + 2 correct, 1000 + 500 ms and two
  // sessions. Study time stays in its own field and does not raise durationMs.
  EXPECT_EQ(row("dailyActivityLedger", "2026-12-16 LANE 0").dump(),
            R"({"date":"2026-12-16","deviceId":"LANE","questionCount":9,"correctCount":5,"sessionCount":2,)"
            R"("durationMs":1500,"studyMs":1000,"epoch":0})");
  refresh(kDate, 5000);
  EXPECT_EQ(row("dailyActivityLedger", "2026-12-16 LANE 5000")["sessionCount"], 1);
}

TEST_F(DailyLedger, StudyTimeBelowFiveMinutesIsWrittenButMakesNoActiveDay) {
  ASSERT_TRUE(activity_log_add_study_ms(db_, kDate, 0, 299'999, 1).has_value());
  refresh();
  EXPECT_EQ(row("dailyActivityLedger", "2026-12-16 LANE 0")["studyMs"], 299'999);
  EXPECT_TRUE(row("userSettings", "1").is_null());
  // Study time accumulates per date and epoch: 299,999 + 1 reaches exactly 300,000 ms, the five
  // minutes that make the day active.
  ASSERT_TRUE(activity_log_add_study_ms(db_, kDate, 0, 1, 2).has_value());
  refresh();
  EXPECT_EQ(row("userSettings", "1")["row"]["currentStreak"], 1);
  // The study row is capped at a day.
  ASSERT_TRUE(activity_log_add_study_ms(db_, kDate, 0, 999'999'999, 3).has_value());
  EXPECT_EQ(day_study_ms(db_, kDate, 0).value(), 86'400'000);
}

TEST_F(DailyLedger, NothingToCountWritesNothingYetAnotherDevicesDayStillCounts) {
  refresh();
  EXPECT_EQ(count("SELECT count(*) FROM rows"), 0);
  ASSERT_TRUE(telv::store::rows_put(db_, "dailyActivityLedger", "2026-12-16 OTHER 0",
                                    Json::parse(R"({"date":"2026-12-16","deviceId":"OTHER","questionCount":2,"epoch":0})"))
                  .has_value());
  // The refresh adds no ledger row for this lane, so the count stays at 1, yet the other device's
  // two questions are enough to set the last active date.
  refresh();
  EXPECT_EQ(count("SELECT count(*) FROM rows WHERE kind = 'dailyActivityLedger'"), 1);
  EXPECT_EQ(row("userSettings", "1")["row"]["lastActiveDate"], kDate);
}

TEST_F(DailyLedger, FirstActiveDayWritesTheStreakAndARepeatWritesNothing) {
  finished("a", kDate, 0, 4);
  refresh();
  EXPECT_EQ(row("userSettings", "1").dump(),
            R"({"row":{"id":1,"currentStreak":1,"lastActiveDate":"2026-12-16","longestStreak":1},"versions":[)"
            R"({"fieldName":"currentStreak","updatedAt":1797422400000},{"fieldName":"lastActiveDate","updatedAt":1797422400000},)"
            R"({"fieldName":"longestStreak","updatedAt":1797422400000}]})");
  // Five seconds later nothing about the day has changed, so neither the ledger row nor the
  // settings may be written again; a new stamp alone would move the sequence.
  const std::int64_t seq = local_seq();
  refresh(kDate, 0, kLedgerNow + 5000);
  EXPECT_EQ(local_seq(), seq);
  // A session counted on a fresh lane: the lane is created once and kept.
  exec("DELETE FROM device_settings");
  refresh();
  const std::int64_t lanes = count("SELECT count(*) FROM device_settings WHERE key = 'ledgerLane' AND length(value) = 36");
  EXPECT_EQ(lanes, 1);
}

TEST_F(DailyLedger, StreakFollowsTheLastActiveDate) {
  struct Case {
    const char* last;
    std::int64_t current, longest;
    std::int64_t want_current, want_longest;
  };
  // A last date of yesterday extends the streak, and the longest follows only when it is passed: 4
  // becomes 5 and lifts 4 to 5, while 2 becomes 3 and leaves 9. After a gap of three days, 6
  // restarts at 1 and the longest stays 8.
  const Case cases[] = {{"2026-12-15", 4, 4, 5, 5}, {"2026-12-15", 2, 9, 3, 9}, {"2026-12-13", 6, 8, 1, 8}};
  for (const auto& c : cases) {
    // Clears the settings and ledger rows of the previous case, so each case starts from its own
    // stored streak.
    exec("DELETE FROM rows");
    ASSERT_TRUE(telv::store::rows_put(db_, "userSettings", "1",
                                      Json{{"row", {{"id", 1}, {"theme", "dark"}, {"lastActiveDate", c.last},
                                                    {"currentStreak", c.current}, {"longestStreak", c.longest}}},
                                           {"versions", Json::array()}})
                    .has_value());
    finished("a", kDate, 0, 4);
    refresh();
    const Json r = row("userSettings", "1")["row"];
    EXPECT_EQ(r["currentStreak"], c.want_current) << c.last;
    EXPECT_EQ(r["longestStreak"], c.want_longest) << c.last;
    EXPECT_EQ(r["theme"], "dark");  // the merge keeps the other fields
  }
  // Without a last date the stored 7 is ignored and the streak starts at 1. A repeat on the same
  // day changes nothing, and a streak at the int64 maximum stays there instead of wrapping.
  EXPECT_EQ(advance_streak(std::nullopt, 7, 0, kDate), (Streak{1, 1}));
  EXPECT_EQ(advance_streak(std::string(kDate), 7, 9, kDate), (Streak{7, 9}));
  EXPECT_EQ(advance_streak(std::string("2026-12-15"), telv::common::i64_max, 0, kDate).current, telv::common::i64_max);
}

TEST_F(DailyLedger, VersionStampsMoveAtLeastOneSecond) {
  struct Case {
    std::int64_t previous, now, expected;
  };
  // The stamp is the later of now and the previous stamp plus one second, both first rounded down
  // to full seconds. For 5,500 and 5,200 that is 6,000 against 5,000, so 6,000 wins even though
  // the clock went back. Rounding goes towards minus infinity, so -1 becomes -1,000 and then 0,
  // and both ends of int64 saturate.
  const Case cases[] = {{5'500, 5'200, 6'000},
                        {5'500, 9'999, 9'000},
                        {-1, -1, 0},
                        {telv::common::i64_max, 0, telv::common::i64_max},
                        {telv::common::i64_min, telv::common::i64_min, telv::common::i64_min + 1000}};
  for (const auto& c : cases) {
    const Json v = stamp_settings_versions({"x"}, {{"x", c.previous}}, c.now);
    EXPECT_EQ(v[0]["updatedAt"], c.expected) << c.previous << " " << c.now;
  }
  // A field with no earlier version counts as 0, so the stamp is 1000 although now is only 500.
  EXPECT_EQ(stamp_settings_versions({"y"}, {}, 500)[0]["updatedAt"], 1000);
}

TEST_F(DailyLedger, TotalsByDateReadEveryDeviceFromTheEpochOn) {
  // Rows 2 and 3 reach five minutes only together, 299,999 + 1 ms, and a missing epoch reads as 0.
  // Row 4 is active through study time despite its negative count. Row 5 lies before the start
  // date, and row 6 has a date that is not text.
  for (const auto& [id, doc] : std::vector<std::pair<const char*, const char*>>{
           {"1", R"({"date":"2026-12-10","questionCount":1,"epoch":0})"},
           {"2", R"({"date":"2026-12-11","studyMs":299999})"},
           {"3", R"({"date":"2026-12-11","studyMs":1,"epoch":7})"},
           {"4", R"({"date":"2026-12-12","questionCount":-5,"studyMs":300000})"},
           {"5", R"({"date":"2026-12-09","questionCount":3})"},
           {"6", R"({"date":20261213,"questionCount":3})"}}) {
    ASSERT_TRUE(telv::store::rows_put(db_, "dailyActivityLedger", id, Json::parse(doc)).has_value());
  }
  EXPECT_EQ(ledger_totals_by_date(db_, "2026-12-10", 0).value(), (std::set<std::string>{"2026-12-10", "2026-12-11", "2026-12-12"}));
  // From epoch 5 on only row 3 remains, and its 1 ms is far below five minutes.
  EXPECT_EQ(ledger_totals_by_date(db_, "2026-12-10", 5).value(), std::set<std::string>{});
}

// Two devices' synced counts that together pass the end of int64 still make an active day instead
// of failing the read (SQLite's SUM() stops with "integer overflow"); the study times likewise.
TEST_F(DailyLedger, TotalsByDateSaturateInsteadOfOverflowing) {
  // Each value is the int64 maximum, so one row alone fits and the second of the same date
  // overflows. One date tests the question counts, the other the study times.
  for (const auto& [id, doc] : std::vector<std::pair<const char*, const char*>>{
           {"1", R"({"date":"2026-12-10","questionCount":9223372036854775807})"},
           {"2", R"({"date":"2026-12-10","questionCount":9223372036854775807})"},
           {"3", R"({"date":"2026-12-11","studyMs":9223372036854775807})"},
           {"4", R"({"date":"2026-12-11","studyMs":9223372036854775807})"}}) {
    ASSERT_TRUE(telv::store::rows_put(db_, "dailyActivityLedger", id, Json::parse(doc)).has_value());
  }
  auto active = ledger_totals_by_date(db_, "2026-12-10", 0);
  ASSERT_TRUE(active.has_value()) << telv::store::describe(active.error());
  EXPECT_EQ(*active, (std::set<std::string>{"2026-12-10", "2026-12-11"}));
}
