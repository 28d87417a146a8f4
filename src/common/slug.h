#pragma once
// The character rule of identifiers that come from the interface.
#include <string_view>

namespace telv::common {

// Every byte an ASCII letter, digit, "-" or "_" (true for the empty text).
bool is_slug(std::string_view text);

}  // namespace telv::common
