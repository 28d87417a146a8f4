/*
 * Relays one uploaded file to the backend. Everything that can be judged from the call itself, its
 * headers and its size, is checked before the access token and device id are awaited, so a bad
 * file costs no account or network work. The bytes are moved into the request last. Early refusals
 * carry their own codes, while account failures and backend answers go through relay_reply.
 */
#include "online/tutor_attachment.h"

#include "account/backend_client.h"
#include "common/url.h"
#include "study/common/unicode_text.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <optional>

namespace telv::online {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kAcceptedTypes{{
    {"image/png", "image"},
    {"image/jpeg", "image"},
    {"image/webp", "image"},
    {"image/heic", "image"},
    {"application/pdf", "pdf"},
}};

// The upload may take its time: a 10 MiB body over a slow line.
constexpr std::chrono::seconds upload_timeout{180};

std::optional<std::string_view> header(const AttachmentCall& call, std::string_view name) {
  for (const auto& [k, v] : call.headers) {
    // Only the call's header name is lower-cased, so `name` must be given in lower case or it will
    // not match. With repeated headers the first one counts.
    if (std::equal(k.begin(), k.end(), name.begin(), name.end(),
                   [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; })) {
      return v;
    }
  }
  return std::nullopt;
}

}  // namespace

std::string attachment_name(std::string_view header) {
  std::string escaped;
  escaped.reserve(header.size());
  for (char c : header) {
    // Form decoding turns "+" into a space, so a literal plus is escaped first, while percent
    // escapes are still decoded: "a+b%20c.pdf" becomes "a+b c.pdf".
    if (c == '+') escaped += "%2B";
    else escaped.push_back(c);
  }
  // Read as the value of one form pair: it ends at the first raw "&".
  const common::FormPairs pairs = common::form_urldecode("n=" + escaped);
  const std::string value = pairs.empty() || pairs.front().first != "n" ? std::string() : pairs.front().second;
  return study::first_code_points(value, attachment_name_chars);
}

asio::awaitable<OnlineReply> tutor_attachment(std::shared_ptr<account::AccountCore> core, AttachmentCall call) {
  if (!core) co_return error_reply(503, "keychain_unavailable");
  if (call.json_call) co_return error_reply(400, "bad_file");
  const std::string name = attachment_name(header(call, "x-name").value_or(""));
  const std::string kind(header(call, "x-kind").value_or(""));
  std::string type(header(call, "x-type").value_or(""));
  // No accepted type is empty, so clearing the value makes the lookup below fail and the reply is
  // 415.
  if (!is_visible_ascii(type)) type.clear();
  const auto accepted = std::find_if(kAcceptedTypes.begin(), kAcceptedTypes.end(),
                                     [&](const auto& t) { return t.first == type; });
  // Type and kind must agree: "image/png" with kind "pdf" is refused. The type is compared
  // exactly, so "IMAGE/PNG" or a type with parameters is refused too.
  if (accepted == kAcceptedTypes.end() || accepted->second != kind) co_return error_reply(415, "bad_file");
  // An empty file gets the same 413 as one over the limit.
  if (call.bytes.empty() || call.bytes.size() > attachment_max_bytes) co_return error_reply(413, "file_too_large");

  auto getting_token = account::account_access_token(*core);
  auto token = co_await std::move(getting_token);
  // The account error passes through the shared rule, so being offline gives 503 and an ended
  // session 401 before anything is sent.
  if (!token) co_return relay_reply(common::fail(relay_failure(token.error())));
  auto getting_device = account::account_device_id(*core);
  const auto device = co_await std::move(getting_device);
  const std::string path = "/v1/web-tutor-attachment?kind=" + common::form_urlencode(kind) +
                           "&name=" + common::form_urlencode(name);
  common::HttpRequest request = account::build_api_request(*core, "POST", path, *token, {}, false, std::nullopt, device);
  request.headers.push_back({"content-type", type});
  // The move leaves call.bytes unspecified, so the size check has to stay above this line.
  request.body = std::move(call.bytes);
  request.timeout = upload_timeout;
  request.max_body = std::size_t{1} << 20;
  auto sending = account::api_send(*core, std::move(request));
  auto reply = co_await std::move(sending);
  if (!reply) co_return relay_reply(common::fail(relay_failure(reply.error())));
  co_return relay_reply(RelayAnswer{reply->status, std::move(reply->body)});
}

}  // namespace telv::online
