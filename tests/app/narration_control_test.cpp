// The narration control loop with the player on a made-up device at five times real time and the
// loop's clock at the same pace: position saves, ends, and loads that race each other, seen in
// the account's real database and on the page's status channel.
#include "app/narration_load.h"
#include "narration_fixture.h"
#include "store/store_functions.h"

namespace telv::app {
namespace {

using testing::demo_handout;
using testing::json;
namespace sample = ::telv::testing;

// Both the device and the loop's clock use this factor, so they must change together. Eight
// seconds of narration take 1.6 s of real time, and the fixture's 10 s wait covers about 50 s of
// playing.
constexpr double kSpeed = 5.0;

// A monotonic clock that runs as fast as the device plays.
StudyClocks fast_clocks() {
  StudyClocks c;
  const auto start = std::chrono::steady_clock::now();
  // The start is captured once, so the clock agrees with the real one at first and then runs
  // ahead: two real seconds later it reads start + 10 s.
  c.monotonic = [start] {
    const auto real = std::chrono::steady_clock::now() - start;
    // Multiplying by a double gives a floating-point duration, which does not convert to the
    // clock's integer ticks without the cast.
    return start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(real * kSpeed);
  };
  return c;
}

test_support::FakeDeviceProfile fast_device() {
  test_support::FakeDeviceProfile p;
  p.speed = kSpeed;
  return p;
}

std::shared_ptr<const audio::Episode> tone(double seconds) {
  auto e = audio::decode_episode(test_support::ogg_opus_file(test_support::sine_pcm(440.0, seconds)));
  return *e;
}

class NarrationControl : public testing::NarrationFixture {
 protected:
  NarrationControl() : NarrationFixture(fast_device(), fast_clocks()) {}

  void SetUp() override {
    NarrationFixture::SetUp();
    // Subscribes before any load, so that statuses() also holds the statuses a load itself brings
    // about.
    ASSERT_TRUE(f_.call("audio_events", json{{"events", "__CHANNEL__:7"}}).reply.ok);
    // Every position the database is given, in order, recorded beside the table by the account's
    // own connection.
    in_db_write([](store::Connection& c) {
      // Temporary tables and triggers exist only on the connection that made them, so this records
      // the saves made through the same connection as this job. Two triggers are needed because a
      // save may insert a row or update one. Deletions are not recorded: a forgotten position
      // shows in saved_position(), not in saves().
      return c.exec(
          "CREATE TEMP TABLE saves(handout_id TEXT, position_ms INTEGER);"
          "CREATE TEMP TRIGGER saved_new AFTER INSERT ON handout_audio_progress BEGIN "
          "INSERT INTO saves VALUES (NEW.handout_id, NEW.position_ms); END;"
          "CREATE TEMP TRIGGER saved_again AFTER UPDATE ON handout_audio_progress BEGIN "
          "INSERT INTO saves VALUES (NEW.handout_id, NEW.position_ms); END;");
    });
  }

  // Counts first, then fetches one row per query, as query_int64 yields a single number. Rows are
  // only ever appended, so the offsets stay right if a save lands between two queries; that save
  // is just left out of this result.
  std::vector<std::int64_t> saves(const std::string& handout) {
    const auto n = in_db<std::int64_t>([&](store::Connection& c) {
      return store::query_int64(c, "SELECT count(*) FROM saves WHERE handout_id = '" + handout + "'");
    });
    std::vector<std::int64_t> out;
    for (std::int64_t i = 0; i < n; ++i) {
      out.push_back(in_db<std::int64_t>([&](store::Connection& c) {
        return store::query_int64(c, "SELECT position_ms FROM saves WHERE handout_id = '" + handout +
                                         "' ORDER BY rowid LIMIT 1 OFFSET " + std::to_string(i));
      }));
    }
    return out;
  }

  // Loads `episode` as the user's narration of `handout` with the demo document's blocks as cues,
  // the way audio_load hands it over.
  void load_directly(const std::string& handout, std::shared_ptr<const audio::Episode> episode, std::int64_t ms) {
    // The same number goes into `current` and to the player. That match is what ties a status to
    // its handout; with different numbers the status would name none.
    const std::uint64_t number = ++narration().loads;
    // Held over both steps, so whoever takes this lock never finds the new `current` before the
    // player has been handed its episode.
    std::lock_guard l(narration().current_mu);
    narration().current = audio::CurrentNarration{user_, handout, {{0, "b1"}, {1000, "b2"}}, std::nullopt, number};
    audio::player_load(narration().player, std::move(episode), 1.0f, ms, number);
  }

  // Keeps a missing row apart from a failed query: no row is a success with an empty value, while
  // an error goes back to in_db(), which fails the test.
  std::optional<json> reading_of(const std::string& handout) {
    return in_db<std::optional<json>>([&](store::Connection& c) -> common::Result<std::optional<json>, store::StoreError> {
      auto row = store::rows_get(c, "handoutReading", handout);
      if (!row) return common::fail(std::move(row.error()));
      if (!*row) return std::optional<json>();
      return std::optional<json>((*row)->data);
    });
  }

  std::vector<json> statuses() { return on_channel(7); }
};

TEST_F(NarrationControl, SavesAtTheLoadEveryEightSecondsWhilePlayingAndAtAPause) {
  const std::string h = demo_handout(0);
  load_directly(h, tone(30.0), 0);
  // Waits for the load's own save before playing starts, so that the first entry is certainly
  // position 0.
  ASSERT_TRUE(eventually([&] { return saves(h).size() == 1; }));
  audio::player_resume(narration().player);
  ASSERT_TRUE(eventually([&] { return player().position_ms >= 20'000; }));
  audio::player_pause(narration().player);
  ASSERT_TRUE(eventually([&] { return !player().playing; }));
  // Read only after the player reports the pause, when the position no longer moves and can be
  // compared exactly with the last save.
  const std::uint64_t paused_at = player().position_ms;
  ASSERT_TRUE(eventually([&] { return !saves(h).empty() && saves(h).back() == static_cast<std::int64_t>(paused_at); }));

  const auto s = saves(h);
  // The load, the first playing status, about every 8 s after it, and the pause.
  ASSERT_GE(s.size(), 4u);
  // Saves near 0, 0, 8 and 16 s and one at the pause past 20 s make five; one either way is
  // allowed for timing.
  ASSERT_LE(s.size(), 6u);
  EXPECT_EQ(s[0], 0);
  // Only the gaps between periodic saves are checked. Starting at 2 skips the gap from the load to
  // the first playing status, and stopping before the last entry skips the pause, which may follow
  // a save closely. With five saves, i is 2 and 3.
  for (std::size_t i = 2; i + 1 < s.size(); ++i) {
    EXPECT_GE(s[i] - s[i - 1], 7'000) << "saves " << i - 1 << " and " << i;
  }
  EXPECT_EQ(saved_position(h), static_cast<std::int64_t>(paused_at));
}

TEST_F(NarrationControl, ANaturalEndForgetsThePositionAndMarksTheHandoutReadAtTheLastCue) {
  const std::string h = demo_handout(1);
  in_db_write([&](store::Connection& c) { return audio::save_audio_progress_job(c, h, 500, 1); });
  load_directly(h, tone(3.0), 0);
  audio::player_resume(narration().player);
  ASSERT_TRUE(eventually([&] { return player().ended; }));
  // The player reports its end before the loop has necessarily acted on it, so the row is waited
  // for separately.
  ASSERT_TRUE(eventually([&] { return reading_of(h).has_value(); }));
  const json reading = *reading_of(h);
  EXPECT_EQ(reading["lastBlockId"], "b2");
  EXPECT_FALSE(reading["completedAt"].is_null());
  EXPECT_EQ(saved_position(h), -1);
  const auto all = statuses();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back()["ended"], true);
  EXPECT_EQ(all.back()["naturalEnd"], true);
  EXPECT_EQ(all.back()["handoutId"], h);

  // An end a moment after a start near the end is no listening to the end: forgotten, not read.
  const std::string early = demo_handout(2);
  // Only 50 ms of the 3,000 remain, so the player does reach the end, but too soon after the start
  // for it to count as natural.
  load_directly(early, tone(3.0), 2'950);
  // Seeing 2,950 stored first makes the later -1 mean that the position was removed, not that the
  // load had yet to save it.
  ASSERT_TRUE(eventually([&] { return saved_position(early) == 2'950; }));
  audio::player_resume(narration().player);
  ASSERT_TRUE(eventually([&] { return player().ended; }));
  EXPECT_FALSE(player().natural_end);
  ASSERT_TRUE(eventually([&] { return saved_position(early) == -1; }));
  // Checked after the position is gone, because an absent row proves nothing until the loop has
  // dealt with the end.
  EXPECT_FALSE(reading_of(early).has_value());
}

TEST_F(NarrationControl, AfterAStopTheUnloadStatusBelongsToNoHandoutAndSavesNothing) {
  const std::string h = demo_handout(3);
  // The narration is never resumed, so its position stays at 1,500 and the saves of the load and
  // of the stop are equal.
  load_directly(h, tone(6.0), 1'500);
  ASSERT_TRUE(eventually([&] { return saves(h).size() == 1; }));
  const auto o = f_.call("audio_stop", json::object());
  ASSERT_TRUE(o.answered && o.reply.ok);
  ASSERT_TRUE(eventually([&] { return !statuses().empty() && statuses().back()["loaded"] == false; }));
  EXPECT_EQ(statuses().back()["handoutId"], nullptr);
  // The stop's own save and nothing after it.
  EXPECT_EQ(saves(h), (std::vector<std::int64_t>{1'500, 1'500}));
}

TEST_F(NarrationControl, OfTwoRacingLoadsTheLaterOneOwnsPlayerStatusAndRows) {
  const std::string a = demo_handout(4);
  const std::string b = demo_handout(5);
  // Different lengths let the duration tell which narration the player holds: 4,000 ms for A,
  // 6,000 for B. Different pitches also give different files.
  const auto slow = testing::tone_narration(4.0, 330.0);
  const auto quick = testing::tone_narration(6.0, 550.0);
  fake_.add_narration(a, slow);
  fake_.add_narration(b, quick);
  sample::ScriptedReply held;
  held.body = slow.bytes;
  held.content_type = "audio/ogg";
  held.delay = std::chrono::milliseconds(1500);
  // The script applies to the path made from A's hash, so only A's file is delayed and B can
  // overtake it.
  fake_.script(sample::FakeBackend::narration_path(testing::sha_of(slow.bytes)), held);

  std::promise<platform::CallReply> a_reply;
  CommandCall call;
  call.name = "audio_load";
  call.payload = json{{"handoutId", a}, {"title", "A"}, {"progress", "__CHANNEL__:61"}};
  call.reply = [&a_reply](platform::CallReply r) { a_reply.set_value(std::move(r)); };
  // Dispatched directly because load() waits for the answer, and B has to start while A is still
  // unanswered.
  ASSERT_TRUE(dispatch_command(app(), std::move(call)));
  ASSERT_TRUE(eventually([&] { return narration_downloads() == 1; }));  // A is on its way, held

  const json b_reply = load(b, "B", 62);
  ASSERT_EQ(b_reply.value("ok", false), true) << b_reply.dump();
  auto a_future = a_reply.get_future();
  ASSERT_EQ(a_future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // The overtaken load is answered with an error instead of being left open, and its late file
  // does not replace B in the player.
  EXPECT_EQ(a_future.get().json, R"({"ok":false,"error":"failed"})");

  EXPECT_EQ(player().duration_ms, 6'000u);
  {
    std::lock_guard l(narration().current_mu);
    ASSERT_TRUE(narration().current);
    EXPECT_EQ(narration().current->handout_id, b);
    EXPECT_EQ(narration().current->load, player().load);
  }
  audio::player_resume(narration().player);
  ASSERT_TRUE(eventually([&] { return player().position_ms >= 1'000; }));
  audio::player_pause(narration().player);
  ASSERT_TRUE(eventually([&] { return saved_position(b) >= 1'000; }));
  EXPECT_EQ(statuses().back()["handoutId"], b);
  EXPECT_TRUE(saves(a).empty());
}

// The page asks twice for the same narration (a second click while the first is on its way):
// the second waits for the first's download, and both answer the narration, which plays.
TEST_F(NarrationControl, TwoLoadsOfOneHandoutBothSucceed) {
  const std::string h = demo_handout(3);
  const auto narration_file = testing::tone_narration(4.0, 330.0);
  fake_.add_narration(h, narration_file);
  sample::ScriptedReply held;
  held.body = narration_file.bytes;
  held.content_type = "audio/ogg";
  // Held until release_held() rather than for a fixed time, so the second load is sure to arrive
  // during the first's download.
  held.hold = true;
  fake_.script(sample::FakeBackend::narration_path(testing::sha_of(narration_file.bytes)), held);

  const auto start = [&](int channel) {
    // Shared with the reply callback because start() returns before the answer comes, and the
    // promise must outlive it.
    auto reply = std::make_shared<std::promise<platform::CallReply>>();
    CommandCall call;
    call.name = "audio_load";
    call.payload = json{{"handoutId", h}, {"title", "Twice"}, {"progress", "__CHANNEL__:" + std::to_string(channel)}};
    call.reply = [reply](platform::CallReply r) { reply->set_value(std::move(r)); };
    EXPECT_TRUE(dispatch_command(app(), std::move(call)));
    return reply->get_future();
  };
  auto first = start(63);
  ASSERT_TRUE(eventually([&] { return fake_.held() == 1; }));
  auto second = start(64);
  // The second load has its number by now. Releasing the file earlier could let the first finish
  // alone, and the second would then find the narration already stored.
  ASSERT_TRUE(eventually([&] { return narration().loads.load() == 2; }));
  fake_.release_held();

  for (auto* reply : {&first, &second}) {
    ASSERT_EQ(reply->wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const json answer = json::parse(reply->get().json);
    EXPECT_EQ(answer.value("ok", false), true) << answer.dump();
    EXPECT_EQ(answer.value("durationMs", 0), 4'000) << answer.dump();
  }
  // Both loads were answered from one download, so the second made no request of its own for the
  // file.
  EXPECT_EQ(narration_downloads(), 1u);
  ASSERT_TRUE(eventually([&] { return player().duration_ms == 4'000; }));
  std::lock_guard l(narration().current_mu);
  ASSERT_TRUE(narration().current);
  EXPECT_EQ(narration().current->handout_id, h);
  EXPECT_EQ(narration().current->load, player().load);
}

}  // namespace
}  // namespace telv::app

namespace telv::app {
namespace {

// Covers the time between a newer load taking over `current` and its episode reaching the player,
// when statuses still come from the older one.
TEST_F(NarrationControl, StatusesOfAnotherLoadBelongToNoNarration) {
  const std::string a = demo_handout(6);
  const std::string b = demo_handout(7);
  load_directly(a, tone(30.0), 0);
  audio::player_resume(narration().player);
  ASSERT_TRUE(eventually([&] { return player().playing; }));
  // `current` moves on to a load that has not reached the player: what plays is still A's.
  {
    std::lock_guard l(narration().current_mu);
    // One above the last number given out, so it cannot match the load that is playing. The
    // counter itself is left as it was.
    narration().current = audio::CurrentNarration{user_, b, {{0, "b1"}}, std::nullopt, narration().loads + 1};
  }
  const std::size_t before = statuses().size();
  ASSERT_TRUE(eventually([&] { return statuses().size() >= before + 3; }));
  audio::player_pause(narration().player);
  ASSERT_TRUE(eventually([&] { return statuses().back()["playing"] == false; }));
  const auto all = statuses();
  // Skips the first status after the count, which may have been put together before `current` was
  // switched and only arrived afterwards.
  for (std::size_t i = before + 1; i < all.size(); ++i) {
    EXPECT_EQ(all[i]["handoutId"], nullptr) << all[i].dump();
    EXPECT_EQ(all[i]["block"], nullptr);
  }
  // Neither the playing statuses nor the pause may store A's position under B's handout.
  EXPECT_TRUE(saves(b).empty());
  EXPECT_EQ(saved_position(b), -1);
}

}  // namespace
}  // namespace telv::app
