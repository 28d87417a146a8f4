/*
 * Decodes and encodes UTF-8 one code point at a time, and builds trimming and cutting on that so
 * neither splits a character. The walkers start at a code point's first byte and advance by the
 * length that utf8_decode_at reports.
 */
#include "study/common/unicode_text.h"
#include <algorithm>

namespace telv::study {

// `i` must be below s.size(), as the first byte is read unchecked.
char32_t utf8_decode_at(std::string_view s, std::size_t i, std::size_t& len) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    len = 1;
    return b;
  }
  len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
  // The mask strips the length bits of the first byte: 0x1F, 0x0F or 0x07 for 2, 3 or 4 bytes. E2
  // 82 AC gives 2, then 0x82, then 0x20AC.
  char32_t cp = b & (0x7F >> len);
  for (std::size_t k = 1; k < len && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return cp;
}

void utf8_append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string trim_unicode_white_space(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t len = 0;
    if (!is_unicode_white_space(utf8_decode_at(s, begin, len))) break;
    begin += len;
  }
  // Forward, remembering where the last code point that is no white space ends.
  std::size_t end = begin;
  // For " a b " begin is 1 and end stops at 4, giving "a b"; text of white space alone leaves end
  // at begin, so the result is empty.
  for (std::size_t i = begin; i < s.size();) {
    std::size_t len = 0;
    const char32_t c = utf8_decode_at(s, i, len);
    i += len;
    if (!is_unicode_white_space(c)) end = i;
  }
  return std::string(s.substr(begin, end - begin));
}

std::string first_code_points(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t count = 0; i < s.size() && count < n; ++count) {
    std::size_t len = 0;
    utf8_decode_at(s, i, len);
    i += len;
  }
  // `len` comes from the first byte alone, so `i` could pass the end if the last sequence were cut
  // short.
  return std::string(s.substr(0, std::min(i, s.size())));
}

}  // namespace telv::study
