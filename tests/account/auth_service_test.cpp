/*
 * Checks how the sign-in service is addressed and how its answers become results. The first two
 * tests call plain functions on literals, while the AuthService tests run refresh and logout
 * against the fake backend and then read its request log. A refresh has three kinds of failure:
 * the service refused, it answered with something unusable, or it could not be reached. Logout
 * reports nothing to its caller.
 */
#include "account/auth_service.h"

#include "account_fixture.h"

using namespace telv::account;
using namespace telv::account::test;
using telv::testing::reply;

namespace {
class AuthService : public AccountTest {};
}  // namespace

TEST(AuthEndpoint, TrailingSlashesOfTheBaseDoNotMatter) {
  // None, one or two trailing slashes must all give exactly one slash before "auth/v1".
  for (const char* base : {"https://auth.example", "https://auth.example/", "https://auth.example//"}) {
    EXPECT_EQ(auth_endpoint_url(base, "logout?scope=local"), "https://auth.example/auth/v1/logout?scope=local");
  }
}

TEST(TokenReply, ReadsTheFieldsInOrderOfNeed) {
  constexpr std::int64_t now = 1'700'000'000;
  const std::string user = R"("user":{"id":"u"})";
  struct Case {
    std::string body;
    std::optional<std::int64_t> expires_at;  // nothing: a failure
    const char* failure;
  };
  // An integer "expires_at" wins, so 5 stands although "expires_in" would give now + 3600. 1.7e9
  // is not written as an integer, so that row falls back to "expires_in" and gives 1'700'000'060.
  // A negative time is accepted as it stands, but 3600.0 and a number beyond the signed 64-bit
  // range count as no expiry. A missing "user" and a null one fail with different texts, and a
  // reply that is no object fails on the access token, the first field needed.
  const Case cases[] = {
      {R"({"access_token":"a","refresh_token":"r","expires_at":5,"expires_in":3600,)" + user + "}", 5, nullptr},
      {R"({"access_token":"a","refresh_token":"r","expires_in":3600,)" + user + "}", now + 3600, nullptr},
      {R"({"access_token":"a","refresh_token":"r","expires_at":1.7e9,"expires_in":60,)" + user + "}", now + 60, nullptr},
      {R"({"access_token":"a","refresh_token":"r","expires_at":-3,)" + user + "}", -3, nullptr},
      {R"({"access_token":"a","refresh_token":"r","expires_in":3600.0,)" + user + "}", std::nullopt, "no expiry"},
      {R"({"access_token":"a","refresh_token":"r","expires_at":18446744073709551615,)" + user + "}", std::nullopt,
       "no expiry"},
      {R"({"refresh_token":"r","expires_in":1,)" + user + "}", std::nullopt, "no access token"},
      {R"({"access_token":"a","expires_in":1,)" + user + "}", std::nullopt, "no refresh token"},
      {R"({"access_token":"a","refresh_token":"r","expires_in":1})", std::nullopt, "no user"},
      {R"({"access_token":"a","refresh_token":"r","expires_in":1,"user":null})", std::nullopt, "no user id"},
      {"[]", std::nullopt, "no access token"},
  };
  for (const auto& c : cases) {
    auto r = read_token_reply(Json::parse(c.body), now);
    if (c.expires_at) {
      ASSERT_TRUE(r.has_value()) << c.body;
      EXPECT_EQ(r->expires_at, *c.expires_at) << c.body;
    } else {
      ASSERT_FALSE(r.has_value()) << c.body;
      EXPECT_EQ(r.error().text(), std::string("sign-in failed: ") + c.failure) << c.body;
    }
  }
}

TEST_F(AuthService, RefusalsEndTheSessionOtherStatusesAreHttp) {
  struct Case {
    int status;
    const char* body;
    const char* text;
  };
  // Only 400, 401 and 403 mean that the refresh token was refused. Other failing statuses keep
  // their number, so a busy or broken service is not taken for a sign-out. A 200 whose body is not
  // JSON gets past the status check and fails on the first missing field.
  const Case cases[] = {
      {400, "{}", "the session ended"}, {401, "{}", "the session ended"}, {403, "{}", "the session ended"},
      {404, "{}", "http 404"},          {429, "{}", "http 429"},          {503, "", "http 503"},
      {200, "<html></html>", "sign-in failed: no access token"},
  };
  for (const auto& c : cases) {
    fake_.script("/auth/v1/token", reply(c.status, c.body, "application/json"), 1);
    auto r = run(session_refresh(*core_, "rt"));
    ASSERT_FALSE(r.has_value()) << c.status;
    EXPECT_EQ(r.error().text(), c.text) << c.status;
  }
  // The log holds only the refreshes from the loop, since the unreachable core below never talks
  // to the fake. The key and body must be the same whatever the answer was.
  for (const auto& logged : fake_.requests()) {
    EXPECT_EQ(logged.header("apikey"), fake_.auth_key());
    EXPECT_EQ(logged.header("content-type"), "application/json");
    EXPECT_EQ(logged.body, R"({"refresh_token":"rt"})");
  }

  AccountSettings s = settings();
  // Nothing is expected to listen on port 1 of the local host, so the connection itself fails and
  // there is no status to report.
  s.auth_base = "http://127.0.0.1:1";
  auto unreachable = make_core(s);
  auto offline = run(session_refresh(*unreachable, "rt"));
  ASSERT_FALSE(offline.has_value());
  EXPECT_EQ(offline.error().kind, AccountErrorKind::offline);
}

TEST_F(AuthService, LogoutSendsTheKeyAndBearerAndIgnoresFailures) {
  // The session is issued by the fake alone and core_ stays signed out: logout works from the
  // token it is given, not from the core's state.
  auto tokens = fake_.issue_session({});
  run(auth_logout(*core_, tokens.access_token));
  const auto logged = fake_.requests_to("/auth/v1/logout");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].target, "/auth/v1/logout?scope=local");
  EXPECT_EQ(logged[0].method, "POST");
  EXPECT_EQ(logged[0].header("apikey"), fake_.auth_key());
  EXPECT_EQ(logged[0].header("authorization"), "Bearer " + tokens.access_token);
  EXPECT_FALSE(fake_.access_token_valid(tokens.access_token));

  fake_.script("/auth/v1/logout", reply(500, ""));
  // Any exception from the coroutine would come out of run and fail the test, so returning is the
  // whole check.
  run(auth_logout(*core_, "whatever"));  // returns all the same
}
