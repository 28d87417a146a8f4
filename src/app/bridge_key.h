#pragma once
// The per-start key of the command bridge: 16 bytes from the operating system's random source,
// written as 20 characters of Z85 (the ZeroMQ base-85 alphabet, four bytes per five characters,
// each group read big-endian). Z85 has no quote or backslash, so the key embeds in a script as is.
#include "common/bytes.h"
#include "common/random.h"

#include <optional>
#include <string>

namespace telv::app {

// Nothing when the length is not a multiple of four.
std::optional<std::string> z85_encode(common::ByteView bytes);

std::string make_bridge_key(common::RandomSource& random);

}  // namespace telv::app
