/*
 * Gives narration tests a whole app whose account, store and backend work together without a real
 * server or keychain. SetUp opens the content, hands it to the app's slot and signs a user in;
 * signing in persists a session, restores it and fills that user's database. Tests then act
 * through the command bridge or on the player directly, and look at the outcome in the database,
 * on the channels and in the fake's request log. The database helpers follow `user_`, so after
 * another sign_in() they work on the new account.
 */
#pragma once
// A signed-in account over the fake backend (HTTPS on loopback), the demo exam installed into its
// real database and the sealed content store on disk, and the narration commands run through the
// command bridge with the player on a made-up device.
#include "account/account_core.h"
#include "account/account_slot.h"
#include "account/session_store.h"
#include "app_fixture.h"
#include "fake_account.h"
#include "demo_install.h"
#include "audio/narration_storage.h"
#include "common/crypto.h"
#include "common/encoding.h"
#include "content/bundle_install.h"
#include "content/content_store.h"
#include "platform/keychain_memory.h"
#include "store/db_call.h"
#include "store/store_cache.h"
#include "store/store_functions.h"
#include "support/fake_backend.h"
#include "support/ogg_opus_writer.h"
#include "support/sample_exam.h"
#include "support/temp_dir.h"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include <thread>

namespace telv::app::testing {

namespace sample = ::telv::testing;
using json = nlohmann::ordered_json;

// The first argument keeps the kinds apart: handout 3 and subtopic 3 have different ids.
inline std::string demo_handout(int n) { return sample::fixture_uuid(0xc, static_cast<std::uint64_t>(n)); }
inline std::string demo_subtopic(int n) { return sample::fixture_uuid(0x8, static_cast<std::uint64_t>(n)); }

// A narration of `seconds` of tone, cued on blocks b0, b1, ... one per second.
inline sample::FakeNarration tone_narration(double seconds, double hz = 440.0) {
  sample::FakeNarration n;
  const auto bytes = test_support::ogg_opus_file(test_support::sine_pcm(hz, seconds));
  n.bytes.assign(bytes.begin(), bytes.end());
  n.duration_ms = static_cast<std::int64_t>(seconds * 1000);
  json cues = json::array();
  for (int i = 0; i < static_cast<int>(seconds); ++i) cues.push_back(json{{"t", i}, {"block", "b" + std::to_string(i)}});
  n.cues = json{{"cues", cues}};
  n.source_doc_hash = "doc";
  return n;
}

inline std::string sha_of(std::string_view bytes) { return common::hex_lower(common::sha256(common::as_bytes(bytes))); }

class NarrationFixture : public ::testing::Test {
 protected:
  explicit NarrationFixture(test_support::FakeDeviceProfile device = {}, StudyClocks clocks = {})
      : f_(device, std::move(clocks)), fake_(https()) {}

  // Static because the constructor calls it while the members are still being initialised.
  static sample::FakeBackendOptions https() {
    sample::FakeBackendOptions o;
    o.https = true;
    return o;
  }

  void SetUp() override {
    // The last argument must agree with https(): it makes the client accept the CA that the fake
    // serves with.
    const account::AccountCoreParts parts = fake_account_parts(fake_, app().runtime, true);
    content_ = store::open_slot_content(keychain_, dir_.path(), "dev.ostrevane.telv.test",
                                        account::make_account_factory(parts), content::make_content_store);
    ASSERT_TRUE(content_ && content_->content);
    // Commands find the account through this slot; while it is empty, a load answers
    // keychain_unavailable.
    app().slot->replace(content_);
    sign_in(sample::FakeAccount{});
  }

  void TearDown() override {
    // Narration stops first, while the store and the backend it may use are still there.
    run(stop_narration(app()));
    // TearDown also runs after a failed SetUp, when there may be no content.
    if (content_) run(content_->store_cache->clear());
    fake_.stop();
  }

  // Signs `who` in on this device and installs the demo exam into their database.
  void sign_in(const sample::FakeAccount& who) {
    const auto tokens = fake_.issue_session(who);
    user_ = tokens.user_id;
    const account::AuthSession s{account::User{tokens.user_id, {}, {}, {}}, tokens.access_token, tokens.refresh_token,
                                 tokens.expires_at};
    // The session has to be stored before the restore below, which picks it up as an app start
    // would. A failed assertion leaves only this helper, not the test that called it.
    ASSERT_TRUE(account::persist_session(*content_->secrets, s).has_value());
    ASSERT_TRUE(run(account::account_restore_session(*content_->account)).user.has_value());
    auto db = run(store::acquire_account_store(*content_->store_cache, app().runtime, user_));
    ASSERT_TRUE(db);
    install_demo(db, *content_->content);
  }

  template <class T>
  T run(asio::awaitable<T> aw) {
    // Blocks the calling thread until the coroutine is done and rethrows its exception. Call it
    // from the test's thread, not from the executor, which could end up waiting for itself.
    return asio::co_spawn(app().runtime.task_executor(), std::move(aw), asio::use_future).get();
  }

  App& app() { return f_.app(); }
  NarrationState& narration() { return *app().narration; }
  common::Key32 key() { return *content::load_vault_key(*content_->content); }
  std::filesystem::path root() const { return content_->content->root(); }

  // audio_load through the bridge, its progress on channel `progress_channel`; the reply object.
  json load(const std::string& handout, const std::string& title = "Handout", int progress_channel = 90) {
    const auto o = f_.call("audio_load", json{{"handoutId", handout},
                                              {"title", title},
                                              {"progress", "__CHANNEL__:" + std::to_string(progress_channel)}});
    // This checks the bridge's reply only. A refused narration still passes here and carries its
    // own "ok": false in the returned object.
    EXPECT_TRUE(o.answered && o.reply.ok) << o.reply.json;
    // Text that is not JSON gives a discarded value instead of an exception.
    return json::parse(o.reply.json, nullptr, false);
  }

  std::vector<json> on_channel(std::uint64_t id) { return f_.on_channel(id); }

  // Waits (up to 10 s) until `ok()` holds.
  template <class F>
  static bool eventually(F ok) {
    // The 10 s are real time, whatever the device's speed, and the time spent inside `ok()` comes
    // on top.
    for (int i = 0; i < 2000; ++i) {
      if (ok()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return ok();
  }
  audio::PlayerStatus player() { return audio::player_status(narration().player); }

  template <class T>
  T in_db(std::function<common::Result<T, store::StoreError>(store::Connection&)> job) {
    auto db = run(store::acquire_account_store(*content_->store_cache, app().runtime, user_));
    auto v = store::db_call_blocking(db, job);
    EXPECT_TRUE(v.has_value());
    // After an error the test is already marked as failed and goes on with a default value, such
    // as 0 for a number.
    return v ? *v : T{};
  }
  void in_db_write(std::function<common::Result<void, store::StoreError>(store::Connection&)> job) {
    auto db = run(store::acquire_account_store(*content_->store_cache, app().runtime, user_));
    ASSERT_TRUE(store::db_call_blocking(db, job).has_value());
  }
  // The saved position of a handout, -1 for none.
  std::int64_t saved_position(const std::string& handout) {
    // max() over no rows is NULL, which becomes -1, so a stored position of 0 stays distinct from
    // none.
    return in_db<std::int64_t>([&](store::Connection& c) {
      return store::query_int64(
          c, "SELECT coalesce(max(position_ms), -1) FROM handout_audio_progress WHERE handout_id = '" + handout + "'");
    });
  }

  std::size_t requests_to(std::string_view path) { return fake_.requests_to(path).size(); }
  std::size_t narration_downloads() {
    std::size_t n = 0;
    // Counts requests, not finished downloads: refused and held ones are included.
    for (const auto& r : fake_.requests()) n += r.path().starts_with("/storage/v1/object/sign/telv-content-assets/audio/");
    return n;
  }

  AppFixture f_;
  sample::FakeBackend fake_;
  test_support::TempDir dir_{"telv-narration-load"};
  platform::MemoryKeychain keychain_;
  // Shared with the app's slot. A test may empty the slot, and TearDown can still clear the store
  // cache through this pointer.
  std::shared_ptr<const store::SlotContent> content_;
  std::string user_;
};

}  // namespace telv::app::testing
