#pragma once
// Every request to the hosted backend goes through these builders: they take the session's
// access token (refreshed first when fewer than 91 seconds remain, one refresh for any number
// of waiting callers), add the program's headers, send on the shared HTTP client and hand back
// the status with the body as JSON. A transport failure is the error offline; every HTTP status
// comes back as a reply for the caller to judge, with `access_state_for_reply` as the one rule
// for refused replies.
#include "account/account_core.h"
#include "account/account_error.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace telv::account {

struct BackendReply {
  std::uint16_t status = 0;
  Json body;  // null when empty, not JSON or not read to its end
};

// The session's access token, refreshed first when it expires within 91 seconds. Holds the
// account mutex throughout, so concurrent callers wait for one refresh.
asio::awaitable<common::Result<std::string, AccountError>> account_access_token(AccountCore& core);

// The device identifier kept for the signed-in user; none without a user or a stored one.
asio::awaitable<std::optional<std::string>> account_device_id(AccountCore& core);

using ExtraHeaders = std::vector<std::pair<std::string, std::string>>;

// `max_body` replaces the client's cap on the reply's body; a longer reply reads as null.
asio::awaitable<common::Result<BackendReply, AccountError>> api_post_json(
    AccountCore& core, std::string_view path, const std::string& access_token, const Json& body,
    const std::optional<std::string>& device_id, std::optional<std::chrono::milliseconds> timeout = std::nullopt,
    std::optional<std::size_t> max_body = std::nullopt);

asio::awaitable<common::Result<BackendReply, AccountError>> api_get_json(
    AccountCore& core, std::string_view path, const std::string& access_token, const ExtraHeaders& extra,
    const std::optional<std::string>& device_id);

// Hears a streamed request as soon as it is under way, before its head: aborting the stream then
// ends the wait for the head at once. False drops the request.
using StreamStarted = std::function<bool(const std::shared_ptr<common::HttpStream>&)>;

// A POST that accepts "text/event-stream", returned as soon as the headers are in whatever the
// status; the body is read from the stream (blocking, on the blocking pool).
asio::awaitable<common::Result<std::shared_ptr<common::HttpStream>, AccountError>> api_stream_request(
    AccountCore& core, std::string_view path, const Json& body, std::chrono::milliseconds timeout,
    StreamStarted started = {});

// Sends a request made by `build_api_request` and its caller (a raw body, a time-out of its own):
// no headers is offline, a body past the reader's limits a json error, any status a reply.
asio::awaitable<common::Result<BackendReply, AccountError>> api_send(AccountCore& core, common::HttpRequest request);

// Token, device, then a POST when a body is given, else a GET.
asio::awaitable<common::Result<BackendReply, AccountError>> account_api_call(AccountCore& core, std::string_view path,
                                                                             const std::optional<Json>& body);

// The request the builders send, for a method, before it goes out (exposed for tests).
common::HttpRequest build_api_request(const AccountCore& core, std::string_view method, std::string_view path,
                                      const std::string& access_token, const ExtraHeaders& extra, bool stream,
                                      const std::optional<std::string>& body, const std::optional<std::string>& device_id);

// `base` without its trailing "/" characters, then `path`.
std::string join_base(std::string_view base, std::string_view path);

std::optional<std::string> json_error_code(const BackendReply& reply);
std::string backend_error_text(const BackendReply& reply);
std::optional<std::string> json_get_string(const Json& value, std::string_view key);
std::optional<std::int64_t> json_get_i64(const Json& value, std::string_view key);
// A number that is an integer fitting a signed 64-bit value (no fraction, no exponent form).
std::optional<std::int64_t> json_exact_i64(const Json& value);

AccessState access_state_for_reply(const BackendReply& reply);

// Members named "images/..." whose value is a text starting "https://", in order.
std::vector<std::pair<std::string, std::string>> keep_https_image_entries(const Json& object);

}  // namespace telv::account
