/*
 * Talks to the authentication service and turns its token replies into an AuthSession. Requests go
 * through auth_post, which reports only transport failures and bodies over the reader's limits;
 * the meaning of a status is decided in auth_token_grant, and a 2xx body is then checked field by
 * field in read_token_reply. The core's session is neither read nor changed here, so callers pass
 * the tokens in and store the result themselves.
 */
#include "account/auth_service.h"

#include "account/backend_client.h"
#include "common/json_reader.h"
#include "common/saturating.h"

namespace telv::account {
namespace {

struct AuthReply {
  std::uint16_t status;
  Json body;
};

// POSTs to the service with the client key; a transport failure is offline.
asio::awaitable<common::Result<AuthReply, AccountError>> auth_post(AccountCore& core, std::string_view endpoint,
                                                                  std::vector<common::HttpHeader> extra,
                                                                  std::optional<std::string> body) {
  common::HttpRequest r;
  r.method = "POST";
  r.url = auth_endpoint_url(core.settings.auth_base, endpoint);
  r.headers.push_back({"apikey", core.settings.auth_key});
  for (auto& h : extra) r.headers.push_back(std::move(h));
  r.body = std::move(body);
  const common::HttpClient& http = *core.http;
  // The lambda refers to r in this coroutine's frame, which stays alive because the coroutine
  // waits for the send to end.
  auto response = co_await core.runtime.spawn_blocking([&http, &r] { return http.send(r); });
  if (!response) co_return common::fail(AccountError::offline());
  AuthReply reply{response->status, Json()};
  // The body stays null when it is empty, broken off or not JSON. The status is still returned,
  // and a 2xx reply of that kind ends in read_token_reply as "no access token".
  if (!response->body_error && !response->body.empty()) {
    auto parsed = common::read_json<Json>(response->body);
    if (parsed) reply.body = std::move(*parsed);
    else if (parsed.error().over_limit) co_return common::fail(AccountError::json(std::move(parsed.error().message)));
  }
  co_return reply;
}

}  // namespace

std::string auth_endpoint_url(std::string_view auth_base, std::string_view endpoint) {
  return join_base(auth_base, "/auth/v1/") + std::string(endpoint);
}

common::Result<AuthSession, AccountError> read_token_reply(const Json& body, std::int64_t now) {
  auto failed = [](const char* what) { return common::fail(AccountError::sign_in_failed(what)); };
  const auto access = json_get_string(body, "access_token");
  if (!access) return failed("no access token");
  // A reply without a refresh token is refused, since the session could not be renewed once its
  // access token runs out.
  const auto refresh = json_get_string(body, "refresh_token");
  if (!refresh) return failed("no refresh token");
  // A whole-number expires_at wins. Otherwise expires_in is counted from now: with now 1000 and
  // expires_in 3600 the session expires at 4600. The saturating addition keeps a huge lifetime
  // from overflowing.
  std::optional<std::int64_t> expires_at;
  if (auto it = body.find("expires_at"); it != body.end()) expires_at = json_exact_i64(*it);
  if (!expires_at) {
    if (auto it = body.find("expires_in"); it != body.end()) {
      if (auto in = json_exact_i64(*it)) expires_at = common::sat_add(now, *in);
    }
  }
  if (!expires_at) return failed("no expiry");
  auto user_it = body.find("user");
  if (user_it == body.end()) return failed("no user");
  auto user = user_from_auth_user(*user_it);
  if (!user) return failed("no user id");
  return AuthSession{std::move(*user), *access, *refresh, *expires_at};
}

asio::awaitable<common::Result<AuthSession, AccountError>> auth_token_grant(AccountCore& core, std::string_view grant,
                                                                           const Json& body) {
  std::vector<common::HttpHeader> headers;
  headers.push_back({std::string("content-type"), std::string("application/json")});
  const std::string endpoint = "token?grant_type=" + std::string(grant);
  auto reply = co_await auth_post(core, endpoint, std::move(headers), body.dump());
  if (!reply) co_return common::fail(reply.error());
  if (reply->status < 200 || reply->status > 299) {
    // The distinction matters to account_access_token: session_ended makes it drop the session and
    // its stored secret, while a status such as 429 or 500 becomes an http error and leaves the
    // session in place for a later try.
    if (reply->status == 400 || reply->status == 401 || reply->status == 403) {
      co_return common::fail(AccountError::session_ended());
    }
    co_return common::fail(AccountError::http(reply->status));
  }
  // The clock is read after the reply is in, so expires_in counts from its arrival and not from
  // the sending.
  co_return read_token_reply(reply->body, core.clock.unix_now_secs());
}

asio::awaitable<common::Result<AuthSession, AccountError>> session_refresh(AccountCore& core,
                                                                          const std::string& refresh_token) {
  Json body = Json::object();
  body["refresh_token"] = refresh_token;
  co_return co_await auth_token_grant(core, "refresh_token", body);
}

asio::awaitable<void> auth_logout(AccountCore& core, const std::string& access_token) {
  std::vector<common::HttpHeader> headers;
  headers.push_back({std::string("Authorization"), "Bearer " + access_token});
  (void)co_await auth_post(core, "logout?scope=local", std::move(headers), std::nullopt);
}

}  // namespace telv::account
