#pragma once
// The sync engine's one way to the backend: an authenticated JSON POST whose reply is either a
// successful body or one SyncApiError. The engine's client is built per pass; its cap leaves room
// for a full page of the largest rows the backend accepts.
#include "account/account_core.h"
#include "common/http_client.h"
#include "common/json_reader.h"
#include "sync/sync_api_error.h"
#include "syncformat/json.h"

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace telv::sync {

using syncformat::Json;

// A page holds up to 500 rows of up to 262,144 canonical bytes; the backend may escape what the
// canonical text keeps raw (non-ASCII as \u escapes), so the cap allows twice that and an envelope.
inline constexpr std::size_t engine_max_body = std::size_t{500} * 262'144 * 2 + (std::size_t{1} << 20);
inline constexpr std::chrono::milliseconds engine_timeout{60'000};

// How backend replies are read: the common limits, and no key given twice, since which copy a
// reader keeps must never decide a code, an epoch or a row.
inline constexpr common::JsonLimits engine_reply_limits{.max_depth = common::json_max_depth,
                                                      .max_members = common::json_max_members,
                                                      .unique_keys = true,
                                                      .finite_numbers = false};

struct EngineLimits {
  std::chrono::milliseconds timeout = engine_timeout;
  std::size_t max_body = engine_max_body;
};

struct EngineHttpClient {
  std::shared_ptr<const common::HttpClient> http;
  std::size_t max_body = engine_max_body;
};

// "TELV-Desktop/" + the version, the time-out of `limits` for the whole request, and the CA file
// that the account core's own client trusts.
EngineHttpClient engine_http_client(const account::AccountCore& core, EngineLimits limits = {});

// A successful reply. `body` is JSON null for an empty body and nothing when the body could not
// be read whole as one JSON value (cut off, over the cap, not JSON, nested or wide past the
// reader's limits, a key twice): the step then reports a bad reply of its own.
struct EngineReply {
  std::uint16_t status = 0;
  std::optional<Json> body;
  // The reply had no body at all (a body of "null" is not this).
  bool body_empty = false;
  // The whole body text when it arrived complete but did not read as one value: a step whose
  // reply carries other devices' rows reads it again row by row.
  std::string unread_text;
};

// POST `body` to the backend base + `path` with the session's token and the device id.
asio::awaitable<common::Result<EngineReply, SyncApiError>> engine_post(account::AccountCore& core,
                                                                       const EngineHttpClient& client,
                                                                       std::string_view path, Json body);

// The request engine_post sends (exposed for tests): Authorization, x-telv-app-version,
// x-telv-device (when known) in that order, then the JSON content type. Nothing when the body
// cannot be written as JSON text.
std::optional<common::HttpRequest> build_engine_request(const account::AccountCore& core, const EngineHttpClient& client,
                                                        std::string_view path, const std::string& access_token,
                                                        const std::optional<std::string>& device_id, const Json& body);

// Seconds of a "retry-after" value: optional "+", then decimal digits that fit 64 bits; anything
// else (a sign "-", a fraction, a date, a control or non-ASCII byte) gives nothing.
std::optional<std::uint64_t> parse_retry_after(std::string_view value);

// How a reply of `status` with `body_text` (and `body_error` from the transfer) becomes the
// engine's answer; engine_post's steps after the reply head.
common::Result<EngineReply, SyncApiError> read_engine_reply(std::uint16_t status, std::string_view body_text,
                                                            bool body_cut, std::optional<std::string_view> retry_after);

}  // namespace telv::sync
