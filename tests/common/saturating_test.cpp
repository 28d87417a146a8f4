/*
 * Pins down 64-bit arithmetic that clamps at the ends of the range instead of wrapping, floor
 * division, and the conversion of doubles to integers. The helpers are pure functions, so the
 * checks stand alone and need no order.
 */
#include "common/saturating.h"

#include <gtest/gtest.h>

#include <limits>

using namespace telv::common;

TEST(Saturating, AddSubMulClampAtTheEnds) {
  EXPECT_EQ(sat_add(i64_max, 1000), i64_max);
  EXPECT_EQ(sat_add(i64_min, -1), i64_min);
  EXPECT_EQ(sat_add(2, 3), 5);
  EXPECT_EQ(sat_sub(i64_min, 1), i64_min);
  EXPECT_EQ(sat_sub(i64_max, -1), i64_max);
  // 0 - i64_min is 2^63, one above i64_max, so the true result does not fit and is clamped.
  EXPECT_EQ(sat_sub(0, i64_min), i64_max);
  EXPECT_EQ(sat_mul(i64_max, 2), i64_max);
  EXPECT_EQ(sat_mul(i64_min, 2), i64_min);
  EXPECT_EQ(sat_mul(i64_min, -1), i64_max);
  EXPECT_EQ(sat_mul(-3, 4), -12);
  EXPECT_EQ(sat_neg(i64_min), i64_max);
  EXPECT_EQ(sat_from_u64(std::numeric_limits<std::uint64_t>::max()), i64_max);
}

TEST(Saturating, FloorDivisionRoundsTowardsMinusInfinity) {
  struct Case { std::int64_t a, b, q, m; };
  // -7 / 2 is -3.5, which floors to -4 and leaves -7 - (-4 * 2) = 1; the remainder takes the
  // divisor's sign. Dividing by zero yields 0 and 0.
  const Case cases[] = {
      {7, 2, 3, 1},   {-7, 2, -4, 1}, {7, -2, -4, -1}, {-7, -2, 3, -1},
      {-86400000, 86400000, -1, 0}, {-1, 86400000, -1, 86399999},
      {i64_min, -1, i64_max, 0}, {5, 0, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(floor_div(c.a, c.b), c.q) << c.a << " / " << c.b;
    EXPECT_EQ(floor_mod(c.a, c.b), c.m) << c.a << " % " << c.b;
  }
}

TEST(Saturating, DoubleConversionClampsAndNeverTraps) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(f64_to_i64(nan, 42), 42);
  EXPECT_EQ(f64_to_i64(1e300), i64_max);
  EXPECT_EQ(f64_to_i64(-1e300), i64_min);
  EXPECT_EQ(f64_to_i64(inf), i64_max);
  EXPECT_EQ(f64_to_i64(-inf), i64_min);
  EXPECT_EQ(f64_to_i64(9223372036854775807.0), i64_max);  // rounds up to 2^63
  EXPECT_EQ(f64_to_i64(-2.7), -2);
  EXPECT_EQ(f64_floor_to_i64(-2.7), -3);
  EXPECT_EQ(f64_floor_to_i64(12.9), 12);
}
