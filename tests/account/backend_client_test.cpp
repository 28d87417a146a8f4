/*
 * Checks the authorized calls to the backend and the access state derived from them. A call first
 * needs a token from account_access_token, which refreshes a session close to its expiry, stores
 * the rotated tokens and drops the session when the service refuses. account_refresh_access turns
 * the outcome of that step, together with the stored minimum app version "app-floor", into the
 * state the user sees. The tests set the session's remaining lifetime to decide whether a refresh
 * happens, and count requests at the fake to prove what was sent or held back.
 */
#include "account/backend_client.h"

#include "account_fixture.h"

#include <asio/experimental/awaitable_operators.hpp>

#include <future>
#include <set>

using namespace telv::account;
using namespace telv::account::test;
using telv::testing::reply;
using telv::testing::ScriptedReply;

namespace {

class BackendClient : public AccountTest {};

}  // namespace

TEST_F(BackendClient, RequestsCarryTheProgramsHeadersInOrder) {
  AccountSettings s = settings();
  // The request is only built, never sent, so the address need not exist. Both trailing slashes
  // must go before the path is joined.
  s.api_base = "https://api.example//";
  auto core = make_core(s);
  const auto get = build_api_request(*core, "GET", "/v1/app-config", "tok", {{"x-telv-platform", "macos"}}, false,
                                     std::nullopt, std::string("dev-1"));
  EXPECT_EQ(get.url, "https://api.example/v1/app-config");
  std::vector<std::string> names;
  for (const auto& h : get.headers) names.push_back(h.name + "=" + h.value);
  EXPECT_EQ(names, (std::vector<std::string>{"Authorization=Bearer tok", "x-telv-app-version=0.1.7",
                                             "x-telv-platform=macos", "x-telv-device=dev-1"}));

  // With the stream flag set, the platform header passed in does not appear in the result and
  // "accept" does. "content-type" comes with the body, which the GET above lacks, and without a
  // device id there is no "x-telv-device".
  const auto stream = build_api_request(*core, "POST", "/v1/tutor", "tok", {{"x-telv-platform", "macos"}}, true,
                                        std::string("{}"), std::nullopt);
  names.clear();
  for (const auto& h : stream.headers) names.push_back(h.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Authorization", "x-telv-app-version", "accept", "content-type"}));
}

TEST_F(BackendClient, RepliesComeBackWithTheirStatusAndJsonOrNull) {
  auto tokens = sign_in_directly();
  device_id_ = "device-7";
  fake_.script("/v1/empty", reply(204, ""));
  fake_.script("/v1/html", reply(500, "<html>oops</html>", "text/html"));
  fake_.script("/v1/post", reply(200, R"({"ok":1})"));

  // A status is not an error at this level. An empty body and one that is not JSON both succeed
  // with a null body, so callers must look at the status themselves.
  auto empty = run(account_api_call(*core_, "/v1/empty", std::nullopt));
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->status, 204);
  EXPECT_TRUE(empty->body.is_null());

  auto html = run(account_api_call(*core_, "/v1/html", std::nullopt));
  ASSERT_TRUE(html.has_value());
  EXPECT_EQ(html->status, 500);
  EXPECT_TRUE(html->body.is_null());

  // An item that gives a key twice is no item: it reads as null, the rest of the reply stays.
  fake_.script("/v1/twice", reply(200, R"({"items":[{"id":"a","n":1,"n":2},{"id":"b","n":3}]})"));
  auto twice = run(account_api_call(*core_, "/v1/twice", std::nullopt));
  ASSERT_TRUE(twice.has_value());
  EXPECT_EQ(twice->body.dump(), R"({"items":[null,{"id":"b","n":3}]})");

  // Passing a body makes the call a POST, and the fake receives the JSON in compact form.
  auto posted = run(account_api_call(*core_, "/v1/post", Json::parse(R"({"a":[1,2]})")));
  ASSERT_TRUE(posted.has_value());
  EXPECT_EQ(posted->body["ok"], 1);
  const auto log = fake_.requests_to("/v1/post");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].body, R"({"a":[1,2]})");
  EXPECT_EQ(log[0].header("authorization"), "Bearer " + tokens.access_token);
  EXPECT_EQ(log[0].header("x-telv-app-version"), "0.1.7");
  EXPECT_EQ(log[0].header("x-telv-device"), "device-7");
  EXPECT_EQ(log[0].header("content-type"), "application/json");
  EXPECT_EQ(log[0].header("user-agent"), "TELV-Desktop/0.1.7");
}

TEST_F(BackendClient, ControlCharactersInHeadersFailAsOfflineWithNothingSent) {
  // The default lifetime of 3600 seconds keeps a refresh from replacing the bad token planted
  // below.
  sign_in_directly();
  struct Case {
    const char* what;
    std::optional<std::string> device;
    std::string token;
  };
  // An empty token means that the session's own is kept. The token row comes last because it
  // overwrites the session for any round after it, and it has no device id, so the token alone
  // causes the failure.
  const Case cases[] = {
      {"device id with CR LF", "dev\r\nx-evil: 1", ""},
      {"device id with LF", "dev\nx", ""},
      {"token with CR LF", std::nullopt, "tok\r\nx-evil: 1"},
  };
  for (const auto& c : cases) {
    device_id_ = c.device;
    if (!c.token.empty()) core_->state.session->access_token = c.token;
    auto r = run(account_api_call(*core_, "/v1/app-config", std::nullopt));
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error().kind, AccountErrorKind::offline) << c.what;
    // The text is the bare word, with no trace of the offending header value.
    EXPECT_EQ(r.error().text(), "offline");
  }
  // The check must come before any byte is sent: a line break let through would start a header of
  // its own.
  EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(BackendClient, WithoutASessionNothingIsSent) {
  auto r = run(account_api_call(*core_, "/v1/app-config", std::nullopt));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, AccountErrorKind::session_ended);
  EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(BackendClient, RefreshesOnlyWhenFewerThan91SecondsRemain) {
  struct Case {
    std::int64_t left;
    std::size_t refreshes;
  };
  // The clock is fixed, so the remaining time is exact: 91 seconds still count as enough and 90 do
  // not. A session that ran out 500 seconds ago is refreshed like one about to end.
  for (const Case c : {Case{91, 0}, Case{90, 1}, Case{0, 1}, Case{-500, 1}}) {
    // The count below is per round, so requests of earlier rounds must not add to it.
    fake_.clear_log();
    auto tokens = sign_in_directly(c.left);
    auto token = run(account_access_token(*core_));
    ASSERT_TRUE(token.has_value()) << c.left;
    EXPECT_EQ(fake_.count("POST", "/auth/v1/token?grant_type=refresh_token"), c.refreshes) << c.left;
    if (c.refreshes == 0) {
      EXPECT_EQ(*token, tokens.access_token);
    } else {
      EXPECT_NE(*token, tokens.access_token);
      EXPECT_EQ(*token, core_->state.session->access_token);
      // The rotated refresh token is what the stored session now holds.
      EXPECT_NE(stored("session")->find(core_->state.session->refresh_token), std::string::npos);
      // The old refresh token is dead once rotated. If the new one were not stored, the session
      // could not be restored from the secret store later.
      EXPECT_FALSE(fake_.refresh_token_valid(tokens.refresh_token));
    }
  }
}

TEST_F(BackendClient, ConcurrentCallersShareOneRefresh) {
  // 30 seconds is below the refresh limit, so every one of the ten callers finds a token that
  // needs replacing.
  sign_in_directly(30);
  std::vector<std::future<telv::common::Result<std::string, AccountError>>> calls;
  for (int i = 0; i < 10; ++i) {
    calls.push_back(asio::co_spawn(runtime_.task_executor(), account_access_token(*core_), asio::use_future));
  }
  std::set<std::string> tokens;
  // All calls are started before the first is waited for, which lets them overlap. A second
  // refresh with the already rotated token would risk a refusal, and a refusal ends the session
  // for everybody.
  for (auto& f : calls) {
    auto t = f.get();
    ASSERT_TRUE(t.has_value());
    tokens.insert(*t);
  }
  EXPECT_EQ(tokens.size(), 1u);
  const auto refreshes = fake_.requests_to("/auth/v1/token");
  ASSERT_EQ(refreshes.size(), 1u);
  EXPECT_EQ(refreshes[0].target, "/auth/v1/token?grant_type=refresh_token");
  EXPECT_EQ(refreshes[0].header("apikey"), fake_.auth_key());
  // The refresh identifies itself by the key and the refresh token in its body. The access token
  // is not sent.
  EXPECT_FALSE(refreshes[0].header("authorization").has_value());
}

TEST_F(BackendClient, ARefusedRefreshEndsTheSessionAndAnUnreachableOneKeepsIt) {
  auto tokens = sign_in_directly(10);
  // A marker rather than a real session: it shows whether the stored secret was touched, since
  // neither failure needs to read it.
  store("session", "stored");
  fake_.script("/auth/v1/token", reply(503, R"({"error":"down"})"), 1);
  auto down = run(account_access_token(*core_));
  ASSERT_FALSE(down.has_value());
  EXPECT_EQ(down.error().text(), "http 503");
  EXPECT_TRUE(core_->state.session.has_value());
  EXPECT_EQ(stored("session"), "stored");

  // The 503 was scripted for a single use, so the next refresh gets the fake's own answer, which
  // is now a refusal.
  fake_.revoke_all_sessions();
  auto refused = run(account_access_token(*core_));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, AccountErrorKind::session_ended);
  EXPECT_FALSE(core_->state.session.has_value());
  EXPECT_EQ(access_state_json(core_->state.access).dump(), R"({"state":"signed_out","reason":"session"})");
  // The secret is removed, not emptied: stored would give "" for an empty one.
  EXPECT_FALSE(stored("session").has_value());
}

TEST_F(BackendClient, RefreshAccessMapsTheTokenOutcome) {
  // Without a session the token step reports the session ended.
  auto none = run(account_refresh_access(*core_));
  EXPECT_EQ(access_state_json(none.access).dump(), R"({"state":"signed_out","reason":"session"})");

  // An unreachable service with a newer stored floor shows the update screen, not offline.
  sign_in_directly(10);
  // 9.0.0 is above the 0.1.7 in the settings, so the stored floor alone demands an update.
  store("app-floor", "9.0.0");
  const int port = fake_.port();
  AccountSettings s = settings();
  s.auth_base = "http://127.0.0.1:1";
  auto unreachable = make_core(s);
  // The second core gets a copy of the session and shares the secret store, so it sees the same
  // floor. What it does to its own state leaves core_ as it was.
  unreachable->state = core_->state;
  auto st = run(account_refresh_access(*unreachable));
  EXPECT_EQ(access_state_json(st.access).dump(), R"({"state":"update_required","min_version":"9.0.0"})");
  (void)port;

  // Ready fetches the floor: the fake's "0.1.0" replaces the stored one and lifts the demand.
  auto ready = run(account_refresh_access(*core_));
  EXPECT_EQ(access_state_json(ready.access).dump(), R"({"state":"ready"})");
  EXPECT_EQ(stored("app-floor"), "0.1.0");

  // The versions compare by their numbers: 0.2 is above 0.1.7 although it has fewer parts, and it
  // is reported as written.
  fake_.set_min_app_version("0.2");
  auto update = run(account_refresh_access(*core_));
  EXPECT_EQ(access_state_json(update.access).dump(), R"({"state":"update_required","min_version":"0.2"})");

  // A 2xx without the member clears the floor; a 500 keeps it.
  fake_.set_min_app_version(std::nullopt);
  run(account_refresh_access(*core_));
  // Clearing writes an empty text and keeps the secret, and an empty floor demands nothing.
  EXPECT_EQ(stored("app-floor"), "");
  store("app-floor", "0.3");
  fake_.script("/v1/app-config", reply(500, "{}"));
  auto kept = run(account_refresh_access(*core_));
  EXPECT_EQ(stored("app-floor"), "0.3");
  // The failed fetch falls back on the stored floor, and 0.3 is above 0.1.7.
  EXPECT_EQ(access_state_json(kept.access).dump(), R"({"state":"update_required","min_version":"0.3"})");
}

TEST_F(BackendClient, AnyOtherTokenErrorBecomesAnErrorCodeOfAtMost40Characters) {
  // Ten seconds left forces the refresh that meets the scripted reply without a user.
  sign_in_directly(10);
  fake_.script("/auth/v1/token", reply(200, R"({"access_token":"a","refresh_token":"r","expires_in":60})"));
  auto st = run(account_refresh_access(*core_));
  EXPECT_EQ(access_state_json(st.access).dump(), R"({"state":"error","code":"sign-in failed: no user"})");
  EXPECT_TRUE(core_->state.session.has_value()) << "only a refused refresh ends the session";

  // The cut falls after exactly 40 characters, in the middle of a word, with no mark to show it.
  EXPECT_EQ(access_error_code(AccountError::attempt_mismatch()), "the sign-in link didn't come from this a");
  const std::string accented = access_error_code(AccountError::config(std::string(40, 'x')));
  EXPECT_EQ(accented.size(), 40u);
  // The limit counts characters, not bytes: 6 for the prefix and 34 two-byte letters make 40
  // characters in 74 bytes. No letter may be cut in half.
  const std::string wide = access_error_code(AccountError::keys("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"));
  EXPECT_EQ(wide.size(), 6u + 34u * 2u) << "\"keys: \" and 34 two-byte characters";
}

TEST_F(BackendClient, CheckBeforeSyncOnlyLooksAtAnOfflineSignedInAccount) {
  for (auto access : {AccessState::ready(), AccessState::paused(), AccessState::signed_out()}) {
    // The session is about to expire, so any look at the token would send a refresh. The access is
    // set after signing in because sign_in_directly makes it ready.
    sign_in_directly(10);
    core_->state.access = access;
    auto st = run(account_check_before_sync(*core_));
    EXPECT_TRUE(access_state_eq(st.access, access));
  }
  // Must stand before the offline case, which does send requests.
  EXPECT_TRUE(fake_.requests().empty());

  sign_in_directly(10);
  core_->state.access = AccessState::offline();
  auto st = run(account_check_before_sync(*core_));
  EXPECT_EQ(st.access.kind, AccessKind::ready);
}

TEST_F(BackendClient, ReauthFreshnessWindow) {
  struct Case {
    std::int64_t ago_secs;
    bool fresh;
  };
  // The window is 600 seconds. A negative age is a sign-in time ahead of the clock: 59 seconds
  // ahead is tolerated as clock drift, while 61 is not, so a clock set back cannot keep a sign-in
  // fresh for long.
  for (const Case c : {Case{599, true}, Case{601, false}, Case{-59, true}, Case{-61, false}}) {
    core_->state.last_sign_in_ms = t0_ms - c.ago_secs * 1000;
    EXPECT_EQ(run(account_reauth_is_fresh(*core_, 600'000)), c.fresh) << c.ago_secs;
  }
  core_->state.last_sign_in_ms.reset();
  EXPECT_FALSE(run(account_reauth_is_fresh(*core_, 600'000)));
}

TEST_F(BackendClient, StreamRequestsReturnAtTheHeadersWhateverTheStatus) {
  auto tokens = sign_in_directly();
  ScriptedReply events = reply(200, "", "text/event-stream");
  // Sent as two pieces with a pause between them. Only the joined text is compared below, because
  // the reader need not receive the same pieces.
  events.pieces = {"event: delta\ndata: {\"t\":\"a\"}\n\n", "event: done\ndata: {}\n\n"};
  events.piece_gap = std::chrono::milliseconds(50);
  fake_.script("/v1/tutor/turn", events);
  fake_.script("/v1/refused", reply(429, R"({"error":"daily_limit_reached"})"));

  auto stream = run(api_stream_request(*core_, "/v1/tutor/turn", Json::parse(R"({"q":1})"), std::chrono::seconds(5)));
  ASSERT_TRUE(stream.has_value());
  EXPECT_EQ((*stream)->status(), 200);
  std::string body;
  // Each step has two layers: a failed result is a broken stream, and a result holding nothing is
  // its regular end.
  for (;;) {
    auto piece = (*stream)->next();
    ASSERT_TRUE(piece.has_value());
    if (!*piece) break;
    body += **piece;
  }
  EXPECT_EQ(body, "event: delta\ndata: {\"t\":\"a\"}\n\nevent: done\ndata: {}\n\n");
  const auto log = fake_.requests_to("/v1/tutor/turn");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].header("accept"), "text/event-stream");
  EXPECT_EQ(log[0].header("content-type"), "application/json");
  EXPECT_EQ(log[0].header("authorization"), "Bearer " + tokens.access_token);
  EXPECT_EQ(log[0].body, R"({"q":1})");

  // A refusal is still a stream: the caller gets the 429 and can read the reason from the body.
  auto refused = run(api_stream_request(*core_, "/v1/refused", Json::object(), std::chrono::seconds(5)));
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ((*refused)->status(), 429);

  core_->state.session.reset();
  auto none = run(api_stream_request(*core_, "/v1/tutor/turn", Json::object(), std::chrono::seconds(5)));
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().kind, AccountErrorKind::session_ended);
}
