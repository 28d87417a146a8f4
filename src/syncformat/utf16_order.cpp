#include "syncformat/utf16_order.h"

#include <cstdint>
#include <cstring>

namespace telv::syncformat {
namespace {

// Reads one code point at `i` and advances. Malformed bytes read as themselves (one unit each)
// so that a broken string still orders deterministically instead of faulting.
std::uint32_t next_code_point(std::string_view s, std::size_t& i) noexcept {
  const auto b0 = static_cast<unsigned char>(s[i]);
  auto cont = [&](std::size_t k) -> int {
    if (i + k >= s.size()) return -1;
    const auto c = static_cast<unsigned char>(s[i + k]);
    return (c & 0xC0) == 0x80 ? (c & 0x3F) : -1;
  };
  if (b0 < 0x80) { i += 1; return b0; }
  if (b0 >= 0xC2 && b0 < 0xE0) {
    const int c1 = cont(1);
    if (c1 >= 0) { i += 2; return (static_cast<std::uint32_t>(b0 & 0x1F) << 6) | static_cast<std::uint32_t>(c1); }
  } else if (b0 >= 0xE0 && b0 < 0xF0) {
    const int c1 = cont(1), c2 = c1 >= 0 ? cont(2) : -1;
    if (c2 >= 0) {
      i += 3;
      return (static_cast<std::uint32_t>(b0 & 0x0F) << 12) | (static_cast<std::uint32_t>(c1) << 6) |
             static_cast<std::uint32_t>(c2);
    }
  } else if (b0 >= 0xF0 && b0 < 0xF5) {
    const int c1 = cont(1), c2 = c1 >= 0 ? cont(2) : -1, c3 = c2 >= 0 ? cont(3) : -1;
    if (c3 >= 0) {
      i += 4;
      return (static_cast<std::uint32_t>(b0 & 0x07) << 18) | (static_cast<std::uint32_t>(c1) << 12) |
             (static_cast<std::uint32_t>(c2) << 6) | static_cast<std::uint32_t>(c3);
    }
  }
  i += 1;
  return b0;
}

// Iterates UTF-16 code units of a UTF-8 text without allocating.
struct Utf16Units {
  std::string_view s;
  std::size_t i = 0;
  std::uint16_t pending = 0;  // the low surrogate still to hand out, or 0

  bool next(std::uint16_t& unit) noexcept {
    if (pending != 0) { unit = pending; pending = 0; return true; }
    if (i >= s.size()) return false;
    const std::uint32_t cp = next_code_point(s, i);
    if (cp < 0x10000) { unit = static_cast<std::uint16_t>(cp); return true; }
    const std::uint32_t v = cp - 0x10000;
    unit = static_cast<std::uint16_t>(0xD800 + (v >> 10));
    pending = static_cast<std::uint16_t>(0xDC00 + (v & 0x3FF));
    return true;
  }
};

}  // namespace

int cmp_utf16(std::string_view a, std::string_view b) noexcept {
  // Over a common prefix the two orders agree, and UTF-8 byte order equals code-point order,
  // which equals UTF-16 order unless a supplementary character meets U+E000..U+FFFF. So only the
  // code points from the first differing byte on need transcoding; pure ASCII never does.
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  std::size_t d = 0;
  // Word-at-a-time scan for the first differing byte.
  while (d + 8 <= n) {
    std::uint64_t wa, wb;
    std::memcpy(&wa, a.data() + d, 8);
    std::memcpy(&wb, b.data() + d, 8);
    if (wa != wb) break;
    d += 8;
  }
  while (d < n && a[d] == b[d]) ++d;
  if (d == n) return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
  const auto ca = static_cast<unsigned char>(a[d]);
  const auto cb = static_cast<unsigned char>(b[d]);
  if (ca < 0x80 && cb < 0x80) return ca < cb ? -1 : 1;
  // Back up to the start of the code point holding the difference (both share the bytes before).
  std::size_t start = d;
  auto is_cont = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
  while (start > 0 && d - start < 3 && (is_cont(a[start]) || is_cont(b[start]))) --start;
  Utf16Units ua{a.substr(start)}, ub{b.substr(start)};
  for (;;) {
    std::uint16_t x = 0, y = 0;
    const bool hx = ua.next(x), hy = ub.next(y);
    if (!hx || !hy) return hx ? 1 : (hy ? -1 : 0);
    if (x != y) return x < y ? -1 : 1;
  }
}

std::size_t utf16_length(std::string_view s) noexcept {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size();) {
    n += next_code_point(s, i) >= 0x10000 ? 2 : 1;
  }
  return n;
}

}  // namespace telv::syncformat
