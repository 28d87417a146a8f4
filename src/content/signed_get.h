#pragma once
// A GET of a signed storage URL (a bundle or a handout picture): no backend header, since the
// URL carries its own authorisation, a deadline for the whole transfer, and a cap checked
// against the announced length before the body is read and again while it arrives.
#include "common/bytes.h"
#include "common/http_client.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace telv::content {

struct SignedGet {
  enum class Kind {
    fetched,    // a 2xx reply read whole into `body`
    refused,    // a status outside 2xx; the body is never read
    too_large,  // announced or grew past the cap
    transport,  // no reply, or its body could not be read to its end
  } kind = Kind::transport;
  std::uint16_t status = 0;
  common::Bytes body;
};

// An exact decimal Content-Length value; none otherwise.
std::optional<std::uint64_t> parse_content_length(std::string_view text);

// Where a streamed GET's 2xx body goes as it arrives; false stops the transfer.
using SignedGetSink = std::function<bool(std::string_view piece)>;

// Blocking.
SignedGet signed_get(const common::HttpClient& http, const std::string& url, std::chrono::milliseconds timeout,
                     std::uint64_t max_bytes);

// Blocking. The same GET with the body handed to `sink` piece by piece and never kept
// (`body` stays empty); a transfer the sink stopped ends as `transport`.
SignedGet signed_get_streamed(const common::HttpClient& http, const std::string& url, std::chrono::milliseconds timeout,
                              std::uint64_t max_bytes, const SignedGetSink& sink);

}  // namespace telv::content
