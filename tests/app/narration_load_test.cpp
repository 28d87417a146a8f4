// audio_load end to end: the account's real database and sealed content store, the fake backend
// over HTTPS for the narration's address and file, and the player on a made-up device.
#include "app/narration_load.h"
#include "narration_fixture.h"
#include "vault/sealed_file.h"

namespace telv::app {
namespace {

using testing::demo_handout;
using testing::json;
using testing::sha_of;
using testing::tone_narration;
namespace sample = ::telv::testing;

class NarrationLoad : public testing::NarrationFixture {
 protected:
  // Writes the account's narration index of the demo exam: one entry naming `sha` for `handout`.
  void write_index(const std::string& handout, const std::string& sha) {
    const auto path = root() / "demo" / "handouts" / "audio" / user_ / "index.json";
    std::filesystem::create_directories(path.parent_path());
    const std::string text = json::array({json{{"handoutId", handout}, {"sha256", sha}}}).dump();
    ASSERT_TRUE(vault::vault_write_sealed(common::AesGcm(key()), path, common::as_bytes(text)).has_value());
  }
};

TEST_F(NarrationLoad, DownloadsOnceThenPlaysFromTheDevice) {
  const std::string h = demo_handout(0);
  const auto served = tone_narration(6.0);
  fake_.add_narration(h, served);
  const json first = load(h, "Handout 1", 31);
  ASSERT_EQ(first.value("ok", false), true) << first.dump();
  EXPECT_EQ(first["durationMs"].get<std::int64_t>(), 6000);
  // As the backend sent it (its members in the backend's order).
  EXPECT_EQ(nlohmann::json::parse(first["cues"].dump()), nlohmann::json::parse(served.cues.dump()));
  EXPECT_EQ(first["startMs"], 0);
  EXPECT_EQ(first["examCode"], "demo");
  std::vector<std::string> keys;
  for (const auto& [k, v] : first.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "durationMs", "cues", "startMs", "rate", "stale", "examCode"}));
  const auto progress = on_channel(31);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), (json{{"received", served.bytes.size()}, {"total", served.bytes.size()}}));

  const auto fetches = fake_.requests_to("/v1/app-handout-audio");
  ASSERT_EQ(fetches.size(), 1u);
  EXPECT_EQ(fetches[0].target, "/v1/app-handout-audio?id=" + h);
  EXPECT_EQ(fetches[0].header("x-telv-platform"), "macos");
  ASSERT_EQ(narration_downloads(), 1u);
  for (const auto& r : fake_.requests()) {
    if (r.path().starts_with("/storage/")) {
      EXPECT_FALSE(r.header("Authorization").has_value());
    }
  }
  // Loaded paused at the start, with the handout as the current narration.
  EXPECT_TRUE(eventually([&] { return player().loaded && !player().playing && player().duration_ms == 6000; }));
  {
    std::lock_guard l(narration().current_mu);
    ASSERT_TRUE(narration().current);
    EXPECT_EQ(narration().current->handout_id, h);
    EXPECT_EQ(narration().current->user_id, user_);
  }

  // The metadata is there and the index names nothing else: no request at all.
  fake_.clear_log();
  const json again = load(h, "Handout 1", 32);
  EXPECT_EQ(again.value("ok", false), true);
  EXPECT_TRUE(fake_.requests().empty());
  EXPECT_TRUE(on_channel(32).empty());
}

TEST_F(NarrationLoad, ARefreshThatFailsFallsBackToTheStoredNarrationExceptWhenTheBackendHasNone) {
  const std::string h = demo_handout(1);
  fake_.add_narration(h, tone_narration(5.0));
  ASSERT_EQ(load(h).value("ok", false), true);
  // The index now names another file: the backend is asked.
  write_index(h, std::string(64, 'e'));

  struct Case {
    std::string what;
    sample::ScriptedReply reply;
    json expected;
  };
  sample::ScriptedReply dropped = sample::reply(200, std::string(400, ' '));
  dropped.drop = true;
  const Case cases[] = {
      {"backend unreachable", dropped, json{{"ok", true}}},
      {"busy", sample::reply(503, "{}"), json{{"ok", true}}},
      {"malformed", sample::reply(200, R"({"handoutId":"x"})"), json{{"ok", true}}},
      {"no narration", sample::reply(404, R"({"error":"no_audio"})"), json{{"ok", false}, {"error", "no_audio"}}},
      {"handout gone", sample::reply(404, R"({"error":"nope"})"), json{{"ok", false}, {"error", "handout_gone"}}},
  };
  for (const Case& c : cases) {
    fake_.clear_scripts();
    fake_.script("/v1/app-handout-audio", c.reply);
    fake_.clear_log();
    const json r = load(h);
    EXPECT_EQ(r["ok"], c.expected["ok"]) << c.what << " " << r.dump();
    if (c.expected.contains("error")) {
      EXPECT_EQ(r["error"], c.expected["error"]) << c.what;
      EXPECT_FALSE(player().loaded) << c.what;
    } else {
      EXPECT_EQ(r["durationMs"], 5000) << c.what;
    }
    EXPECT_EQ(requests_to("/v1/app-handout-audio"), 1u) << c.what;
    EXPECT_EQ(narration_downloads(), 0u) << c.what;
  }
}

TEST_F(NarrationLoad, ARefusedAddressIsAskedForAgainOnceThenBusy) {
  const std::string h = demo_handout(2);
  const auto served = tone_narration(4.0);
  fake_.add_narration(h, served);
  fake_.script(sample::FakeBackend::narration_path(sha_of(served.bytes)), sample::reply(403, "expired"));
  const json r = load(h);
  EXPECT_EQ(r, (json{{"ok", false}, {"error", "busy"}}));
  const auto fetches = fake_.requests_to("/v1/app-handout-audio");
  ASSERT_EQ(fetches.size(), 2u);
  EXPECT_EQ(fetches[0].target, "/v1/app-handout-audio?id=" + h);
  EXPECT_EQ(fetches[1].target, "/v1/app-handout-audio?id=" + h + "&retry=1");
  EXPECT_EQ(narration_downloads(), 2u);

  // The second address works: one retry is enough.
  fake_.clear_scripts();
  fake_.script(sample::FakeBackend::narration_path(sha_of(served.bytes)), sample::reply(403, "expired"), 1);
  fake_.clear_log();
  EXPECT_EQ(load(h).value("ok", false), true);
  EXPECT_EQ(requests_to("/v1/app-handout-audio"), 2u);
}

TEST_F(NarrationLoad, RefusedHandoutsAndFilesLeaveThePlayerEmpty) {
  const std::string h = demo_handout(3);
  fake_.add_narration(h, tone_narration(4.0));
  ASSERT_EQ(load(h).value("ok", false), true);
  audio::player_resume(narration().player);
  ASSERT_TRUE(eventually([&] { return player().playing; }));

  // Not a handout id: answered before anything is touched, the narration plays on.
  std::string undashed = h;
  for (std::size_t at : {8, 13, 18, 23}) undashed[at] = '0';
  std::string not_hex = h;
  not_hex[0] = 'g';
  for (const std::string& bad : {std::string("123"), undashed, not_hex}) {
    EXPECT_EQ(load(bad), (json{{"ok", false}, {"error", "invalid"}})) << bad;
  }
  EXPECT_TRUE(player().playing);

  // A subtopic's id finds its handout, which is another handout.
  EXPECT_EQ(load(testing::demo_subtopic(3)), (json{{"ok", false}, {"error", "handout_gone"}}));
  EXPECT_TRUE(eventually([&] { return !player().loaded; }));

  // A file that is no narration, at its own correct hash.
  const std::string other = demo_handout(4);
  sample::FakeNarration junk;
  junk.bytes = "OggS but not really a narration file";
  fake_.add_narration(other, junk);
  EXPECT_EQ(load(other), (json{{"ok", false}, {"error", "invalid_audio"}}));
  EXPECT_FALSE(player().loaded);
  std::lock_guard l(narration().current_mu);
  EXPECT_FALSE(narration().current);
}

TEST_F(NarrationLoad, AnotherAccountOnTheSameStoreDownloadsNothing) {
  const std::string h = demo_handout(5);
  fake_.add_narration(h, tone_narration(4.0));
  ASSERT_EQ(load(h).value("ok", false), true);
  const std::string first_user = user_;

  sample::FakeAccount second;
  second.id = "7d1e0c55-2b8f-4a0e-9c61-3f0a7b2d9e42";
  second.email = "second@example.com";
  sign_in(second);
  ASSERT_NE(user_, first_user);
  fake_.clear_log();
  const json r = load(h);
  EXPECT_EQ(r.value("ok", false), true) << r.dump();
  EXPECT_EQ(requests_to("/v1/app-handout-audio"), 1u);  // its own metadata comes from the backend
  EXPECT_EQ(narration_downloads(), 0u);                 // the file is the one already stored
  std::lock_guard l(narration().current_mu);
  EXPECT_EQ(narration().current->user_id, user_);
}

TEST(NarrationStart, SavedPositionThenLastBlockThenTheStart) {
  const std::vector<audio::NarrationCue> cues{{0, "b1"}, {42000, "b7"}, {50000, "b9"}};
  struct Case {
    std::optional<std::int64_t> saved;
    std::optional<std::string> block;
    std::int64_t duration;
    std::int64_t start;
  };
  const Case cases[] = {
      {57500, std::nullopt, 60000, 0},   // within the last 3 s: starts over
      {56999, std::nullopt, 60000, 56999},
      {0, "b7", 60000, 0},               // the position wins over the block
      {std::nullopt, "b7", 60000, 42000},
      {std::nullopt, "b7", 45000, 0},    // the block's cue is too near the end
      {std::nullopt, "zz", 60000, 0},
      {-5, std::nullopt, 60000, 0},
      {70000, std::nullopt, 60000, 0},
      {std::nullopt, std::nullopt, 2000, 0},  // shorter than 3 s
  };
  for (const Case& c : cases) {
    EXPECT_EQ(narration_start_ms(c.saved, c.block, cues, c.duration), c.start)
        << c.saved.value_or(-1) << " " << c.block.value_or("-") << " " << c.duration;
  }
}

TEST(NarrationTitle, CutToTwoHundredCharactersNotBytes) {
  std::string greek;
  for (int i = 0; i < 300; ++i) greek += "\u03b1";  // two bytes each
  EXPECT_EQ(first_chars(greek, 200).size(), 400u);
  EXPECT_EQ(first_chars("short", 200), "short");
  EXPECT_EQ(first_chars(std::string(300, 'x'), 200), std::string(200, 'x'));
}

TEST_F(NarrationLoad, StartsWhereTheUserLeftOffAtTheStoredRate) {
  struct Case {
    // Each case its own handout: a position save of the paused player still on its way from the case
    // before must not land on this one's stored position.
    int handout;
    std::optional<std::int64_t> position;
    std::string rate;
    std::int64_t start;
    double expected_rate;
  };
  const Case cases[] = {
      {6, 3000, "3", 3000, 2.0},
      {0, 5500, "0.5", 0, 0.75},  // within the last 3 s of 8
      {1, std::nullopt, "x", 0, 1.0},
      {2, 1200, "1.25", 1200, 1.25},
  };
  for (const Case& c : cases) {
    const std::string h = demo_handout(c.handout);
    fake_.add_narration(h, tone_narration(8.0));
    in_db_write([&](store::Connection& conn) { return audio::save_audio_progress_job(conn, h, c.position, 1); });
    in_db_write([&](store::Connection& conn) { return audio::save_audio_rate_job(conn, c.rate); });
    const json r = load(h);
    EXPECT_EQ(r["startMs"], c.start) << c.rate;
    EXPECT_EQ(r["rate"].get<double>(), c.expected_rate) << c.rate;
    EXPECT_TRUE(eventually([&] {
      const auto s = player();
      return s.loaded && s.position_ms == static_cast<std::uint64_t>(c.start) && s.rate == static_cast<float>(c.expected_rate);
    })) << c.rate;
    run(stop_narration(app()));
  }
}

}  // namespace
}  // namespace telv::app

namespace telv::app {
namespace {

TEST_F(NarrationLoad, WithoutAUserOrASecretStoreTheNarrationPlayingIsLeftAlone) {
  const std::string h = testing::demo_handout(7);
  fake_.add_narration(h, testing::tone_narration(4.0));
  ASSERT_EQ(load(h).value("ok", false), true);
  audio::player_resume(narration().player);
  ASSERT_TRUE(eventually([&] { return player().playing; }));

  (void)run(account::account_end_session(*content_->account));
  EXPECT_EQ(load(h), (testing::json{{"ok", false}, {"error", "signed_out"}}));
  app().slot->replace(nullptr);
  EXPECT_EQ(load(h), (testing::json{{"ok", false}, {"error", "keychain_unavailable"}}));
  EXPECT_TRUE(player().playing);
  std::lock_guard l(narration().current_mu);
  ASSERT_TRUE(narration().current);
  EXPECT_EQ(narration().current->handout_id, h);
}

}  // namespace
}  // namespace telv::app
