/*
 * Sends the engine's JSON requests and sorts what comes back into a reply or a SyncApiError.
 * engine_post gets the token and device id, has build_engine_request write the request, sends it
 * on a blocking thread and hands status, body and retry-after to read_engine_reply. Failures
 * without a usable reply head become offline, while a lost session is expressed as an HTTP 401, so
 * callers handle one error type.
 */
#include "sync/engine_client.h"

#include "account/backend_client.h"
#include "common/json_reader.h"
#include "syncformat/wire_row.h"

#include <limits>

namespace telv::sync {
namespace {


// An unread body, a body that is not an object, a missing key and a value that is not a string
// give the same answer: nothing.
std::optional<std::string> string_member(const std::optional<Json>& body, std::string_view key) {
  if (!body || !body->is_object()) return std::nullopt;
  const auto it = body->find(key);
  if (it == body->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

EngineHttpClient engine_http_client(const account::AccountCore& core, EngineLimits limits) {
  common::HttpClientConfig config;
  config.user_agent = "TELV-Desktop/" + core.settings.app_version;
  config.timeout = limits.timeout;
  if (core.http) config.ca_file = core.http->config().ca_file;
  // The body cap travels beside the client and is applied to each request by build_engine_request.
  return EngineHttpClient{std::make_shared<const common::HttpClient>(std::move(config)), limits.max_body};
}

std::optional<common::HttpRequest> build_engine_request(const account::AccountCore& core, const EngineHttpClient& client,
                                                        std::string_view path, const std::string& access_token,
                                                        const std::optional<std::string>& device_id, const Json& body) {
  common::HttpRequest r;
  r.method = "POST";
  r.url = account::join_base(core.settings.api_base, path);
  r.headers.push_back({"Authorization", "Bearer " + access_token});
  r.headers.push_back({"x-telv-app-version", core.settings.app_version});
  if (device_id) r.headers.push_back({"x-telv-device", *device_id});
  r.headers.push_back({"content-type", "application/json"});
  try {
    // Strict mode throws on a string that is not valid UTF-8 instead of replacing its bytes, so
    // altered text is never sent.
    r.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  r.max_body = client.max_body;
  return r;
}

std::optional<std::uint64_t> parse_retry_after(std::string_view value) {
  for (const char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && b != '\t') || b >= 0x7f) return std::nullopt;
  }
  // One plus sign is dropped: "+30" gives 30, while "+" alone and "++30" give nothing.
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Checks before multiplying, so n cannot wrap. With n at 1844674407370955161 a next digit of 5
    // still fits and gives the 64-bit maximum; a 6 is refused.
    if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

common::Result<EngineReply, SyncApiError> read_engine_reply(std::uint16_t status, std::string_view body_text,
                                                            bool body_cut, std::optional<std::string_view> retry_after) {
  EngineReply reply;
  reply.status = status;
  if (!body_cut) {
    if (body_text.empty()) {
      // An empty body is stored as JSON null, so that an absent `body` keeps meaning a body that
      // could not be read.
      reply.body = Json();
      reply.body_empty = true;
    } else if (auto parsed = common::read_json<Json>(body_text, engine_reply_limits)) {
      reply.body = std::move(*parsed);
    }
  }
  // Success depends on the status alone; an unreadable body is left for the calling step to judge.
  if (status >= 200 && status <= 299) return reply;

  const auto code = string_member(reply.body, "error");
  // A matching code implies that the body was read, so the dereference is valid. Without an
  // integer epoch there is nothing to reset to, and the reply falls through to an ordinary HTTP
  // failure.
  if (status == 409 && code == "full_resync_required" && reply.body->is_object()) {
    if (const auto it = reply.body->find("epoch"); it != reply.body->end()) {
      if (const auto epoch = syncformat::json_integer(*it)) return common::fail(SyncApiError::full_resync(*epoch));
    }
  }
  // When the body was cut or unreadable, code and min_version are absent and only the status and
  // retry delay remain.
  return common::fail(SyncApiError::http_failure(HttpFailure{
      status, code, string_member(reply.body, "min_version"), retry_after ? parse_retry_after(*retry_after) : std::nullopt}));
}

asio::awaitable<common::Result<EngineReply, SyncApiError>> engine_post(account::AccountCore& core,
                                                                       const EngineHttpClient& client,
                                                                       std::string_view path, Json body) {
  auto token = co_await account::account_access_token(core);
  if (!token) {
    if (token.error().kind == account::AccountErrorKind::offline) co_return common::fail(SyncApiError::offline());
    // No request has been sent at this point. The made-up 401 lets outcome_from_engine_error map a
    // lost session to sign_in_again, as it does for a 401 from the backend.
    co_return common::fail(SyncApiError::http_failure(HttpFailure{401, "session_ended", std::nullopt, std::nullopt}));
  }
  const auto device = co_await account::account_device_id(core);
  auto request = build_engine_request(core, client, path, *token, device, body);
  if (!request) co_return common::fail(SyncApiError::offline());

  const common::HttpClient& http = *client.http;
  // The closure borrows the request and client; both stay valid because this coroutine is
  // suspended until the send returns, and the caller must keep `client` alive that long.
  auto response = co_await core.runtime.spawn_blocking([&http, &request] { return http.send(*request); });
  if (!response) co_return common::fail(SyncApiError::offline());
  // A reply that stops arriving is a lost connection, like one that never came; a body cut short
  // or past the cap is a reply this engine cannot read.
  if (response->body_error == common::HttpError::timeout) co_return common::fail(SyncApiError::offline());
  auto reply = read_engine_reply(response->status, response->body, response->body_error.has_value(),
                                 response->header("retry-after"));
  // The text is moved only now, after read_engine_reply has finished with its view of it, and only
  // for a successful status whose complete body did not parse.
  if (reply && !reply->body && !response->body_error) reply->unread_text = std::move(response->body);
  co_return reply;
}

}  // namespace telv::sync
