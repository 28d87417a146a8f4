#pragma once
// Small Unicode helpers over valid UTF-8 (texts that came through the JSON parser).
#include <cstddef>
#include <string>
#include <string_view>

namespace telv::study {

// The code point starting at byte `i` and its length in bytes.
char32_t utf8_decode_at(std::string_view s, std::size_t i, std::size_t& len);
void utf8_append(std::string& out, char32_t cp);
// Unicode's White_Space property.
bool is_unicode_white_space(char32_t c);
// Without leading and trailing Unicode white space.
std::string trim_unicode_white_space(std::string_view s);
// The first `n` code points.
std::string first_code_points(std::string_view s, std::size_t n);

}  // namespace telv::study
