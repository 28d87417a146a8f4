/*
 * Checks the commands the interface calls, by the exact JSON they answer and by what they ask of
 * the rest of the program. Account commands answer the user and the access state, and
 * re-authentication answers a plain boolean. The neighbours from recording write each request into
 * calls_, so a test can compare both the requests and their order. A null core stands for a secret
 * store that is not open.
 */
#include "account/account_commands.h"

#include "account_fixture.h"

using namespace telv::account;
using namespace telv::account::test;
using telv::testing::reply;

namespace {

class Commands : public AccountTest {
 protected:
  // Neighbours that write down what was asked of them, in order.
  AccountNeighbours recording() {
    AccountNeighbours n;
    n.stop_narration = [this]() -> asio::awaitable<void> {
      note("stop_narration");
      co_return;
    };
    n.flush_listening_time = [this]() -> asio::awaitable<void> {
      note("flush_listening_time");
      co_return;
    };
    n.spawn_sync_pass = [this](const AccountStatus& s) {
      // Noted only for a ready status, so a call with any other status leaves no entry.
      if (s.access.kind == AccessKind::ready) note("sync_pass");
    };
    n.forget_account_store = [this]() -> asio::awaitable<void> {
      // The entry tells whether the session was still in memory at that moment, which makes the
      // order inside sign-out visible to the test.
      note(core_->state.session ? "forget_store(signed in)" : "forget_store");
      co_return;
    };
    return n;
  }
  void note(std::string what) {
    // The neighbours may run on the runtime's threads, not on the test's.
    std::lock_guard l(calls_mu_);
    calls_.push_back(std::move(what));
  }
  std::mutex calls_mu_;
  std::vector<std::string> calls_;
};

}  // namespace

TEST_F(Commands, WhileTheSecretStoreIsClosedEveryCommandAnswersKeychainUnavailable) {
  const std::string closed = R"({"user":null,"access":{"state":"error","code":"keychain_unavailable"}})";
  const auto n = recording();
  EXPECT_EQ(run(command_account_status(nullptr)).dump(), closed);
  EXPECT_EQ(run(command_account_sign_in(nullptr, "google")).dump(), closed);
  EXPECT_EQ(run(command_account_cancel_sign_in(nullptr)).dump(), closed);
  EXPECT_EQ(run(command_account_retry(nullptr, n)).dump(), closed);
  EXPECT_EQ(run(command_account_sign_out(nullptr, n)).dump(), closed);
  // Re-authentication has no status to answer, so a closed store looks the same as a sign-in that
  // is not fresh.
  EXPECT_EQ(run(command_account_reauth(nullptr, "google")).dump(), "false");
  EXPECT_TRUE(calls_.empty()) << "narration keeps playing";
  EXPECT_TRUE(opened().empty());
}

TEST_F(Commands, StatusAndSignInAnswerTheStatus) {
  EXPECT_EQ(run(command_account_status(core_)).dump(), R"({"user":null,"access":{"state":"signed_out","reason":null}})");
  // The steps build on each other: the cancel below needs this pending sign-in, and "cancelled"
  // replaces the null reason of the start.
  EXPECT_EQ(run(command_account_sign_in(core_, "google")).dump(), R"({"user":null,"access":{"state":"signing_in"}})");
  EXPECT_EQ(run(command_account_reauth(core_, "google")).dump(), "false") << "no session to re-authenticate";
  EXPECT_EQ(run(command_account_cancel_sign_in(core_)).dump(),
            R"({"user":null,"access":{"state":"signed_out","reason":"cancelled"}})");
}

TEST_F(Commands, RetryRestoresOrRefreshesAndStopsNarrationUnlessReady) {
  // No user: the stored session is restored, and here the service is down.
  store("session", R"({"user":{"id":"u"},"refresh_token":"rt"})");
  fake_.script("/auth/v1/token", reply(503, ""), 1);
  auto offline = run(command_account_retry(core_, recording()));
  EXPECT_EQ(offline["access"]["state"], "offline");
  // Any state but ready stops narration first and then flushes the listening time.
  EXPECT_EQ(calls_, (std::vector<std::string>{"stop_narration", "flush_listening_time"}));

  // A user: the access is refreshed; ready leaves narration alone and starts a sync pass.
  calls_.clear();
  // The full lifetime means that no token refresh is needed, so the retry goes straight on to
  // ready.
  sign_in_directly();
  auto ready = run(command_account_retry(core_, recording()));
  EXPECT_EQ(ready["access"]["state"], "ready");
  EXPECT_EQ(calls_, (std::vector<std::string>{"sync_pass"}));
}

TEST_F(Commands, SignOutStopsNarrationFirstAndForgetsTheStoreLast) {
  sign_in_directly();
  auto out = run(command_account_sign_out(core_, recording()));
  EXPECT_EQ(out.dump(), R"({"user":null,"access":{"state":"signed_out","reason":"signed_out"}})");
  // The plain "forget_store" proves that the session was already gone from memory when the
  // account's store was forgotten.
  EXPECT_EQ(calls_, (std::vector<std::string>{"stop_narration", "flush_listening_time", "forget_store"}));
  EXPECT_EQ(fake_.requests_to("/auth/v1/logout").size(), 1u);
}
