#pragma once
// A GET of a signed storage URL (a bundle or a handout picture): no backend header, since the
// URL carries its own authorisation, a deadline for the whole transfer, and a cap checked
// against the announced length before the body is read and again while it arrives.
#include "common/bytes.h"
#include "common/http_client.h"

#include <chrono>
#include <cstdint>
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

// Blocking.
SignedGet signed_get(const common::HttpClient& http, const std::string& url, std::chrono::milliseconds timeout,
                     std::uint64_t max_bytes);

}  // namespace telv::content
