#pragma once
// Three readers of JSON numbers as int64. They differ on purpose, each matching what its callers
// were written against: a lenient member reader, a reader of whole numbers only, and a reader of
// any finite number. Every one of them saturates at the ends of int64 instead of overflowing.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string_view>

namespace telv::common {

using Json = nlohmann::ordered_json;

// The member `key` of an object when it is a number: integers that fit as they are, unsigned
// integers above the int64 maximum give the maximum, fractions are truncated toward zero and
// clamped (infinities clamp too). Nothing when `value` is no object, the member is absent or is
// not a number, or is NaN.
std::optional<std::int64_t> json_get_i64(const Json& value, std::string_view key);

// The member `key` of an object when it is a whole number: an integer (clamped), or a finite
// floating-point number without a fractional part (1e30 clamps to the maximum). Nothing for a
// fraction, a non-finite number, any other type, an absent member or a value that is no object.
std::optional<std::int64_t> json_get_whole_i64(const Json& value, std::string_view key);

// `value` when it is a finite number: integers as they are (unsigned ones clamped), fractions
// truncated toward zero and clamped. Nothing for a null pointer, a non-finite number or any
// other type.
std::optional<std::int64_t> json_finite_number_as_i64(const Json* value);

}  // namespace telv::common
