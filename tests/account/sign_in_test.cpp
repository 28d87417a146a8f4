#include "account/sign_in.h"

#include "account/session_store.h"
#include "account_fixture.h"
#include "common/encoding.h"
#include "support/test_browser.h"

using namespace telv::account;
using namespace telv::account::test;
using telv::testing::reply;

namespace {

class SignIn : public AccountTest {
 protected:
  // Starts a sign-in and returns the URL the browser was given.
  std::string start(const char* provider = "google") {
    // Counted first so that the check below sees exactly one new URL, even when a test starts
    // several attempts.
    const auto before = opened().size();
    auto st = run(account_sign_in(*core_, provider));
    EXPECT_EQ(st.access.kind, AccessKind::signing_in);
    EXPECT_EQ(opened().size(), before + 1);
    return opened().back();
  }
  // What the browser ends at for an authorize URL: the link handed to the program.
  std::string browse(const std::string& url) {
    // Follows the redirects as a browser would. When no link comes out, the expectation fails and
    // an empty string is returned, so the test goes on to its next check instead of reading an
    // empty optional.
    auto link = telv::testing::follow_to_deep_link(*core_->http, url);
    EXPECT_TRUE(link.has_value());
    return link.value_or("");
  }
  // Needs a waiting attempt: once a callback or a cancel has ended it, pending is empty and must
  // not be dereferenced.
  std::string nonce() { return core_->state.pending->nonce; }
  Json status(AccountStatus s) { return account_status_json(s); }
};

}  // namespace

TEST_F(SignIn, AuthorizeUrlCarriesTheChallengeInOrder) {
  const std::string url = start("google");
  // Copied, because the second start() below puts another attempt in its place.
  const PendingSignIn attempt = *core_->state.pending;
  // 43 characters is the shortest verifier that PKCE permits.
  EXPECT_EQ(attempt.verifier.size(), 43u);
  EXPECT_EQ(attempt.nonce.size(), 22u);
  auto parsed = telv::common::parse_url(url);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(fake_.origin() + parsed->path, fake_.origin() + "/auth/v1/authorize");
  // Decoded into pairs and compared as a whole, so a missing, additional or reordered parameter
  // fails just as a wrong value does.
  const auto pairs = telv::common::form_urldecode(*parsed->query);
  const telv::common::FormPairs expected = {
      {"provider", "google"},
      {"redirect_to", fake_.sign_in_page() + "?s=" + attempt.nonce},
      {"code_challenge", telv::common::base64url_encode(telv::common::sha256(telv::common::as_bytes(attempt.verifier)))},
      {"code_challenge_method", "s256"},
      {"prompt", "select_account"},
  };
  EXPECT_EQ(pairs, expected);
  // The redirect is form-encoded with upper-case escapes.
  EXPECT_NE(url.find("redirect_to=http%3A%2F%2F127.0.0.1%3A"), std::string::npos) << url;
  // The redirect's own "?s=" must appear as %3Fs%3D. Unescaped, its query would be mixed up with
  // the query of the authorize URL.
  EXPECT_NE(url.find("%2Fauth%2Fdesktop%3Fs%3D"), std::string::npos) << url;

  const std::string apple = start("apple");
  // The account prompt is sent for Google and left out for Apple.
  EXPECT_EQ(apple.find("prompt="), std::string::npos);
  EXPECT_NE(apple.find("provider=apple&"), std::string::npos);
}

TEST_F(SignIn, UnknownProvidersOpenNothing) {
  // Provider names must match exactly: a capital letter or a leading space is enough to be
  // refused, and so is the empty name.
  for (const char* p : {"Apple", "Google", " apple", "github", ""}) {
    auto st = run(account_sign_in(*core_, p));
    EXPECT_EQ(status(st).dump(), R"({"user":null,"access":{"state":"signed_out","reason":null}})") << p;
    EXPECT_FALSE(run(account_reauth(*core_, p))) << p;
  }
  EXPECT_TRUE(opened().empty());
  EXPECT_FALSE(core_->state.pending.has_value());
}

TEST_F(SignIn, TheBrowserRoundTripSignsIn) {
  const std::string link = browse(start("google"));
  EXPECT_TRUE(link.starts_with("telv://auth/callback?s=" + nonce() + "&code=")) << link;
  // Kept now, since the callback clears pending and the verifier is needed to check the request
  // body.
  const std::string verifier = core_->state.pending->verifier;
  auto st = run(handle_auth_callback(*core_, link));
  EXPECT_EQ(status(st).dump(), R"({"user":{"id":"0b6f3f58-5a1c-4c55-9a6e-2f4f4c1d7e01","email":"learner@example.com",)"
                               R"("name":"Test Learner","provider":"google"},"access":{"state":"ready"}})");
  const auto grants = fake_.requests_to("/auth/v1/token");
  ASSERT_EQ(grants.size(), 1u);
  EXPECT_EQ(grants[0].target, "/auth/v1/token?grant_type=pkce");
  EXPECT_EQ(grants[0].header("apikey"), fake_.auth_key());
  // The exchange sends the verifier itself, which the service can hash and compare with the
  // challenge from the authorize URL.
  EXPECT_EQ(Json::parse(grants[0].body)["code_verifier"], verifier);
  EXPECT_TRUE(stored("session").has_value());
  // The test clock hasn't moved, so the sign-in time is exactly its starting value.
  EXPECT_EQ(core_->state.last_sign_in_ms, t0_ms);
  EXPECT_TRUE(run(account_reauth_is_fresh(*core_, 600'000)));

  // The same link again finds no attempt and changes nothing.
  fake_.clear_log();
  auto again = run(handle_auth_callback(*core_, link));
  // The whole status is compared: a repeated link neither signs the user out nor sets a failure
  // reason.
  EXPECT_EQ(status(again), status(st));
  EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(SignIn, CallbacksOfTheAttemptEndItAndOthersLeaveItWaiting) {
  // One link and its expected outcome. The link is built by a function because the nonce is known
  // only after start() has run for that case; the lambdas capture nothing, so they convert to
  // plain function pointers.
  struct Case {
    const char* what;
    std::string (*link)(const std::string& nonce);
    const char* reason;  // none: the attempt is still waiting
    bool exchanged;
  };
  // A link counts as this attempt's only with the right host and path and the nonce in its first
  // "s": "s=x&s=<nonce>" is read as "x" and ignored. After that the rest decides. An error
  // parameter of either value tried gives "cancelled". A missing, empty or 513-byte code gives
  // "oauth" without a request, while a 512-byte code is still sent and gives "oauth" because the
  // service refuses it.
  const Case cases[] = {
      {"wrong s", [](const std::string&) { return std::string("telv://auth/callback?s=other&code=abc"); }, nullptr, false},
      {"missing s", [](const std::string&) { return std::string("telv://auth/callback?code=abc"); }, nullptr, false},
      {"second s ignored", [](const std::string& n) { return "telv://auth/callback?s=x&s=" + n + "&code=abc"; }, nullptr,
       false},
      {"other path", [](const std::string& n) { return "telv://auth/other?s=" + n + "&code=abc"; }, nullptr, false},
      {"other host", [](const std::string& n) { return "telv://login/callback?s=" + n + "&code=abc"; }, nullptr, false},
      {"not a URL", [](const std::string&) { return std::string("telv auth callback"); }, nullptr, false},
      {"empty code", [](const std::string& n) { return "telv://auth/callback?s=" + n + "&code="; }, "oauth", false},
      {"no code", [](const std::string& n) { return "telv://auth/callback?s=" + n; }, "oauth", false},
      {"513-byte code", [](const std::string& n) { return "telv://auth/callback?s=" + n + "&code=" + std::string(513, 'c'); },
       "oauth", false},
      {"512-byte code", [](const std::string& n) { return "telv://auth/callback?s=" + n + "&code=" + std::string(512, 'c'); },
       "oauth", true},
      {"denied", [](const std::string& n) { return "telv://auth/callback?s=" + n + "&error=access_denied"; }, "cancelled",
       false},
      {"denied with text",
       [](const std::string& n) { return "telv://auth/callback?error_description=No+thanks&s=" + n + "&error=x"; },
       "cancelled", false},
  };
  for (const auto& c : cases) {
    // A new attempt for each case, replacing one that the previous case left waiting. The log is
    // cleared after it, so the token requests counted below belong to this callback alone.
    start();
    fake_.clear_log();
    auto st = run(handle_auth_callback(*core_, c.link(nonce())));
    if (c.reason == nullptr) {
      EXPECT_EQ(status(st).dump(), R"({"user":null,"access":{"state":"signing_in"}})") << c.what;
      EXPECT_TRUE(core_->state.pending.has_value()) << c.what;
    } else {
      EXPECT_EQ(status(st).dump(), std::string(R"({"user":null,"access":{"state":"signed_out","reason":")") + c.reason + "\"}}")
          << c.what;
      EXPECT_FALSE(core_->state.pending.has_value()) << c.what;
    }
    // Tells the two ways to "oauth" apart: a code rejected before the exchange makes no token
    // request, a code refused by the service makes one.
    EXPECT_EQ(fake_.requests_to("/auth/v1/token").size(), c.exchanged ? 1u : 0u) << c.what;
  }

  // A hostile link while the browser is still open does not spoil the sign-in that follows.
  const std::string link = browse(start());
  (void)run(handle_auth_callback(*core_, "telv://auth/callback?s=forged&error=access_denied"));
  auto st = run(handle_auth_callback(*core_, link));
  EXPECT_EQ(st.access.kind, AccessKind::ready);
}

TEST_F(SignIn, ParametersInTheFragmentWork) {
  // The service now puts the parameters after "#" instead of "?", and the callback must read them
  // from there as well.
  fake_.set_callback_in_fragment(true);
  const std::string link = browse(start());
  EXPECT_TRUE(link.starts_with("telv://auth/callback#s=")) << link;
  auto st = run(handle_auth_callback(*core_, link));
  EXPECT_EQ(st.access.kind, AccessKind::ready);
}

TEST_F(SignIn, ADenialAtTheServiceIsACancel) {
  // Here the denial comes through the real redirect chain, not from a link written by hand as in
  // the cases above.
  fake_.deny_next_sign_in("access_denied", "The user cancelled");
  const std::string link = browse(start());
  auto st = run(handle_auth_callback(*core_, link));
  EXPECT_EQ(status(st).dump(), R"({"user":null,"access":{"state":"signed_out","reason":"cancelled"}})");
}

TEST_F(SignIn, AnUnreachableTokenEndpointIsStart) {
  const std::string link = browse(start());
  AccountSettings s = settings();
  // Nothing is expected to listen on port 1, so the token request fails without any reply.
  s.auth_base = "http://127.0.0.1:1";
  auto elsewhere = make_core(s);
  // The second core gets a copy of the attempt, so the link's nonce matches there too. The first
  // core keeps its own copy for the second half of the test.
  elsewhere->state.pending = core_->state.pending;
  auto st = run(handle_auth_callback(*elsewhere, link));
  EXPECT_EQ(status(st).dump(), R"({"user":null,"access":{"state":"signed_out","reason":"start"}})");

  // A refused exchange is "oauth", and a wrong verifier is refused.
  core_->state.pending->verifier = std::string(43, 'A');
  auto refused = run(handle_auth_callback(*core_, link));
  EXPECT_EQ(status(refused).dump(), R"({"user":null,"access":{"state":"signed_out","reason":"oauth"}})");
  EXPECT_FALSE(stored("session").has_value());
}

TEST_F(SignIn, OnlyTheLatestAttemptsNonceIsAccepted) {
  const std::string first = browse(start());
  // Starting again overwrites pending, so only the second nonce is known from here on.
  const std::string second = browse(start());
  auto st = run(handle_auth_callback(*core_, first));
  EXPECT_EQ(status(st).dump(), R"({"user":null,"access":{"state":"signing_in"}})");
  EXPECT_TRUE(core_->state.pending.has_value()) << "the first attempt's link leaves the second waiting";
  EXPECT_TRUE(fake_.requests_to("/auth/v1/token").empty());
  EXPECT_EQ(run(handle_auth_callback(*core_, second)).access.kind, AccessKind::ready);
}

TEST_F(SignIn, CancelDropsTheAttempt) {
  start();
  auto st = run(account_cancel_sign_in(*core_));
  EXPECT_EQ(status(st).dump(), R"({"user":null,"access":{"state":"signed_out","reason":"cancelled"}})");
  EXPECT_FALSE(core_->state.pending.has_value());

  sign_in_directly();
  // Planted by hand to have a session and a waiting attempt at the same time. Cancelling must then
  // drop the attempt and leave the signed-in user's access at ready, not turn it into
  // "signed_out".
  core_->state.pending = PendingSignIn{"v", "n", SignInProvider::google};
  auto ready = run(account_cancel_sign_in(*core_));
  EXPECT_EQ(ready.access.kind, AccessKind::ready);
  EXPECT_FALSE(core_->state.pending.has_value());
}

// No callback can come when the browser never opened: the waiting screen must learn that the
// sign-in ended, and a late callback of that attempt is no longer accepted.
TEST_F(SignIn, BrowserFailureEndsTheSignIn) {
  // The fixture still records the URL when opening fails, which is why one opened URL is expected
  // below.
  open_result_ = false;
  auto st = run(account_sign_in(*core_, "apple"));
  EXPECT_EQ(status(st).dump(), R"({"user":null,"access":{"state":"signed_out","reason":"start"}})");
  EXPECT_FALSE(core_->state.pending.has_value());
  EXPECT_EQ(opened().size(), 1u);

  open_result_ = true;
  const std::string link = browse(start("google"));
  auto done = run(handle_auth_callback(*core_, link));
  EXPECT_EQ(done.access.kind, AccessKind::ready) << "the next attempt signs in as usual";
}

TEST_F(SignIn, ReauthenticationOfTheSameUserRefreshesTheSignInTime) {
  EXPECT_FALSE(run(account_reauth(*core_, "google"))) << "no session, no re-authentication";
  auto original = sign_in_directly();
  // Moves the clock so that the new sign-in time, t0_ms + 1'000'000, can't be mistaken for the
  // first one.
  clock_.advance(1'000'000);
  ASSERT_TRUE(run(account_reauth(*core_, "google")));
  EXPECT_EQ(core_->state.access.kind, AccessKind::ready) << "re-authentication leaves the access state";
  // The URL comes from opened() because account_reauth returns only whether the browser step was
  // started.
  auto st = run(handle_auth_callback(*core_, browse(opened().back())));
  EXPECT_EQ(st.access.kind, AccessKind::ready);
  EXPECT_EQ(core_->state.last_sign_in_ms, t0_ms + 1'000'000);
  // The same user came back, so the new tokens replace the old ones, and no logout is sent for the
  // replaced session.
  EXPECT_NE(core_->state.session->access_token, original.access_token);
  EXPECT_TRUE(fake_.requests_to("/auth/v1/logout").empty());
}

TEST_F(SignIn, ReauthenticationAsAnotherUserLogsTheNewTokensOut) {
  auto original = sign_in_directly();
  // Set 5'000 before the clock's present time, so that a re-authentication which wrongly renewed
  // it would show.
  core_->state.last_sign_in_ms = t0_ms - 5'000;
  ASSERT_TRUE(run(account_reauth(*core_, "google")));
  // Changed after the first sign-in, so the browser comes back with a different user than the one
  // in the session.
  fake_.set_account({"other-user", "other@example.com", "Other"});
  auto st = run(handle_auth_callback(*core_, browse(opened().back())));
  EXPECT_EQ(st.user->id, "0b6f3f58-5a1c-4c55-9a6e-2f4f4c1d7e01");
  EXPECT_EQ(core_->state.session->access_token, original.access_token);
  EXPECT_EQ(core_->state.last_sign_in_ms, t0_ms - 5'000);
  const auto logouts = fake_.requests_to("/auth/v1/logout");
  ASSERT_EQ(logouts.size(), 1u);
  // The logout must carry the new user's token. Sent with the original one, it would end the
  // session that is meant to stay.
  EXPECT_NE(logouts[0].header("authorization"), "Bearer " + original.access_token);

  // A failed re-authentication changes nothing either.
  ASSERT_TRUE(run(account_reauth(*core_, "google")));
  auto denied = run(handle_auth_callback(*core_, "telv://auth/callback?s=" + nonce() + "&error=x"));
  EXPECT_EQ(denied.access.kind, AccessKind::ready);
}
