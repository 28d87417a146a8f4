#pragma once
// Numbers read from synced documents may be anything another client wrote. These readers never
// overflow: integers stay exact where they fit, doubles truncate and clamp into int64.
#include "syncformat/json.h"

#include <cstdint>
#include <optional>

namespace telv::syncformat {

// A JSON number as a double (integers beyond 2^53 become the nearest double). Not a number: NaN.
double json_number_as_double(const Json& value) noexcept;

// A JSON number truncated toward zero into int64: integers exactly (unsigned ones above the
// int64 range clamp), doubles clamped, NaN giving `nan_value`. Not a number: nothing.
std::optional<std::int64_t> json_number_to_i64(const Json& value, std::int64_t nan_value = 0) noexcept;

// Compares two JSON numbers by value (-1, 0, 1); exact between integers.
int compare_json_numbers(const Json& a, const Json& b) noexcept;

}  // namespace telv::syncformat
