// The engine's backend client against the fake over HTTPS: the request it sends, how replies of
// every shape become answers, and that hostile bodies neither hang nor poison the next request.
#include "sync/sync_fixture.h"

#include <chrono>

using namespace telv;
using namespace telv::sync;
using telv::testing::reply;
using telv::testing::ScriptedReply;

namespace {

// The tests compare answers as one line of text from outcome(): "ok" with the JSON value, "resync"
// with the new epoch, "http" with the status and any details, "unreadable" for a success whose
// body cannot be used, and "offline" when no full reply arrived.
class EngineClientTest : public test::EngineTest {};

TEST_F(EngineClientTest, APullIsOneAuthenticatedJsonPost) {
  fake_.script("/v1/premium-sync-pull", reply(200, R"({"rows":[],"cursor":0})"));
  ::testing::internal::CaptureStderr();
  const auto r = post("/v1/premium-sync-pull", Json{{"cursor", 0}, {"epoch", nullptr}});
  // The capture of stderr spans this failed reply as well as the good one, so the check that the
  // access token is never printed covers both paths.
  fake_.script("/v1/premium-sync-pull", reply(500, "<html>token?</html>", "text/html"));
  (void)post("/v1/premium-sync-pull");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(outcome(r), R"(ok {"rows":[],"cursor":0})");

  const auto sent = fake_.requests_to("/v1/premium-sync-pull");
  ASSERT_EQ(sent.size(), 2u);
  const auto& req = sent[0];
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.target, "/v1/premium-sync-pull");
  EXPECT_EQ(req.header("Authorization"), "Bearer " + tokens_.access_token);
  EXPECT_EQ(req.header("x-telv-app-version"), "0.1.7");
  EXPECT_EQ(req.header("x-telv-device"), "device-5c1e");
  EXPECT_EQ(req.header("content-type"), "application/json");
  EXPECT_EQ(req.header("User-Agent"), "TELV-Desktop/0.1.7");
  EXPECT_EQ(Json::parse(req.body), (Json{{"cursor", 0}, {"epoch", nullptr}}));
  EXPECT_EQ(err.find(tokens_.access_token), std::string::npos);

  // The request is also built without being sent, to check what the fake cannot show: the order of
  // the first four headers and the body limit. The token and device are passed in here, so they
  // need not match the session.
  const auto built = build_engine_request(*core_, client_, "/v1/premium-sync-pull", "tok", "dev", Json::object());
  ASSERT_TRUE(built);
  // More headers may follow, but at least four must exist before they are read by index.
  ASSERT_GE(built->headers.size(), 4u);
  EXPECT_EQ(built->url, fake_.origin() + "/v1/premium-sync-pull");
  EXPECT_EQ(built->headers[0].name, "Authorization");
  EXPECT_EQ(built->headers[1].name, "x-telv-app-version");
  EXPECT_EQ(built->headers[2].name, "x-telv-device");
  EXPECT_EQ(built->headers[3].name, "content-type");
  EXPECT_EQ(built->max_body, engine_max_body);
}

TEST_F(EngineClientTest, RepliesBecomeOneAnswerEach) {
  struct Case {
    int status;
    std::string body;
    std::string retry_after;  // empty: no header
    std::string want;
    // Last and with a default, so that only the rows with a body of another type have to name one.
    std::string type = "application/json";
  };
  // The largest 64-bit value, 18446744073709551615, also has twenty digits, so this one has a
  // valid form but does not fit and is dropped.
  const std::string twenty_nines(20, '9');
  // A 409 becomes a resync only with the code full_resync_required and a whole number as epoch:
  // 12.0 gives 12, while "12" in quotes or no epoch leaves a plain http 409. A Retry-After that
  // cannot be used is dropped without losing the status or the code. An empty success body counts
  // as null. The control character case is written as two literals because a 2 directly after the
  // hex escape would be read as part of it.
  const Case cases[] = {
      {409, R"({"error":"full_resync_required","epoch":12})", "", "resync 12"},
      {409, R"({"error":"full_resync_required","epoch":12.0})", "", "resync 12"},
      {409, R"({"error":"full_resync_required","epoch":"12"})", "", "http 409 code=full_resync_required"},
      {409, R"({"error":"full_resync_required"})", "", "http 409 code=full_resync_required"},
      {409, R"({"error":"conflict","epoch":12})", "", "http 409 code=conflict"},
      {503, R"({"error":"sync_paused"})", "120", "http 503 code=sync_paused retry=120"},
      {503, R"({"error":"sync_paused"})", "+120", "http 503 code=sync_paused retry=120"},
      {503, R"({"error":"sync_paused"})", "-5", "http 503 code=sync_paused"},
      {503, R"({"error":"sync_paused"})", "1.5", "http 503 code=sync_paused"},
      {503, R"({"error":"sync_paused"})", twenty_nines, "http 503 code=sync_paused"},
      {503, R"({"error":"sync_paused"})", "Wed, 21 Oct 2026 07:28:00 GMT", "http 503 code=sync_paused"},
      {503, R"({"error":"sync_paused"})", "1\x01" "2", "http 503 code=sync_paused"},
      {500, "<html><body>Internal error</body></html>", "", "http 500", "text/html"},
      {426, R"({"error":"update_required","min_version":"2.1.0"})", "", "http 426 code=update_required min=2.1.0"},
      {426, R"({"error":"update_required","min_version":210})", "", "http 426 code=update_required"},
      {401, R"({"error":"session_revoked"})", "", "http 401 code=session_revoked"},
      {401, "nope", "", "http 401", "text/plain"},
      {200, "", "", "ok null"},
      {204, "", "", "ok null"},
      {201, R"({"ok":true})", "", R"(ok {"ok":true})"},
      {200, "not json", "", "unreadable", "text/plain"},
  };
  for (const auto& c : cases) {
    ScriptedReply r = reply(c.status, c.body, c.type);
    if (!c.retry_after.empty()) r.headers.emplace_back("retry-after", c.retry_after);
    fake_.script("/v1/premium-sync-push", r, 1);
    EXPECT_EQ(outcome(post("/v1/premium-sync-push")), c.want) << c.status << " " << c.body << " " << c.retry_after;
  }
}

TEST_F(EngineClientTest, RetryAfterValues) {
  // Only decimal digits with at most one leading plus are accepted, and nothing is trimmed. The
  // largest 64-bit value passes and the next one gives no value instead of wrapping to 0. The
  // bytes c2 b9 are a superscript one in UTF-8, which is not a digit here.
  const struct {
    std::string value;
    std::optional<std::uint64_t> secs;
  } cases[] = {{"0", 0},           {"+0", 0},        {"18446744073709551615", UINT64_MAX},
               {"18446744073709551616", {}},          {"", {}},         {"+", {}},
               {"-", {}},          {"++1", {}},      {" 1", {}},       {"1\t", {}},
               {"\xc2\xb9", {}},   {"1\x7f", {}}};
  for (const auto& c : cases) EXPECT_EQ(parse_retry_after(c.value), c.secs) << c.value;
}

TEST_F(EngineClientTest, AnExpiringSessionIsRefreshedFirstOrNothingIsSent) {
  // The token expires within the refresh margin; the refresh itself cannot reach the service.
  sign_in_directly(30);
  auto s = settings();
  s.auth_base = "https://127.0.0.1:1";
  // A second core with its own settings takes over the signed-in state, so it holds the same
  // expiring token but has nowhere to refresh it. A refresh that cannot connect is reported as
  // offline, not as an ended session.
  auto unreachable = make_core(s);
  unreachable->state = core_->state;
  EXPECT_EQ(outcome(run(engine_post(*unreachable, client_, "/v1/premium-sync-pull", Json::object()))), "offline");

  // The service refuses the refresh: the session ended, and the backend never hears of it.
  fake_.revoke_all_sessions();
  fake_.clear_log();
  // This 401 comes from the client itself: the refused refresh ends the session before a pull
  // could be sent, as the empty request log shows.
  EXPECT_EQ(outcome(post("/v1/premium-sync-pull")), "http 401 code=session_ended");
  EXPECT_TRUE(fake_.requests_to("/v1/premium-sync-pull").empty());
  EXPECT_FALSE(core_->state.session.has_value());
}

TEST_F(EngineClientTest, ARequestThatOutlastsTheTimeOutIsOffline) {
  // A short limit keeps the test quick. The first reply runs into it in the middle of the body,
  // the second before anything has arrived, and both must look the same to the caller as having no
  // connection.
  const auto quick = engine_http_client(*core_, EngineLimits{.timeout = std::chrono::milliseconds(400)});
  ScriptedReply stalled = reply(200, "");
  stalled.pieces = {R"({"rows":[)"};
  stalled.stall = true;
  fake_.script("/v1/premium-sync-pull", stalled, 1);
  EXPECT_EQ(outcome(post_with(quick, "/v1/premium-sync-pull")), "offline");

  ScriptedReply late = reply(200, "{}");
  late.delay = std::chrono::milliseconds(5'000);
  fake_.script("/v1/premium-sync-pull", late, 1);
  EXPECT_EQ(outcome(post_with(quick, "/v1/premium-sync-pull")), "offline");

  // Nothing listens there at all.
  auto s = settings();
  s.api_base = "https://127.0.0.1:1";
  auto nowhere = make_core(s);
  // The session has to come along, so that the request gets as far as trying to connect.
  nowhere->state = core_->state;
  EXPECT_EQ(outcome(run(engine_post(*nowhere, client_, "/v1/premium-sync-pull", Json::object()))), "offline");
}

TEST_F(EngineClientTest, HostileBodiesAreNeverValuesAndTheNextRequestSucceeds) {
  const std::size_t deep = 100'000;
  // One flat object with 100,000 members, "k0" to "k99999". It comes to about 1.09 million bytes,
  // which is also more than the 1 MiB cap of this client.
  std::string wide = "{";
  for (int i = 0; i < 100'000; ++i) wide += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
  wide += "}";
  const std::size_t cap = 1 << 20;
  const auto capped = engine_http_client(*core_, EngineLimits{.max_body = cap});
  // The padding alone is as long as the cap, so the body must exceed it. Its code and epoch stand
  // at the front, where a reader that used the part already received would find them and answer
  // "resync 3".
  const std::string past_cap = R"({"error":"full_resync_required","epoch":3,"pad":")" + std::string(cap, 'x') + "\"}";

  struct Body {
    const char* name;
    std::string body;
    bool drop = false;
  };
  // Several bodies hold a code and an epoch that would mean a resync if they were believed. The
  // doubled keys must not be settled by picking one of the values. The dropped body is complete
  // JSON as text, so it is the broken transfer that rules it out.
  const Body bodies[] = {
      {"deep", std::string(deep, '[') + std::string(deep, ']')},
      {"deep member", R"({"error":"full_resync_required","epoch":)" + std::string(deep, '[') + std::string(deep, ']') + "}"},
      {"unclosed", std::string(deep, '[')},
      {"wide", wide},
      {"key twice", R"({"error":"sync_paused","error":"full_resync_required","epoch":4,"min_version":"1.0.0","epoch":5})"},
      {"past the cap", past_cap},
      {"dropped", R"({"error":"full_resync_required","epoch":6,"min_version":"9.9.9","rows":[]})", true},
  };
  // Each body is tried as a success and as two kinds of error. As a 200 it is unreadable; as a 409
  // or 503 only the status survives, without code, epoch or minimum version.
  for (const int status : {200, 409, 503}) {
    for (const auto& b : bodies) {
      ScriptedReply r = reply(status, b.body);
      r.drop = b.drop;
      fake_.script("/v1/premium-sync-pull", r, 1);
      const auto t0 = std::chrono::steady_clock::now();
      const std::string got = outcome(post_with(capped, "/v1/premium-sync-pull"));
      // Only a guard against a reader that hangs: generous enough for sanitizer builds.
      EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30)) << b.name;
      EXPECT_EQ(got, status == 200 ? "unreadable" : "http " + std::to_string(status)) << status << " " << b.name;
    }
  }
  // The same client is used once more, so anything left behind by the bodies above, such as unread
  // bytes on a kept connection, would show up here.
  fake_.script("/v1/premium-sync-pull", reply(200, R"({"rows":[]})"), 1);
  EXPECT_EQ(outcome(post_with(capped, "/v1/premium-sync-pull")), R"(ok {"rows":[]})");
}

}  // namespace
