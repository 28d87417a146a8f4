/*
 * Writes bytes as base-85 text, four bytes to five characters, and makes the bridge key by
 * encoding 16 random bytes that way.
 */
#include "app/bridge_key.h"

#include <array>
#include <cstdint>

namespace telv::app {
namespace {
constexpr std::string_view kAlphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
}

std::optional<std::string> z85_encode(common::ByteView bytes) {
  if (bytes.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(bytes.size() / 4 * 5);
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    std::uint32_t value = (std::uint32_t{bytes[i]} << 24) | (std::uint32_t{bytes[i + 1]} << 16) |
                          (std::uint32_t{bytes[i + 2]} << 8) | std::uint32_t{bytes[i + 3]};
    std::array<char, 5> group{};
    // The remainder gives the last digit first, so the group fills from its end: bytes 0, 0, 0, 86
    // give "00011".
    for (int k = 4; k >= 0; --k) {
      group[static_cast<std::size_t>(k)] = kAlphabet[value % 85];
      value /= 85;
    }
    out.append(group.data(), group.size());
  }
  return out;
}

std::string make_bridge_key(common::RandomSource& random) {
  std::array<std::uint8_t, 16> raw{};
  random.fill(raw);
  // Sixteen is a multiple of four, so the result is present.
  std::string key = *z85_encode(raw);
  common::secure_wipe(raw.data(), raw.size());
  return key;
}

}  // namespace telv::app
