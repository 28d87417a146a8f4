#pragma once
// String order by UTF-16 code units, the order the account's other clients sort by. It is the key
// order of canonical JSON and the tie-break of every merge rule.
#include <cstddef>
#include <string_view>

namespace telv::syncformat {

// Negative, zero or positive as `a` sorts before, with or after `b` in UTF-16 code units.
int cmp_utf16(std::string_view a, std::string_view b) noexcept;

// Strict-weak-order adaptor for sorting.
struct Utf16Less {
  bool operator()(std::string_view a, std::string_view b) const noexcept { return cmp_utf16(a, b) < 0; }
};

// The number of UTF-16 code units of a UTF-8 text.
std::size_t utf16_length(std::string_view s) noexcept;

}  // namespace telv::syncformat
