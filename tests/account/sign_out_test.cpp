/*
 * Checks what sign-out ends and what it leaves in place. The tests sign in directly through the
 * fixture, call account_sign_out_session or the command around it, and read the fake service's log
 * for the logout request and the token it carried. The session secret, the waiting attempt and the
 * sign-in time must go, while the account's database and its key must stay. The last test keeps a
 * download open on another thread to see that sign-out ends running transfers without blocking its
 * own logout or later requests.
 */
#include "account/sign_out.h"

#include "account/account_commands.h"
#include "account/sign_in.h"
#include "account_fixture.h"
#include "store/store_cache.h"
#include "vault/temp_dir.h"

#include <thread>

using namespace telv::account;
using namespace telv::account::test;

namespace {
class SignOut : public AccountTest {};
}  // namespace

TEST_F(SignOut, LogsOutOnceAndForgetsEverything) {
  auto tokens = sign_in_directly();
  // The text isn't a readable session; only its removal is checked.
  store("session", "stored");
  core_->state.last_sign_in_ms = t0_ms;
  // The nonce "n" is the one used by the late callback at the end, which would match if the
  // attempt had survived.
  core_->state.pending = PendingSignIn{"v", "n", SignInProvider::google};
  // The account's database lives beside the secrets and must survive.
  const auto db = dir_.path() / "accounts" / tokens.user_id / "telv.db";
  telv::vault::test::write_raw(db, "database bytes");

  auto st = run(account_sign_out_session(*core_));
  EXPECT_EQ(account_status_json(st).dump(), R"({"user":null,"access":{"state":"signed_out","reason":"signed_out"}})");
  const auto logouts = fake_.requests_to("/auth/v1/logout");
  ASSERT_EQ(logouts.size(), 1u);
  EXPECT_EQ(logouts[0].header("apikey"), fake_.auth_key());
  EXPECT_EQ(logouts[0].header("authorization"), "Bearer " + tokens.access_token);
  EXPECT_FALSE(stored("session").has_value());
  EXPECT_FALSE(core_->state.pending.has_value());
  EXPECT_FALSE(core_->state.last_sign_in_ms.has_value());
  EXPECT_EQ(telv::vault::test::read_raw(db), "database bytes");
  EXPECT_FALSE(fake_.access_token_valid(tokens.access_token));

  // A callback of the dropped attempt finds nothing.
  auto late = run(handle_auth_callback(*core_, "telv://auth/callback?s=n&code=abc"));
  EXPECT_EQ(account_status_json(late), account_status_json(st));
}

TEST_F(SignOut, AnExpiringTokenIsRefreshedBeforeTheLogout) {
  // The short lifetime makes sign-out refresh first.
  auto tokens = sign_in_directly(60);
  run(account_sign_out_session(*core_));
  const auto log = fake_.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].target, "/auth/v1/token?grant_type=refresh_token");
  EXPECT_EQ(log[1].target, "/auth/v1/logout?scope=local");
  // The logout must use the token from the refresh just before it, not the expiring one.
  EXPECT_NE(log[1].header("authorization"), "Bearer " + tokens.access_token);
}

TEST_F(SignOut, WithoutASessionNoRequestIsMade) {
  // Starts from another reason, to show that sign-out replaces "session" with "signed_out" even
  // when there is nothing to end.
  core_->state.access = AccessState::signed_out("session");
  auto st = run(account_sign_out_session(*core_));
  EXPECT_EQ(account_status_json(st).dump(), R"({"user":null,"access":{"state":"signed_out","reason":"signed_out"}})");
  EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(SignOut, ARefusedRefreshSkipsTheLogoutAndStillSignsOut) {
  // Both steps are needed: the short lifetime forces a refresh, and the revocation makes the
  // service refuse it. No usable access token is left for a logout.
  sign_in_directly(10);
  fake_.revoke_all_sessions();
  auto st = run(account_sign_out_session(*core_));
  EXPECT_EQ(st.access.reason, "signed_out");
  EXPECT_TRUE(fake_.requests_to("/auth/v1/logout").empty());
}

TEST_F(SignOut, TheAccountsDatabaseAndItsKeyStay) {
  auto tokens = sign_in_directly();
  telv::store::StoreCache cache(dir_.path(), secrets_);
  auto db = run(telv::store::acquire_account_store(cache, runtime_, tokens.user_id));
  ASSERT_TRUE(db != nullptr);
  // The test's own handle is released, so it doesn't keep the store in use while sign-out clears
  // the cache.
  db.reset();
  AccountNeighbours n;
  // Holds the cache by reference, so the cache must outlive the command.
  n.forget_account_store = [&cache]() { return cache.clear(); };
  auto out = run(command_account_sign_out(core_, n));
  EXPECT_EQ(out.dump(), R"({"user":null,"access":{"state":"signed_out","reason":"signed_out"}})");
  EXPECT_FALSE(cache.entry.has_value());
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "accounts" / tokens.user_id / "telv.db"));
  EXPECT_TRUE(stored("db-key-" + tokens.user_id).has_value());
  EXPECT_FALSE(stored("session").has_value());
}

// A download of the ended session (a bundle has ten minutes) must not run on after sign-out:
// it ends as cancelled, and a request made afterwards is sent as usual.
TEST_F(SignOut, EndsTheTransfersOfTheSessionAndNotLaterOnes) {
  sign_in_directly();
  telv::testing::ScriptedReply held = telv::testing::reply(200, "", "application/octet-stream");
  // The reply sends one piece and then stalls, so the download stays open until something ends it.
  held.pieces = {"part of a bundle"};
  held.stall = true;
  fake_.script("/held.bin", held);
  std::optional<telv::common::HttpError> ended;
  // On its own thread because send() blocks. "ended" needs no lock, as it is read only after
  // join().
  std::thread download([&] {
    telv::common::HttpRequest r;
    r.url = fake_.origin() + "/held.bin";
    r.timeout = std::chrono::minutes(10);
    auto got = core_->http->send(r);
    // The abort can show up in two places: as body_error when the reply had begun, or as the error
    // of send() itself.
    ended = got ? got->body_error : std::optional<telv::common::HttpError>(got.error());
  });
  // Waits up to 1000 × 10 ms, ten seconds, for the request to arrive. Signing out earlier could
  // miss the download.
  for (int i = 0; i < 1000 && fake_.requests_to("/held.bin").empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(fake_.requests_to("/held.bin").size(), 1u);

  run(account_sign_out_session(*core_));
  download.join();
  EXPECT_EQ(ended, telv::common::HttpError::aborted);
  EXPECT_EQ(fake_.requests_to("/auth/v1/logout").size(), 1u) << "the logout itself went out";

  fake_.script("/after.json", telv::testing::reply(200, "{}"));
  telv::common::HttpRequest after;
  after.url = fake_.origin() + "/after.json";
  auto later = core_->http->send(after);
  ASSERT_TRUE(later.has_value());
  EXPECT_EQ(later->status, 200);
  fake_.stop();
}
