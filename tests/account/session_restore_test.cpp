#include "account/session_store.h"

#include "account_fixture.h"

using namespace telv::account;
using namespace telv::account::test;
using telv::testing::reply;

namespace {

class SessionRestore : public AccountTest {
 protected:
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
  store("session", R"({"user":{"id":"u"},"refresh_token":")" + tokens.refresh_token + R"(","other":1})");
  auto st = run(account_restore_session(*core_));
  ASSERT_TRUE(st.user.has_value());
  EXPECT_EQ(st.user->id, "0b6f3f58-5a1c-4c55-9a6e-2f4f4c1d7e01") << "the service's user wins";
  EXPECT_EQ(st.user->name, "Test Learner");
  EXPECT_EQ(access_state_json(st.access).dump(), R"({"state":"ready"})");
  const std::string now_stored = *stored("session");
  EXPECT_EQ(now_stored.find(tokens.refresh_token), std::string::npos);
  EXPECT_NE(now_stored.find(core_->state.session->refresh_token), std::string::npos);
  EXPECT_EQ(now_stored.find(core_->state.session->access_token), std::string::npos) << "access tokens stay in memory";
  EXPECT_FALSE(core_->state.last_sign_in_ms.has_value());
}

TEST_F(SessionRestore, AnUnreachableServiceKeepsTheUserOffline) {
  store("session", stored_session("rt-kept"));
  fake_.script("/auth/v1/token", reply(503, ""), 1);
  auto st = run(account_restore_session(*core_));
  ASSERT_TRUE(st.user.has_value());
  EXPECT_EQ(st.user->email, "learner@example.com");
  EXPECT_EQ(access_state_json(st.access).dump(), R"({"state":"offline"})");
  EXPECT_EQ(core_->state.session->access_token, "");
  EXPECT_EQ(core_->state.session->expires_at, 0);
  EXPECT_EQ(stored("session"), stored_session("rt-kept"));

  // With a newer floor stored the same restore shows the update screen.
  store("app-floor", "1.0");
  fake_.script("/auth/v1/token", reply(503, ""), 1);
  auto updated = run(account_restore_session(*core_));
  EXPECT_EQ(access_state_json(updated.access).dump(), R"({"state":"update_required","min_version":"1.0"})");
}

TEST_F(SessionRestore, ARefusedTokenSignsOutAndDeletesTheSecret) {
  store("session", stored_session("rt-revoked"));
  fake_.script("/auth/v1/token", reply(401, R"({"error":"invalid_grant"})"), 1);
  auto st = run(account_restore_session(*core_));
  EXPECT_EQ(account_status_json(st).dump(), R"({"user":null,"access":{"state":"signed_out","reason":"session"}})");
  EXPECT_FALSE(stored("session").has_value());
}
