// The page's status object, the stored rate text, and study time from the counters to the
// account database's 'study' rows (a real SQLCipher database with the full schema).
#include "audio/listening_time.h"
#include "audio/narration_state.h"
#include "store/connection.h"
#include "store/schema.h"
#include "store/store_functions.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

namespace telv::audio {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

TEST(AudioStatus, BlockIsTheLastCueStartedAtThePosition) {
  const std::vector<NarrationCue> cues{{0, "a"}, {5000, "b"}, {5000, "c"}, {9000, "d"}};
  const std::vector<NarrationCue> late{{2000, "x"}};
  // Holds a pointer to the cue list, so the lists are named variables that outlive the loop.
  struct Case {
    const std::vector<NarrationCue>* cues;
    std::int64_t pos;
    std::optional<std::string> block;
  };
  const std::vector<NarrationCue> none;
  // At 4999 the cue from 0 still holds. At 5000 two cues start together and the later one in the
  // list, "c", wins. Before the first cue, or with no cues, there is no block.
  for (const Case& c : {Case{&cues, 0, "a"}, Case{&cues, 4999, "a"}, Case{&cues, 5000, "c"}, Case{&cues, 8999, "c"},
                        Case{&cues, 9000, "d"}, Case{&cues, std::numeric_limits<std::int64_t>::max(), "d"},
                        Case{&late, 1000, std::nullopt}, Case{&late, 2000, "x"}, Case{&none, 0, std::nullopt}}) {
    EXPECT_EQ(narration_block_at(*c.cues, c.pos), c.block) << c.pos;
  }
}

TEST(AudioStatus, KeysInOrderWithTheWidenedRateAndTheCurrentHandout) {
  // Without a current narration the keys are all still there, with null for the handout and the
  // block, so the page can read them without checking that they exist.
  EXPECT_EQ(audio_status_json(PlayerStatus{}, nullptr).dump(),
            R"({"handoutId":null,"loaded":false,"playing":false,"positionMs":0,"durationMs":0,"rate":1.0,)"
            R"("ended":false,"naturalEnd":false,"error":null,"block":null})");

  CurrentNarration current{"u1", "h1", {{0, "b0"}, {3000, "b1"}}, std::nullopt};
  PlayerStatus s;
  s.loaded = true;
  s.playing = true;
  s.position_ms = 3500;
  s.duration_ms = 60000;
  s.rate = 1.1f;
  s.error = PlayerError::device_lost;
  const Json j = audio_status_json(s, &current);
  EXPECT_EQ(j["handoutId"], "h1");
  // The float 1.1f widened to double is about 1.10000002, so a comparison with the double 1.1
  // would fail.
  EXPECT_EQ(j["rate"].get<double>(), static_cast<double>(1.1f));
  EXPECT_EQ(j["error"], "device_lost");
  EXPECT_EQ(j["block"], "b1");
  // A position past the signed range still names the last block rather than wrapping negative.
  s.position_ms = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(audio_status_json(s, &current)["block"], "b1");

  s.rate = std::numeric_limits<float>::quiet_NaN();
  // The JSON library would keep a NaN as a number and only print it as null, so this holds only if
  // the null is put there explicitly.
  EXPECT_TRUE(audio_status_json(s, &current)["rate"].is_null());
}

TEST(AudioRate, StoredTextIsTheClampedRateInItsShortestForm) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Finite rates are clamped to 0.75 to 2, but an infinity counts as no rate at all and gives 1,
  // not the nearer bound. 1.1f must come out as "1.1", without the digits that widening would add.
  const std::vector<std::pair<float, std::string>> cases{
      {5.0f, "2"}, {0.5f, "0.75"}, {1.0f, "1"}, {1.25f, "1.25"}, {1.1f, "1.1"}, {nan, "1"}, {inf, "1"}, {-inf, "1"}};
  for (const auto& [rate, text] : cases) EXPECT_EQ(audio_rate_setting_text(rate), text) << rate;
}

TEST(NarrationStatusQueue, KeepsThePublishedOrderAndOneDrainAtATime) {
  NarrationStatusQueue q;
  int woken = 0;
  q.set_on_push([&] { ++woken; });
  // The queue lives on the stack, so the shared pointer gets a deleter that does nothing. The
  // queue is declared first and therefore outlives the callback that points to it.
  auto forward = forward_player_status(std::shared_ptr<NarrationStatusQueue>(&q, [](auto*) {}));
  const auto at = [](std::uint64_t ms) {
    PlayerStatus s;
    s.position_ms = ms;
    return s;
  };
  for (std::uint64_t i = 0; i < 3; ++i) forward(at(i));
  // Each push wakes, even though nothing has been drained yet; it is the claim below that keeps
  // two drains from running at once.
  EXPECT_EQ(woken, 3);
  ASSERT_TRUE(q.try_claim_drain());
  EXPECT_FALSE(q.try_claim_drain());
  const auto got = q.take_all();
  ASSERT_EQ(got.size(), 3u);
  for (std::uint64_t i = 0; i < 3; ++i) EXPECT_EQ(got[i].position_ms, i);
  forward(at(7));
  EXPECT_TRUE(q.release_drain());  // arrived during the drain: the drainer goes round again
  EXPECT_EQ(q.take_all().size(), 1u);
  // With nothing new the claim is really given up, which is why the next line can take it again.
  // While the release returned true, the claim stayed with the drainer.
  EXPECT_FALSE(q.release_drain());
  EXPECT_TRUE(q.try_claim_drain());
}

// Local dates are those of TZ; the fixture pins one with a non-zero offset.
class StudyTime : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    // Copied at once, because the pointer from getenv may no longer be valid after setenv.
    if (tz) saved_tz_ = tz;
    ::setenv("TZ", "Asia/Manila", 1);
    ::tzset();
  }
  // Tells a TZ that was unset from one that was set, so that later tests in the same process find
  // the environment as it was.
  void TearDown() override {
    if (saved_tz_) {
      ::setenv("TZ", saved_tz_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  std::optional<std::string> saved_tz_;
  const MonoTime t0 = MonoTime{} + 1000h;
  // 2026-03-14 10:00 in Manila (UTC+8).
  const std::int64_t wall0 = 1773453600000;
};

TEST_F(StudyTime, LocalDateFollowsTz) {
  EXPECT_EQ(local_date_of(wall0), "2026-03-14");
  // 23:59:59.999 and midnight in Manila, 15:59 and 16:00 UTC.
  EXPECT_EQ(local_date_of(1773503999999), "2026-03-14");
  EXPECT_EQ(local_date_of(1773504000000), "2026-03-15");
}

TEST_F(StudyTime, CountsWhilePlayingOrWithinAMinuteOfActivityCappedPerTick) {
  ListeningTime t;
  EXPECT_FALSE(listening_tick(t, t0, wall0));  // no user yet: nothing counts, nothing to flush
  mark_listening_activity(t, "u1", t0);
  // Ticks every second for 90 s after one activity mark: 60 s count (the first tick's 1 s
  // after the mark included), the rest do not.
  for (int i = 1; i <= 90; ++i) listening_tick(t, t0 + std::chrono::seconds(i), wall0 + i * 1000);
  EXPECT_EQ(t.pending["2026-03-14"], 59000);

  // Playing counts without activity; an hour's sleep adds at most 2 s; a clock that reads
  // earlier adds nothing.
  t.pending.clear();
  t.playing = true;
  auto now = t0 + 91s;
  // The last tick was at 90 s, so this one adds 1,000 ms. The tick an hour later adds only the cap
  // of 2,000, which makes the 3,000 below.
  listening_tick(t, now, wall0);
  listening_tick(t, now + 1h, wall0);
  EXPECT_EQ(t.pending["2026-03-14"], 3000);
  listening_tick(t, now, wall0);
  EXPECT_EQ(t.pending["2026-03-14"], 3000);
}

TEST_F(StudyTime, TickSpanningMidnightGoesToTheTicksDate) {
  ListeningTime t;
  mark_listening_activity(t, "u1", t0);
  listening_tick(t, t0, 1773503999000);
  // The span is not divided: 1,000 of the 1,500 ms lie before midnight, yet all of it goes to the
  // new date. The old date keeps the entry of 0 that the first tick made.
  listening_tick(t, t0 + 1500ms, 1773504000500);
  EXPECT_EQ(t.pending.size(), 2u);
  EXPECT_EQ(t.pending["2026-03-14"], 0);
  EXPECT_EQ(t.pending["2026-03-15"], 1500);
}

TEST_F(StudyTime, FlushDecisionFirstAtOnceThenEveryMinuteWithSomethingPending) {
  ListeningTime t;
  mark_listening_activity(t, "u1", t0);
  EXPECT_TRUE(listening_tick(t, t0, wall0));  // first decision, and an entry (of 0) exists
  // Clearing plays the part of a flush, so that the answers that follow depend on time counted
  // after it.
  t.pending.clear();
  EXPECT_FALSE(listening_tick(t, t0 + 59s, wall0));  // 59 s since: not yet (and 2 s counted)
  EXPECT_TRUE(listening_tick(t, t0 + 60s, wall0));
  t.pending.clear();
  // Without an activity mark and without playing, the next tick counts nothing and the totals stay
  // empty.
  t.last_activity.reset();
  EXPECT_FALSE(listening_tick(t, t0 + 200s, wall0));  // due, but nothing pending
}

TEST_F(StudyTime, FlushTakesWholeSecondsAndKeepsTheRest) {
  ListeningTime t;
  mark_listening_activity(t, "u1", t0);
  // 2,999 splits into 2,000 taken and 999 kept. 400 has no whole second, so that date is missing
  // from the batch and stays as it was.
  t.pending = {{"2026-03-13", 2999}, {"2026-03-14", 1500}, {"2026-03-15", 400}};
  auto taken = take_study_batch(t, t0);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->user_id, "u1");
  EXPECT_EQ(taken->batch, (StudyBatch{{"2026-03-13", 2000}, {"2026-03-14", 1000}}));
  EXPECT_EQ(t.pending, (std::map<std::string, std::int64_t>{{"2026-03-13", 999}, {"2026-03-14", 500}, {"2026-03-15", 400}}));
  // The 500 left over and 500 more make one whole second. Nothing remains this time, so the entry
  // itself is removed and not left at 0.
  t.pending["2026-03-14"] += 500;
  taken = take_study_batch(t, t0);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->batch, (StudyBatch{{"2026-03-14", 1000}}));
  EXPECT_EQ(t.pending.count("2026-03-14"), 0u);

  // Another user's mark drops what the first had pending.
  t.pending["2026-03-14"] = 5000;
  mark_listening_activity(t, "u2", t0);
  EXPECT_TRUE(t.pending.empty());
  EXPECT_FALSE(take_study_batch(t, t0));

  // Without a user the whole seconds are dropped, not kept for whoever comes.
  ListeningTime nobody;
  nobody.pending["2026-03-14"] = 3000;
  EXPECT_FALSE(take_study_batch(nobody, t0));
  EXPECT_TRUE(nobody.pending.empty());
}

TEST(ListeningActivity, MarkKeepsTotalsOnlyForTheSameUser) {
  ListeningTime t;
  const auto t0 = std::chrono::steady_clock::now();
  mark_listening_activity(t, "acct-a", t0);
  t.pending["2024-03-09"] = 5000;
  // A second mark by the same user moves the time of the last activity forward and leaves the
  // totals alone; only a change of user clears them.
  mark_listening_activity(t, "acct-a", t0 + std::chrono::seconds(1));
  EXPECT_EQ(t.pending.size(), 1u);
  EXPECT_EQ(t.last_activity, t0 + std::chrono::seconds(1));
  mark_listening_activity(t, "acct-b", t0 + std::chrono::seconds(2));
  EXPECT_TRUE(t.pending.empty());
  EXPECT_EQ(t.user_id, "acct-b");
}

class StudyLog : public ::testing::Test {
 protected:
  // The key has to be applied before the database is first read, so it comes between opening and
  // migrating. Static, because it runs while the fixture's members are still being initialised.
  static store::Connection open_db(const std::filesystem::path& path) {
    auto conn = store::Connection::open(path);
    EXPECT_TRUE(conn.has_value());
    EXPECT_TRUE(conn->apply_raw_key(common::Key32(common::Bytes(32, 7))).has_value());
    EXPECT_TRUE(store::migrate_account_db(*conn).has_value());
    return std::move(*conn);
  }
  // A failed query is recorded with its text and gives -1, so the test goes on to its own
  // comparison.
  std::int64_t value(const std::string& sql) {
    auto v = store::query_int64(db_, sql);
    EXPECT_TRUE(v.has_value()) << sql;
    return v.value_or(-1);
  }
  std::int64_t study_ms(const std::string& id) {
    // max() returns one row even when nothing matches, with null in it, so a missing row reads as
    // -1 and not as a failed query.
    return value("SELECT coalesce(max(study_ms), -1) FROM activity_log WHERE id = '" + id + "'");
  }
  // The time of the reset sits inside "row" in the settings document, which is where the log job
  // has to find it.
  void set_reset(std::int64_t at) {
    Json row;
    row["progressResetAt"] = at;
    Json doc;
    doc["row"] = row;
    ASSERT_TRUE(store::rows_put(db_, "userSettings", "1", doc).has_value());
  }

  test_support::TempDir dir_{"telv-study-log"};
  // Declared after the directory it lives in, so the path exists when it is opened and the
  // connection closes before the directory goes.
  store::Connection db_ = open_db(dir_.path() / "telv.db");
};

TEST_F(StudyLog, RowsAddUpCappedAtADayAndKeepTheirFirstStamp) {
  ASSERT_TRUE(study_time_log_job(db_, {{"2026-03-14", 86'399'000}, {"2026-03-15", 0}}, 1000).has_value());
  ASSERT_TRUE(study_time_log_job(db_, {{"2026-03-14", 5000}}, 2000).has_value());
  // 86,399,000 + 5,000 would be 86,404,000; the row stops at 86,400,000, the 24 hours of a day.
  // The next line shows that the second job left the stamp of the first.
  EXPECT_EQ(study_ms("study-2026-03-14-0"), 86'400'000);
  EXPECT_EQ(value("SELECT created_at FROM activity_log WHERE id = 'study-2026-03-14-0'"), 1000);
  // A total of 0 makes no row at all.
  EXPECT_EQ(value("SELECT count(*) FROM activity_log WHERE local_date = '2026-03-15'"), 0);
  // Both jobs for the 14th went into one row, and apart from its study time its counters are zero.
  EXPECT_EQ(value("SELECT count(*) FROM activity_log WHERE kind = 'study' AND answered = 0 AND correct = 0 "
                  "AND duration_ms = 0 AND ledger_epoch = 0"),
            1);
}

TEST_F(StudyLog, AProgressResetStartsANewRowBesideTheOld) {
  ASSERT_TRUE(study_time_log_job(db_, {{"2026-03-14", 3000}}, 1000).has_value());
  set_reset(1773450000000);
  ASSERT_TRUE(study_time_log_job(db_, {{"2026-03-14", 2000}}, 2000).has_value());
  // The last part of the id is the time of the reset, or 0 without one. The second job therefore
  // misses the old row and starts its own instead of adding to 3,000.
  EXPECT_EQ(study_ms("study-2026-03-14-0"), 3000);
  EXPECT_EQ(study_ms("study-2026-03-14-1773450000000"), 2000);
}

TEST_F(StudyLog, AFailureOnTheSecondDateLeavesNeitherRow) {
  // The database refuses the second date's row after the first was written.
  ASSERT_TRUE(db_.exec("CREATE TRIGGER refuse BEFORE INSERT ON activity_log WHEN NEW.local_date = '2026-03-15' "
                       "BEGIN SELECT RAISE(ABORT, 'refused'); END")
                  .has_value());
  EXPECT_FALSE(study_time_log_job(db_, {{"2026-03-14", 1000}, {"2026-03-15", 1000}}, 1000).has_value());
  // The dates of a batch share one transaction, so the row already written for the 14th goes as
  // well and the batch can be tried again without counting twice.
  EXPECT_EQ(value("SELECT count(*) FROM activity_log"), 0);
  // The failed job has to close its transaction, or the next one on this connection could not
  // begin its own.
  EXPECT_FALSE(db_.in_transaction());
}

}  // namespace
}  // namespace telv::audio
