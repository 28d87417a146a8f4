// The narration commands through the command bridge on the application's own managed state: the
// player on a fake device, the page's channel read back from the shell, and the user's real
// SQLCipher database behind an open secret store.
#include "app/narration.h"
#include "app_fixture.h"
#include "audio/episode.h"
#include "platform/keychain_memory.h"
#include "store/db_call.h"
#include "store/store_cache.h"
#include "store/store_functions.h"
#include "support/ogg_opus_writer.h"
#include "support/temp_dir.h"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include <thread>

namespace telv::app {
namespace {

using json = nlohmann::ordered_json;
using testing::AppFixture;

const std::string kUser = "0b6f3f58-5a1c-4c55-9a6e-2f4f4c1d7e01";

class NarrationCommands : public ::testing::Test {
 protected:
  NarrationCommands() {
    f_.app().slot->replace(store::open_slot_content(keychain_, dir_.path(), "dev.ostrevane.telv.test"));
  }

  std::vector<json> on_channel(std::uint64_t id) { return f_.on_channel(id); }
  // Waits (up to 5 s) until the player's status satisfies `ok`.
  template <class F>
  bool player_reaches(F ok) {
    for (int i = 0; i < 1000; ++i) {
      if (ok(audio::player_status(f_.app().narration->player))) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  // Loads a two-second tone at `ms` as the user's narration of `handout`.
  void load(const std::string& handout, std::int64_t ms) {
    static const auto episode =
        *audio::decode_episode(test_support::ogg_opus_file(test_support::sine_pcm(440.0, 2.0)));
    {
      std::lock_guard l(f_.app().narration->current_mu);
      f_.app().narration->current = audio::CurrentNarration{kUser, handout, {{0, "b0"}, {1000, "b1"}}, std::nullopt};
    }
    audio::player_load(f_.app().narration->player, episode, 1.0f, ms);
    ASSERT_TRUE(player_reaches([&](const audio::PlayerStatus& s) { return s.loaded && s.position_ms == std::uint64_t(ms); }));
  }
  template <class T>
  T in_db(std::function<common::Result<T, store::StoreError>(store::Connection&)> read) {
    auto content = f_.app().slot->get();
    auto db = asio::co_spawn(f_.app().runtime.task_executor(),
                             store::acquire_account_store(*content->store_cache, f_.app().runtime, kUser), asio::use_future)
                  .get();
    auto v = store::db_call_blocking(db, read);
    EXPECT_TRUE(v.has_value());
    return v ? *v : T{};
  }
  std::optional<std::string> stored_rate() {
    return in_db<std::optional<std::string>>(
        [](store::Connection& c) { return store::device_setting_get(c, "handoutAudioRate"); });
  }
  std::int64_t saved_position(const std::string& handout) {
    return in_db<std::int64_t>([&](store::Connection& c) {
      return store::query_int64(
          c, "SELECT coalesce(max(position_ms), -1) FROM handout_audio_progress WHERE handout_id = '" + handout + "'");
    });
  }

  test_support::TempDir dir_{"telv-narration-commands"};
  platform::MemoryKeychain keychain_;
  AppFixture f_;
};

TEST_F(NarrationCommands, EveryStatusReachesOnlyTheLatestChannel) {
  ASSERT_TRUE(f_.call("audio_events", json{{"events", "__CHANNEL__:21"}}).reply.ok);
  const auto first = on_channel(21);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].dump(),
            R"({"handoutId":null,"loaded":false,"playing":false,"positionMs":0,"durationMs":0,"rate":1.0,)"
            R"("ended":false,"naturalEnd":false,"error":null,"block":null})");

  // Nothing loaded: play changes nothing, yet the player publishes and the page hears it.
  ASSERT_TRUE(f_.call("audio_play", json::object()).reply.ok);
  for (int i = 0; i < 1000 && on_channel(21).size() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const auto after_play = on_channel(21);
  ASSERT_GE(after_play.size(), 2u);
  EXPECT_FALSE(after_play[1]["loaded"].get<bool>());

  ASSERT_TRUE(f_.call("audio_events", json{{"events", "__CHANNEL__:22"}}).reply.ok);
  load("h1", 1500);
  for (int i = 0; i < 1000 && on_channel(22).size() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const auto later = on_channel(22);
  ASSERT_GE(later.size(), 2u);
  EXPECT_EQ(later.back()["handoutId"], "h1");
  EXPECT_EQ(later.back()["block"], "b1");
  EXPECT_EQ(on_channel(21).size(), after_play.size());
}

TEST_F(NarrationCommands, RateGoesToThePlayerAndToTheLoadedUsersSetting) {
  ASSERT_TRUE(f_.call("audio_rate", json{{"rate", 5}}).reply.ok);
  EXPECT_TRUE(player_reaches([](const audio::PlayerStatus& s) { return s.rate == 2.0f; }));
  EXPECT_EQ(stored_rate(), std::nullopt);  // nothing loaded: nobody to store it for

  load("h1", 0);
  struct Case {
    double sent;
    float player;
    std::string stored;
  };
  for (const Case& c : {Case{5, 2.0f, "2"}, Case{0.5, 0.75f, "0.75"}, Case{1.25, 1.25f, "1.25"}}) {
    const auto o = f_.call("audio_rate", json{{"rate", c.sent}});
    ASSERT_TRUE(o.answered && o.reply.ok);
    EXPECT_EQ(o.reply.json, "null");
    EXPECT_TRUE(player_reaches([&](const audio::PlayerStatus& s) { return s.rate == c.player; })) << c.sent;
    EXPECT_EQ(stored_rate(), c.stored);  // stored before the reply
  }
}

TEST_F(NarrationCommands, StopSavesWhereALoadedNarrationStoodAndEmptiesCurrent) {
  ASSERT_TRUE(f_.call("audio_stop", json::object()).reply.ok);  // nothing loaded: nothing saved
  EXPECT_EQ(saved_position("h1"), -1);

  load("h1", 1500);
  const auto o = f_.call("audio_stop", json::object());
  ASSERT_TRUE(o.answered && o.reply.ok);
  EXPECT_EQ(saved_position("h1"), 1500);  // saved before the reply
  EXPECT_FALSE(f_.app().narration->current);
  EXPECT_TRUE(player_reaches([](const audio::PlayerStatus& s) { return !s.loaded; }));

  // A closed secret store: the stop still unloads, and nothing is written anywhere.
  load("h2", 700);
  f_.app().slot->replace(nullptr);
  ASSERT_TRUE(f_.call("audio_stop", json::object()).reply.ok);
  EXPECT_TRUE(player_reaches([](const audio::PlayerStatus& s) { return !s.loaded; }));
}

TEST_F(NarrationCommands, ShutdownWritesPendingStudyTimeOfTheMarkedUser) {
  {
    // Counted earlier for this user; nothing counts now, and the running ticker is a minute away
    // from a flush of its own, so the shutdown's is the only write.
    std::lock_guard l(f_.app().narration->listening_mu);
    auto& t = f_.app().narration->listening;
    t.user_id = kUser;
    t.last_flush = std::chrono::steady_clock::now();
    t.pending = {{"2026-03-14", 2500}};
  }
  asio::co_spawn(f_.app().runtime.task_executor(), audio_shutdown(f_.app()), asio::use_future).get();
  EXPECT_EQ(in_db<std::int64_t>([](store::Connection& c) {
              return store::query_int64(c, "SELECT study_ms FROM activity_log WHERE id = 'study-2026-03-14-0'");
            }),
            2000);
  std::lock_guard l(f_.app().narration->listening_mu);
  EXPECT_EQ(f_.app().narration->listening.pending["2026-03-14"], 500);
}

// The ticker runs from start-up on real clocks: a user's activity makes its seconds count.
TEST_F(NarrationCommands, TheTickerCountsTimeOfTheMarkedUser) {
  set_active_handout(f_.app(), kUser);
  const auto counted = [&] {
    std::lock_guard l(f_.app().narration->listening_mu);
    std::int64_t total = 0;
    for (const auto& [date, ms] : f_.app().narration->listening.pending) total += ms;
    return total;
  };
  for (int i = 0; i < 1000 && counted() < 500; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_GE(counted(), 500);
}

}  // namespace
}  // namespace telv::app
