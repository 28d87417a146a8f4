/*
 * Runs one size-capped GET and sorts its ending into the kinds of `SignedGet`. Both public
 * functions share one helper and differ in where the pieces go: into a buffer, or to the caller's
 * sink. The header callback judges the status and the announced length before the body, and the
 * data callback counts what arrives. Both leave their findings in captured locals, which are read
 * once the blocking send has returned.
 */
#include "content/signed_get.h"

#include <charconv>
#include <strings.h>

namespace telv::content {

// Blanks around the value are dropped, then the whole rest must be digits that fit 64 bits: " 42 "
// gives 42, while "42, 42", "-1" and "+42" give none.
std::optional<std::uint64_t> parse_content_length(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return n;
}

namespace {

// The GET itself: `on_length` hears an announced length within the cap, `on_data` every piece.
SignedGet signed_get_into(const common::HttpClient& http, const std::string& url, std::chrono::milliseconds timeout,
                          std::uint64_t max_bytes, const std::function<void(std::uint64_t)>& on_length,
                          const SignedGetSink& on_data) {
  common::HttpRequest request;
  request.method = "GET";
  request.url = url;
  request.timeout = timeout;
  // A storage host that stops sending fails the transfer long before its whole deadline.
  request.stall_timeout = std::chrono::seconds(30);
  request.max_body = static_cast<std::size_t>(max_bytes);
  SignedGet out;
  // A callback's false only says stop; this flag keeps the reason for the classification after the
  // send.
  bool too_large = false;
  std::uint64_t received = 0;
  common::HttpSink sink;
  sink.on_headers = [&](std::uint16_t s, const std::vector<common::HttpHeader>& headers) {
    out.status = s;
    if (s < 200 || s > 299) return false;
    for (const auto& h : headers) {
      if (strcasecmp(h.name.c_str(), "content-length") != 0) continue;
      // A length that does not parse is passed over, leaving the cap to the byte count in
      // `on_data`.
      if (auto n = parse_content_length(h.value)) {
        if (*n > max_bytes) {
          too_large = true;
          return false;
        }
        on_length(*n);
      }
    }
    return true;
  };
  sink.on_data = [&](std::string_view piece) {
    // Tested before the piece is handed on: with a cap of 10 and 8 bytes received, a piece of 3 is
    // withheld whole.
    if (received + piece.size() > max_bytes) {
      too_large = true;
      return false;
    }
    received += piece.size();
    return on_data(piece);
  };
  auto sent = http.send_streaming(request, sink);
  // The order matters: a callback that stopped the transfer can also make the send fail, so the
  // cap and the status are asked before `transport`. Status 0 means no headers were seen.
  if (too_large || (!sent && sent.error() == common::HttpError::too_large)) {
    out.kind = SignedGet::Kind::too_large;
  } else if (out.status != 0 && (out.status < 200 || out.status > 299)) {
    out.kind = SignedGet::Kind::refused;
  } else if (!sent) {
    out.kind = SignedGet::Kind::transport;
  } else {
    out.kind = SignedGet::Kind::fetched;
  }
  return out;
}

}  // namespace

SignedGet signed_get(const common::HttpClient& http, const std::string& url, std::chrono::milliseconds timeout,
                     std::uint64_t max_bytes) {
  common::Bytes body;
  SignedGet out = signed_get_into(
      http, url, timeout, max_bytes, [&body](std::uint64_t n) { body.reserve(static_cast<std::size_t>(n)); },
      [&body](std::string_view piece) {
        // As bytes, so that the append is one block copy rather than a loop converting each char.
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(piece.data());
        body.insert(body.end(), bytes, bytes + piece.size());
        return true;
      });
  // Pieces collected before a failure are dropped, so a caller never gets part of a body.
  if (out.kind == SignedGet::Kind::fetched) out.body = std::move(body);
  return out;
}

SignedGet signed_get_streamed(const common::HttpClient& http, const std::string& url, std::chrono::milliseconds timeout,
                              std::uint64_t max_bytes, const SignedGetSink& sink) {
  return signed_get_into(http, url, timeout, max_bytes, [](std::uint64_t) {}, sink);
}

}  // namespace telv::content
