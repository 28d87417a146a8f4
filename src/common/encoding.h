#pragma once
// Hexadecimal and base64 text forms of bytes.
#include "common/bytes.h"

#include <optional>
#include <string>
#include <string_view>

namespace telv::common {

// Bytes as two lower-case hexadecimal digits each, high nibble first.
std::string hex_lower(ByteView bytes);

// Hexadecimal text (either case, even length) back to bytes; nothing for anything else.
std::optional<Bytes> hex_decode(std::string_view text);

// Standard alphabet with padding.
std::string base64_encode(ByteView bytes);
// URL-safe alphabet, no padding.
std::string base64url_encode(ByteView bytes);

// Strict decoding of the standard alphabet: padding required to a multiple of four, no white
// space, no characters outside the alphabet, and unused trailing bits must be zero.
std::optional<Bytes> base64_decode_strict(std::string_view text);
// Strict decoding of the URL-safe alphabet without padding.
std::optional<Bytes> base64url_decode_strict(std::string_view text);

}  // namespace telv::common
