/*
 * Sends authorized requests to the backend and reads its replies into values and account states. A
 * call first gets a token from account_access_token, which refreshes the session when it is close
 * to expiry, then the device id, and then builds and sends the request. The session in core.state
 * is shared and is touched only under core.mutex; the network calls to the backend itself run
 * without that lock. A refusal status is not an error here: it comes back in the BackendReply, for
 * backend_error_text or access_state_for_reply to interpret.
 */
#include "account/backend_client.h"

#include "account/auth_service.h"
#include "account/session_store.h"
#include "common/json_reader.h"
#include "common/saturating.h"

#include <cmath>
#include <limits>

namespace telv::account {
namespace {

// Whole seconds before expiry below which a token is refreshed before use.
constexpr std::int64_t refresh_margin_secs = 91;

// A body that is not JSON reads as null; one past the reader's nesting or width limits is a
// failed reply, never a value handed on. An object that gives a key twice reads as null (a
// reply's item of that kind is skipped; a whole reply of it is a reply of the wrong shape).
common::Result<BackendReply, AccountError> reply_from(const common::HttpResponse& r) {
  BackendReply reply;
  reply.status = r.status;
  // A body that broke off is not parsed, but its status is kept, so a 401 with an unreadable body
  // still leads to signed_out in access_state_for_reply.
  if (!r.body_error && !r.body.empty()) {
    common::JsonLimits limits;
    limits.void_duplicate_objects = true;
    auto body = common::read_json<Json>(r.body, limits);
    if (body) reply.body = std::move(*body);
    else if (body.error().over_limit) return common::fail(AccountError::json(std::move(body.error().message)));
  }
  return reply;
}

asio::awaitable<common::Result<BackendReply, AccountError>> send(AccountCore& core, common::HttpRequest request) {
  const common::HttpClient& http = *core.http;
  // The blocking send runs off the coroutine's thread. It refers to request, which this frame owns
  // until the wait is over.
  auto response = co_await core.runtime.spawn_blocking([&http, &request] { return http.send(request); });
  // Whatever failed before the headers (name, connection, TLS, time-out, a refused header or
  // URL) is offline; the cause is not kept, so no header value can leak into an error text.
  if (!response) co_return common::fail(AccountError::offline());
  co_return reply_from(*response);
}

}  // namespace

// Drops all trailing slashes of the base but adds none, so the path must bring its own: "base//"
// and "/v1/app-config" give "base/v1/app-config".
std::string join_base(std::string_view base, std::string_view path) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  std::string url(base);
  url.append(path);
  return url;
}

common::HttpRequest build_api_request(const AccountCore& core, std::string_view method, std::string_view path,
                                      const std::string& access_token, const ExtraHeaders& extra, bool stream,
                                      const std::optional<std::string>& body,
                                      const std::optional<std::string>& device_id) {
  common::HttpRequest r;
  r.method = std::string(method);
  r.url = join_base(core.settings.api_base, path);
  r.headers.push_back({"Authorization", "Bearer " + access_token});
  r.headers.push_back({"x-telv-app-version", core.settings.app_version});
  // Extra headers are sent with GET only; for another method they are left out without an error.
  if (method == "GET") {
    for (const auto& [name, value] : extra) r.headers.push_back({name, value});
  }
  if (stream) r.headers.push_back({"accept", "text/event-stream"});
  if (body) {
    r.headers.push_back({"content-type", "application/json"});
    r.body = *body;
  }
  if (device_id) r.headers.push_back({"x-telv-device", *device_id});
  return r;
}

asio::awaitable<common::Result<std::string, AccountError>> account_access_token(AccountCore& core) {
  // The lock is held through the whole refresh. Callers that arrive meanwhile wait and then find
  // the new token, instead of sending the same refresh token a second time.
  auto lock = co_await core.mutex.lock();
  if (!core.state.session) co_return common::fail(AccountError::session_ended());
  const std::int64_t now = core.clock.unix_now_secs();
  // With expires_at 1000, a call at 909 has 91 seconds left and uses the token as it is; at 910
  // only 90 are left and it refreshes. The saturating subtraction keeps an extreme expiry from
  // overflowing.
  if (common::sat_sub(core.state.session->expires_at, now) >= refresh_margin_secs) {
    co_return core.state.session->access_token;
  }
  const std::string refresh_token = core.state.session->refresh_token;
  auto refreshed = co_await session_refresh(core, refresh_token);
  if (refreshed) {
    // Persisting comes before the move below, because fresh refers to the value that is moved
    // away. A failed write is ignored: the new session still serves this process.
    const vault::SecretStore& secrets = *core.secrets;
    const AuthSession& fresh = *refreshed;
    (void)co_await core.runtime.spawn_blocking([&secrets, &fresh] { return persist_session(secrets, fresh); });
    core.state.session = std::move(*refreshed);
    co_return core.state.session->access_token;
  }
  // Only a refusal by the service signs the user out, in memory first and then in the secret
  // store. Being offline or a server error keeps the session, so a later call can try the refresh
  // again.
  if (refreshed.error().kind == AccountErrorKind::session_ended) {
    core.state.session.reset();
    core.state.access = AccessState::signed_out("session");
    co_await delete_session_secret(core);
  }
  co_return common::fail(refreshed.error());
}

asio::awaitable<std::optional<std::string>> account_device_id(AccountCore& core) {
  std::optional<std::string> user_id;
  {
    // The lock covers just the copy of the user id; the device id source is called after its
    // release.
    auto lock = co_await core.mutex.lock();
    if (core.state.session) user_id = core.state.session->user.id;
  }
  if (!user_id || !core.device_id) co_return std::nullopt;
  co_return core.device_id(*user_id);
}

asio::awaitable<common::Result<BackendReply, AccountError>> api_post_json(
    AccountCore& core, std::string_view path, const std::string& access_token, const Json& body,
    const std::optional<std::string>& device_id, std::optional<std::chrono::milliseconds> timeout,
    std::optional<std::size_t> max_body) {
  common::HttpRequest r = build_api_request(core, "POST", path, access_token, {}, false, body.dump(), device_id);
  r.timeout = timeout;
  if (max_body) r.max_body = *max_body;
  co_return co_await send(core, std::move(r));
}

asio::awaitable<common::Result<BackendReply, AccountError>> api_get_json(AccountCore& core, std::string_view path,
                                                                         const std::string& access_token,
                                                                         const ExtraHeaders& extra,
                                                                         const std::optional<std::string>& device_id) {
  co_return co_await send(core, build_api_request(core, "GET", path, access_token, extra, false, std::nullopt, device_id));
}

asio::awaitable<common::Result<std::shared_ptr<common::HttpStream>, AccountError>> api_stream_request(
    AccountCore& core, std::string_view path, const Json& body, std::chrono::milliseconds timeout,
    StreamStarted started) {
  auto token = co_await account_access_token(core);
  if (!token) co_return common::fail(token.error());
  // account_device_id takes core.mutex itself, so it must follow account_access_token, which has
  // released the lock by the time it returns.
  const auto device = co_await account_device_id(core);
  common::HttpRequest r = build_api_request(core, "POST", path, *token, {}, true, body.dump(), device);
  r.timeout = timeout;
  auto starting = core.http->start_stream(r);
  if (!starting) co_return common::fail(AccountError::offline());
  std::shared_ptr<common::HttpStream> stream = std::move(*starting);
  // The callback gets the stream before the wait for the head, so the caller can already hold it
  // during that wait. If it returns false, the call ends as offline.
  if (started && !started(stream)) co_return common::fail(AccountError::offline());
  // Built once as a named value: GCC 12 destroys a capturing lambda written inside `co_await` twice.
  const auto wait_head = [stream] { return stream->wait_head(std::nullopt); };
  auto waiting = core.runtime.spawn_blocking(wait_head);
  auto head = co_await std::move(waiting);
  if (!head) co_return common::fail(AccountError::offline());
  // The status in the head is not examined here; judging a refusal is left to the caller.
  co_return stream;
}

// Sends a request that is already complete: no token is fetched and no header is added, but the
// reply is read as for the other calls.
asio::awaitable<common::Result<BackendReply, AccountError>> api_send(AccountCore& core, common::HttpRequest request) {
  auto sending = send(core, std::move(request));
  co_return co_await std::move(sending);
}

asio::awaitable<common::Result<BackendReply, AccountError>> account_api_call(AccountCore& core, std::string_view path,
                                                                             const std::optional<Json>& body) {
  auto token = co_await account_access_token(core);
  if (!token) co_return common::fail(token.error());
  const auto device = co_await account_device_id(core);
  if (body) co_return co_await api_post_json(core, path, *token, *body, device);
  co_return co_await api_get_json(core, path, *token, {}, device);
}

std::optional<std::string> json_get_string(const Json& value, std::string_view key) {
  if (!value.is_object()) return std::nullopt;
  auto it = value.find(key);
  if (it == value.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::int64_t> json_get_i64(const Json& value, std::string_view key) {
  if (!value.is_object()) return std::nullopt;
  auto it = value.find(key);
  if (it == value.end()) return std::nullopt;
  // The unsigned test must come first, because is_number_integer is true for unsigned numbers too,
  // and reading one above the signed maximum as int64 would give a wrong value. Fractions are cut
  // toward zero: 3.9 gives 3 and -3.9 gives -3.
  if (it->is_number_unsigned()) return common::sat_from_u64(it->get<std::uint64_t>());
  if (it->is_number_integer()) return it->get<std::int64_t>();
  if (it->is_number_float()) return common::f64_to_i64(std::trunc(it->get<double>()));
  return std::nullopt;
}

std::optional<std::int64_t> json_exact_i64(const Json& value) {
  // Unlike json_get_i64, nothing is rounded or clamped: 3600.0 and 2^63 both give no value. Token
  // expiries are read this way.
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::string> json_error_code(const BackendReply& reply) { return json_get_string(reply.body, "error"); }

std::string backend_error_text(const BackendReply& reply) {
  // A body {"error": "quota"} gives "quota"; a 500 without such a string gives "http_500".
  if (auto code = json_error_code(reply)) return *code;
  return "http_" + std::to_string(reply.status);
}

AccessState access_state_for_reply(const BackendReply& reply) {
  // The order of the tests matters. A 401 signs out whatever its code says, while
  // "session_revoked" does so under statuses not decided before it, such as 403. A 503 means
  // paused only with "sync_paused"; without a code it becomes the error "http_503".
  const auto code = json_error_code(reply);
  if (reply.status == 401) return AccessState::signed_out("session");
  if (reply.status == 426) return AccessState::update_required(json_get_string(reply.body, "min_version").value_or(""));
  if (reply.status == 503 && code == "sync_paused") return AccessState::paused();
  if (code == "session_revoked") return AccessState::signed_out("session");
  return AccessState::error(code ? *code : "http_" + std::to_string(reply.status));
}

std::vector<std::pair<std::string, std::string>> keep_https_image_entries(const Json& object) {
  std::vector<std::pair<std::string, std::string>> out;
  if (!object.is_object()) return out;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (!it.key().starts_with("images/") || !it->is_string()) continue;
    const auto& url = it->get_ref<const std::string&>();
    if (url.starts_with("https://")) out.emplace_back(it.key(), url);
  }
  return out;
}

}  // namespace telv::account
