/*
 * Checks how a session saved under the secret "session" is brought back at start-up. Each test
 * prepares the secret store and the fake service, runs account_restore_session on the fixture's
 * core, then compares the returned status with what is left in the store and in core_->state. The
 * outcomes covered run from nothing stored, through a refreshed or refused token, to a service
 * that doesn't answer. The last test runs the restore in the background, because it looks at the
 * status while the restore is still under way.
 */
#include "account/session_store.h"

#include "account_fixture.h"

#include <chrono>
#include <thread>

using namespace telv::account;
using namespace telv::account::test;
using telv::testing::reply;

namespace {

class SessionRestore : public AccountTest {
 protected:
  // The token is pasted into the JSON without escaping, so it must hold no quote or backslash. The
  // user carries an id and an email but no name.
  std::string stored_session(const std::string& refresh_token) {
    return R"({"user":{"id":"0b6f3f58-5a1c-4c55-9a6e-2f4f4c1d7e01","email":"learner@example.com"},"refresh_token":")" +
           refresh_token + R"("})";
  }
};

}  // namespace

TEST_F(SessionRestore, NothingStoredMakesNoRequest) {
  auto st = run(account_restore_session(*core_));
  EXPECT_EQ(account_status_json(st).dump(), R"({"user":null,"access":{"state":"signed_out","reason":null}})");
  EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(SessionRestore, UnreadableStoredTextIsDeletedWithoutARequest) {
  // The first text has no user, the second names refresh_token twice, and the third isn't JSON.
  const char* texts[] = {
      R"({"refresh_token":"rt"})",
      R"({"user":{"id":"u"},"refresh_token":"rt","refresh_token":"rt2"})",
      "not json",
  };
  for (const char* text : texts) {
    store("session", text);
    auto st = run(account_restore_session(*core_));
    EXPECT_EQ(account_status_json(st).dump(), R"({"user":null,"access":{"state":"signed_out","reason":null}})") << text;
    EXPECT_FALSE(stored("session").has_value()) << text;
  }
  EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(SessionRestore, ARefreshedSessionIsStoredWithItsNewToken) {
  auto tokens = fake_.issue_session({});
  // The stored user "u" differs from the service's user on purpose, so the id checked below shows
  // which one was taken. The extra key "other" must not make the text unreadable.
  store("session", R"({"user":{"id":"u"},"refresh_token":")" + tokens.refresh_token + R"(","other":1})");
  auto st = run(account_restore_session(*core_));
  ASSERT_TRUE(st.user.has_value());
  EXPECT_EQ(st.user->id, "0b6f3f58-5a1c-4c55-9a6e-2f4f4c1d7e01") << "the service's user wins";
  EXPECT_EQ(st.user->name, "Test Learner");
  EXPECT_EQ(access_state_json(st.access).dump(), R"({"state":"ready"})");
  const std::string now_stored = *stored("session");
  // The refresh replaces the refresh token, so the old one must be gone from the store and the one
  // now in memory must be there.
  EXPECT_EQ(now_stored.find(tokens.refresh_token), std::string::npos);
  EXPECT_NE(now_stored.find(core_->state.session->refresh_token), std::string::npos);
  EXPECT_EQ(now_stored.find(core_->state.session->access_token), std::string::npos) << "access tokens stay in memory";
  // A restore isn't a fresh sign-in, so it leaves no sign-in time behind.
  EXPECT_FALSE(core_->state.last_sign_in_ms.has_value());
}

TEST_F(SessionRestore, AnUnreachableServiceKeepsTheUserOffline) {
  store("session", stored_session("rt-kept"));
  fake_.script("/auth/v1/token", reply(503, ""), 1);
  auto st = run(account_restore_session(*core_));
  ASSERT_TRUE(st.user.has_value());
  EXPECT_EQ(st.user->email, "learner@example.com");
  EXPECT_EQ(access_state_json(st.access).dump(), R"({"state":"offline"})");
  // The session in memory is built from the stored text alone: it has a user and a refresh token,
  // but an empty access token and an expiry of 0.
  EXPECT_EQ(core_->state.session->access_token, "");
  EXPECT_EQ(core_->state.session->expires_at, 0);
  EXPECT_EQ(stored("session"), stored_session("rt-kept"));

  // With a newer floor stored the same restore shows the update screen.
  store("app-floor", "1.0");
  fake_.script("/auth/v1/token", reply(503, ""), 1);
  auto updated = run(account_restore_session(*core_));
  // The stored floor takes precedence over "offline", although the service failed in the same way.
  EXPECT_EQ(access_state_json(updated.access).dump(), R"({"state":"update_required","min_version":"1.0"})");
}

TEST_F(SessionRestore, ARefusedTokenSignsOutAndDeletesTheSecret) {
  store("session", stored_session("rt-revoked"));
  fake_.script("/auth/v1/token", reply(401, R"({"error":"invalid_grant"})"), 1);
  auto st = run(account_restore_session(*core_));
  EXPECT_EQ(account_status_json(st).dump(), R"({"user":null,"access":{"state":"signed_out","reason":"session"}})");
  EXPECT_FALSE(stored("session").has_value());
}

// While the restored session's access is still being checked, the status shows no user: a caller
// that saw a user beside a not-yet-known access would send a ready account to the gate.
TEST_F(SessionRestore, TheUserAppearsOnlyWithTheAccessChecked) {
  auto tokens = fake_.issue_session({});
  store("session", stored_session(tokens.refresh_token));
  auto config = reply(200, R"({"min_app_version":{"macos":"0.0.1"}})");
  config.delay = std::chrono::milliseconds(400);
  fake_.script("/v1/app-config", config, 1);
  // Spawned rather than passed to run(), which would hold this thread until the restore had ended.
  auto restoring = asio::co_spawn(runtime_.task_executor(), account_restore_session(*core_), asio::use_future);
  // The app-config request in the log shows that the restore has reached its access check. The
  // reply's 400 ms delay is the time left to take the snapshot.
  auto asked_config = [this] {
    for (const auto& r : fake_.requests()) {
      if (r.path() == "/v1/app-config") return true;
    }
    return false;
  };
  while (!asked_config()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const AccountStatus during = run(account_status_snapshot(*core_));
  EXPECT_FALSE(during.user.has_value()) << account_status_json(during).dump();
  const AccountStatus after = restoring.get();
  ASSERT_TRUE(after.user.has_value());
  EXPECT_EQ(access_state_json(after.access).dump(), R"({"state":"ready"})");
  EXPECT_TRUE(run(account_status_snapshot(*core_)).user.has_value());
}
