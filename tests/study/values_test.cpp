/*
 * Pins down the small value helpers of the study code by feeding them edge values and comparing
 * results: lenient date text and day arithmetic, typed reads from JSON, list filters and the
 * shuffle. The tests do not depend on each other and share no state. Date cases go from text
 * through parsing to day numbers and back to text, so a wrong step shows in the final string. The
 * shuffle is checked by its draw count and by the spread of its results.
 */
#include "study/common/values.h"

#include "common/saturating.h"

#include <gtest/gtest.h>

#include <array>
#include <map>

using namespace telv::study;
using telv::common::i64_max;
using telv::common::i64_min;

namespace {

// Counts the draws a shuffle takes from the source it is given.
class CountingRandom final : public telv::common::RandomSource {
 public:
  explicit CountingRandom(std::uint64_t seed) : inner(seed) {}
  // Counts calls, not bytes, then passes the request on to the seeded generator, so counting
  // leaves the random sequence as it was.
  void fill(std::span<std::uint8_t> out) override {
    ++fills;
    inner.fill(out);
  }
  telv::common::SeededRandom inner;
  int fills = 0;
};

}  // namespace

TEST(StudyValues, LocalDateArithmetic) {
  struct Case {
    const char* text;
    std::int64_t add;
    const char* expected;
  };
  // Out-of-range parts roll over: month 13 of 2024 becomes January 2025, and day 40 counted from
  // there is 9 February. An unreadable or empty month counts as 0, the December before, while a
  // missing part counts as 1. In "2024--1-05" the empty second part is month 0 and the third part,
  // 1, is the day.
  const Case cases[] = {
      {"", -1, "-001-12-31"},          {"2024-13-40", 0, "2025-02-09"}, {"2024-xx-05", 0, "2023-12-05"},
      {"2024-1-5", 0, "2024-01-05"},   {"2024-12-31", 1, "2025-01-01"}, {"2024-03-01", -1, "2024-02-29"},
      {"2023-03-01", -1, "2023-02-28"}, {"1970-01-01", -1, "1969-12-31"}, {"2024", 0, "2024-01-01"},
      {"+2024-+1-05", 0, "2024-01-05"}, {"2024--1-05", 0, "2023-12-01"},
  };
  for (const auto& c : cases) EXPECT_EQ(local_date_add_days(c.text, c.add), c.expected) << c.text << " " << c.add;

  EXPECT_EQ(parse_local_date(""), (CivilDate{0, 1, 1}));
  EXPECT_EQ(parse_local_date("2024"), (CivilDate{2024, 1, 1}));
  EXPECT_EQ(parse_local_date("2024-xx-05"), (CivilDate{2024, 0, 5}));
  EXPECT_EQ(parse_local_date("2024-13-40-9"), (CivilDate{2024, 13, 40}));
  EXPECT_EQ(parse_local_date("99999999999999999999-1-1").year, 0);
  // From 1970 to 2000 there are 30 × 365 days plus 7 leap days, 10957; January and a 29-day
  // February add 60.
  EXPECT_EQ(days_from_civil(2000, 3, 1), 11017);
  EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
  EXPECT_EQ(days_from_civil(1969, 12, 31), -1);
  EXPECT_EQ(civil_from_days(11017), (CivilDate{2000, 3, 1}));
  EXPECT_EQ(previous_local_date("2024-03-01"), "2024-02-29");
}

// Run under -fsanitize=undefined this shows no overflow; without the sanitizer it checks that
// the ends saturate instead of wrapping.
TEST(StudyValues, YearsAndDaysNearTheEndsOfInt64Saturate) {
  EXPECT_EQ(days_from_civil(i64_max, 12, 31), i64_max);
  EXPECT_EQ(days_from_civil(i64_min, 1, 1), i64_min);
  EXPECT_EQ(days_from_civil(i64_max, i64_max, i64_max), i64_max);
  // 1 January of year 0 is day -719528 and day n of a month adds n - 1, hence the largest value
  // less 719529.
  EXPECT_EQ(days_from_civil(0, 1, i64_max), i64_max - 719529);
  const CivilDate far = civil_from_days(i64_max);
  EXPECT_GT(far.year, 0);
  EXPECT_GE(far.month, 1);
  EXPECT_LE(far.month, 12);
  EXPECT_LT(civil_from_days(i64_min).year, 0);
  EXPECT_FALSE(local_date_add_days("9223372036854775807-12-31", i64_max).empty());
  EXPECT_FALSE(local_date_add_days("-9223372036854775808-01-01", i64_min).empty());
  // A date in range still moves by exactly one day after the wide arithmetic.
  const std::string big = local_date_add_days("25000000000000-02-28", 1);
  // The year divides by 400, so it is a leap year and 28 February is followed by the 29th.
  EXPECT_EQ(big, "25000000000000-02-29");
}

TEST(StudyValues, JsonReaders) {
  const Json n39 = 3.9, neg = -0.5, big = 30000, digits = "1", yes = true;
  EXPECT_EQ(json_int_clamped(&n39, 0, 21600), 3);
  EXPECT_EQ(json_int_clamped(&neg, 0, 21600), 0);
  EXPECT_EQ(json_int_clamped(&big, 0, 21600), 21600);
  EXPECT_EQ(json_int_clamped(&digits, 0, 21600), std::nullopt);
  EXPECT_EQ(json_int_clamped(&yes, 0, 21600), std::nullopt);
  EXPECT_EQ(json_int_clamped(nullptr, 0, 21600), std::nullopt);

  const Json list = Json::parse(R"(["a", 1, "b", null, "c"])");
  // The cap counts the strings kept, not the elements looked at: with a cap of 2, the number
  // between "a" and "b" is skipped without using it up.
  EXPECT_EQ(json_string_list_capped(&list, 10), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(json_string_list_capped(&list, 2), (std::vector<std::string>{"a", "b"}));
  const Json obj = Json::parse(R"({"a":"b"})");
  EXPECT_TRUE(json_string_list_capped(&obj, 10).empty());
  EXPECT_EQ(doc_question_id(Json::parse(R"({"questionId":"q1"})")), "q1");
  EXPECT_EQ(doc_question_id(Json::parse(R"({"questionId":12})")), std::nullopt);

  struct IdCase {
    std::string text;
    bool ok;
  };
  const IdCase ids[] = {{"", false}, {std::string(65, 'x'), false}, {std::string(64, 'x'), true},
                        {"a-b_C9", true}, {"caf\xc3\xa9", false}, {"a b", false}};
  for (const auto& c : ids) EXPECT_EQ(is_valid_id(c.text), c.ok) << c.text;
}

TEST(StudyValues, ListFilters) {
  const std::vector<std::string> texts{"b", "a", "b", "c", "a"};
  EXPECT_EQ(strings_deduplicated(texts), (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(strings_in_list(texts, {"a", "z"}), (std::vector<std::string>{"a", "a"}));
  EXPECT_EQ(strings_in_set(texts, {"c"}), (std::vector<std::string>{"c"}));
}

TEST(StudyValues, ShuffleDrawsOncePerItemButOne) {
  for (std::size_t n : {0u, 1u, 2u, 7u}) {
    CountingRandom random(9);
    std::vector<std::string> items;
    for (std::size_t i = 0; i < n; ++i) items.push_back(std::to_string(i));
    const auto out = shuffled_copy(items, random);
    EXPECT_EQ(random.fills, n < 2 ? 0 : static_cast<int>(n - 1)) << n;
    auto sorted = out;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, items);
  }
  // The thread's own generator works and keeps the items.
  EXPECT_EQ(shuffled_copy({"x"}, thread_random()), (std::vector<std::string>{"x"}));
}

// Six orders of three items, 60,000 shuffles: each order is expected 10,000 times. The 0.999
// quantile of chi-square with 5 degrees of freedom is 20.515.
TEST(StudyValues, SeededShufflesOfThreeAreUniform) {
  telv::common::SeededRandom random(20240601);
  std::map<std::string, int> counts;
  const std::vector<std::string> items{"a", "b", "c"};
  for (int i = 0; i < 60000; ++i) {
    const auto out = shuffled_copy(items, random);
    ++counts[out[0] + out[1] + out[2]];
  }
  // Has to hold before the sum below, which runs over the orders seen: an order that never came up
  // would add nothing instead of its 10,000.
  ASSERT_EQ(counts.size(), 6u);
  double chi = 0;
  for (const auto& [order, n] : counts) chi += (n - 10000.0) * (n - 10000.0) / 10000.0;
  EXPECT_LT(chi, 20.515);
}
