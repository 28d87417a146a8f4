/*
 * Turns JSON numbers into int64 by trying the integer path first, so that large integers never
 * pass through a double, which would round many beyond 2^53. Only floating-point values reach the
 * later checks, and those checks are where the three readers differ.
 */
#include "common/json_numbers.h"

#include "common/saturating.h"

#include <cmath>

namespace telv::common {
namespace {

// The pointer refers into `value`, so it must not outlive it.
const Json* member(const Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

// Integers of either signedness, clamped into int64; nothing for anything else.
std::optional<std::int64_t> integer_of(const Json& v) {
  // Must come first: `is_number_integer` is also true for unsigned values, and a plain read of
  // 18446744073709551615 would give -1.
  if (v.is_number_unsigned()) return sat_from_u64(v.get<std::uint64_t>());
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

}  // namespace

std::optional<std::int64_t> json_get_i64(const Json& value, std::string_view key) {
  const Json* v = member(value, key);
  if (v == nullptr) return std::nullopt;
  if (auto i = integer_of(*v)) return i;
  if (!v->is_number_float()) return std::nullopt;
  const double d = v->get<double>();
  if (std::isnan(d)) return std::nullopt;
  return f64_to_i64(d);
}

std::optional<std::int64_t> json_get_whole_i64(const Json& value, std::string_view key) {
  const Json* v = member(value, key);
  if (v == nullptr) return std::nullopt;
  if (auto i = integer_of(*v)) return i;
  if (!v->is_number_float()) return std::nullopt;
  const double d = v->get<double>();
  // `trunc` leaves infinity unchanged, so the finite test is what refuses it; 2.0 passes, 2.5 does
  // not.
  if (!std::isfinite(d) || std::trunc(d) != d) return std::nullopt;
  return f64_to_i64(d);
}

std::optional<std::int64_t> json_finite_number_as_i64(const Json* value) {
  if (value == nullptr) return std::nullopt;
  if (auto i = integer_of(*value)) return i;
  if (!value->is_number_float()) return std::nullopt;
  const double d = value->get<double>();
  if (!std::isfinite(d)) return std::nullopt;
  return f64_to_i64(d);
}

}  // namespace telv::common
