/*
 * Runs the same JSON values through three readers that turn numbers into 64-bit integers, and
 * fixes where their rules differ. Two look up a member of an object; the third takes a pointer to
 * the value itself.
 */
#include "common/json_numbers.h"
#include "common/saturating.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

using namespace telv::common;

namespace {

constexpr auto none = std::nullopt;
const double inf = std::numeric_limits<double>::infinity();

// The same inputs through all three readers; the columns are where they part ways.
struct Case {
  std::string name;
  Json value;
  std::optional<std::int64_t> get_i64, whole, finite;
};

}  // namespace

TEST(JsonNumbers, EachReaderKeepsItsOwnRule) {
  // Fractions are cut toward zero, so -2.9 gives -2, except in the whole reader, which refuses
  // them. Finite values out of range, such as 1e30, clamp to the nearest limit in all three;
  // infinity clamps only in json_get_i64.
  const Case cases[] = {
      {"int", 42, 42, 42, 42},
      {"negative int", -7, -7, -7, -7},
      {"u64 max", Json::parse("18446744073709551615"), i64_max, i64_max, i64_max},
      {"fraction", -2.9, -2, none, -2},
      {"positive fraction", 12.9, 12, none, 12},
      {"whole double", 2.0, 2, 2, 2},
      {"1e30", Json::parse("1e30"), i64_max, i64_max, i64_max},
      {"-1e30", Json::parse("-1e30"), i64_min, i64_min, i64_min},
      {"+inf", inf, i64_max, none, none},
      {"-inf", -inf, i64_min, none, none},
      {"nan", std::numeric_limits<double>::quiet_NaN(), none, none, none},
      {"text", "5", none, none, none},
      {"bool", true, none, none, none},
      {"null", nullptr, none, none, none},
      {"array", Json::array({1}), none, none, none},
  };
  for (const auto& c : cases) {
    const Json obj = {{"n", c.value}};
    EXPECT_EQ(json_get_i64(obj, "n"), c.get_i64) << c.name;
    EXPECT_EQ(json_get_whole_i64(obj, "n"), c.whole) << c.name;
    EXPECT_EQ(json_finite_number_as_i64(&c.value), c.finite) << c.name;
  }
}

TEST(JsonNumbers, MemberReadersNeedAnObjectWithTheMember) {
  // The member sits one level down, inside an array, and must not be searched for there.
  const Json not_object = Json::array({{{"n", 1}}});
  EXPECT_EQ(json_get_i64(not_object, "n"), none);
  EXPECT_EQ(json_get_whole_i64(not_object, "n"), none);
  EXPECT_EQ(json_get_i64(Json(5), "n"), none);
  const Json obj = {{"m", 1}};
  EXPECT_EQ(json_get_i64(obj, "n"), none);
  EXPECT_EQ(json_get_whole_i64(obj, "n"), none);
  // A null pointer reads as no number instead of being dereferenced.
  EXPECT_EQ(json_finite_number_as_i64(nullptr), none);
}
