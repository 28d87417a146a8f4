/*
 * Reads and compares JSON numbers across the three storage types the model keeps: unsigned, signed
 * and double. Conversions switch on the stored type, so an integer never passes through a double
 * on its way to int64. Comparison uses exact integer logic when both sides are integers and falls
 * back to doubles otherwise.
 */
#include "syncformat/json_number.h"

#include "common/saturating.h"

#include <cmath>

namespace telv::syncformat {

double json_number_as_double(const Json& v) noexcept {
  switch (v.type()) {
    case Json::value_t::number_unsigned: return static_cast<double>(v.get_ref<const Json::number_unsigned_t&>());
    case Json::value_t::number_integer: return static_cast<double>(v.get_ref<const Json::number_integer_t&>());
    case Json::value_t::number_float: return v.get_ref<const Json::number_float_t&>();
    default: return std::nan("");
  }
}

std::optional<std::int64_t> json_number_to_i64(const Json& v, std::int64_t nan_value) noexcept {
  switch (v.type()) {
    // A value above the int64 range becomes the int64 maximum instead of wrapping to a negative
    // number.
    case Json::value_t::number_unsigned: return common::sat_from_u64(v.get_ref<const Json::number_unsigned_t&>());
    case Json::value_t::number_integer: return v.get_ref<const Json::number_integer_t&>();
    case Json::value_t::number_float: return common::f64_to_i64(v.get_ref<const Json::number_float_t&>(), nan_value);
    default: return std::nullopt;
  }
}

int compare_json_numbers(const Json& a, const Json& b) noexcept {
  if (a.is_number_integer() && b.is_number_integer()) {  // true for unsigned as well: exact
    // Order as (negative?, magnitude): a negative signed value sorts below every unsigned one.
    auto neg = [](const Json& v) { return v.is_number_unsigned() ? false : v.get_ref<const Json::number_integer_t&>() < 0; };
    // The sign must be settled before the bits are compared: -1 has the same 64 bits as
    // 18446744073709551615.
    const bool na = neg(a), nb = neg(b);
    if (na != nb) return na ? -1 : 1;
    auto bits = [](const Json& v) {
      return v.is_number_unsigned() ? v.get_ref<const Json::number_unsigned_t&>()
                                    : static_cast<std::uint64_t>(v.get_ref<const Json::number_integer_t&>());
    };
    // Both non-negative, or both negative (two's complement keeps their order as unsigned).
    const std::uint64_t x = bits(a), y = bits(b);
    // For two negatives, -2 becomes 0xFFFFFFFFFFFFFFFE, which is below 0xFFFFFFFFFFFFFFFF for -1,
    // as it should be.
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  // With a double on either side precision ends at 2^53: the integer 9007199254740993 equals the
  // double 9007199254740992 here.
  const double x = json_number_as_double(a), y = json_number_as_double(b);
  // NaN, which a value that is not a number also becomes, is neither smaller nor larger and so
  // gives 0.
  return x < y ? -1 : (x > y ? 1 : 0);
}

}  // namespace telv::syncformat
