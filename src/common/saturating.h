#pragma once
// Integer arithmetic for numbers that come from outside (JSON, synced documents): every
// operation saturates at the ends of int64 instead of overflowing, and every conversion from
// double clamps instead of being undefined.
#include <cmath>
#include <cstdint>
#include <limits>

namespace telv::common {

inline constexpr std::int64_t i64_max = std::numeric_limits<std::int64_t>::max();
inline constexpr std::int64_t i64_min = std::numeric_limits<std::int64_t>::min();

constexpr std::int64_t sat_add(std::int64_t a, std::int64_t b) noexcept {
  std::int64_t r = 0;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? i64_max : i64_min;
  return r;
}

constexpr std::int64_t sat_sub(std::int64_t a, std::int64_t b) noexcept {
  std::int64_t r = 0;
  if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? i64_max : i64_min;
  return r;
}

constexpr std::int64_t sat_mul(std::int64_t a, std::int64_t b) noexcept {
  std::int64_t r = 0;
  if (__builtin_mul_overflow(a, b, &r)) return ((a < 0) != (b < 0)) ? i64_min : i64_max;
  return r;
}

constexpr std::int64_t sat_neg(std::int64_t a) noexcept { return a == i64_min ? i64_max : -a; }

constexpr std::int64_t sat_abs(std::int64_t a) noexcept { return a < 0 ? sat_neg(a) : a; }

// An unsigned value as int64, clamped to int64's maximum.
constexpr std::int64_t sat_from_u64(std::uint64_t v) noexcept {
  return v > static_cast<std::uint64_t>(i64_max) ? i64_max : static_cast<std::int64_t>(v);
}

// Floor division and its matching modulus (the result has the divisor's sign). A zero divisor
// gives 0; i64_min / -1 saturates.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) noexcept {
  if (b == 0) return 0;
  if (a == i64_min && b == -1) return i64_max;
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

constexpr std::int64_t floor_mod(std::int64_t a, std::int64_t b) noexcept {
  if (b == 0) return 0;
  if (b == -1) return 0;
  std::int64_t m = a % b;
  if (m != 0 && ((m < 0) != (b < 0))) m += b;
  return m;
}

// Truncates a double towards zero and clamps it into int64; NaN gives `nan_value`.
constexpr std::int64_t f64_to_i64(double v, std::int64_t nan_value = 0) noexcept {
  if (std::isnan(v)) return nan_value;
  // 2^63 is exactly representable; anything at or above it clamps.
  if (v >= 9223372036854775808.0) return i64_max;
  if (v <= -9223372036854775808.0) return i64_min;
  return static_cast<std::int64_t>(v);
}

// The same, after rounding down (floor) rather than truncating.
inline std::int64_t f64_floor_to_i64(double v, std::int64_t nan_value = 0) noexcept {
  return f64_to_i64(std::isnan(v) ? v : std::floor(v), nan_value);
}

// Clamps an int64 into [lo, hi].
constexpr std::int64_t clamp_i64(std::int64_t v, std::int64_t lo, std::int64_t hi) noexcept {
  return v < lo ? lo : (v > hi ? hi : v);
}

}  // namespace telv::common
