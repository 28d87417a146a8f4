/*
 * Builds random UUIDs from 16 bytes of the given source and checks the text form. The check looks
 * at layout and digits alone, so it accepts any version or variant.
 */
#include "common/uuid.h"

#include "common/encoding.h"

#include <array>

namespace telv::common {

std::string uuid_v4(RandomSource& random) {
  std::array<std::uint8_t, 16> b{};
  random.fill(b);
  // Only the upper four bits are replaced: 0xFF becomes 0x4F, so the third group starts with "4".
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  const std::string h = hex_lower(b);
  // The 32 hex digits are cut into groups of 8, 4, 4, 4 and 12.
  return h.substr(0, 8) + '-' + h.substr(8, 4) + '-' + h.substr(12, 4) + '-' + h.substr(16, 4) + '-' +
         h.substr(20, 12);
}

bool is_uuid_text(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

}  // namespace telv::common
