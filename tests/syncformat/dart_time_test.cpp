#include "syncformat/dart_time.h"
#include "syncformat/json_read.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>

using namespace telv::syncformat;

namespace {

// Sets TZ for the scope of one test and restores UTC (the suite's default) afterwards.
class ZoneScope {
 public:
  explicit ZoneScope(const char* tz) { set(tz); }
  ~ZoneScope() { set("UTC"); }
  ZoneScope(const ZoneScope&) = delete;
  ZoneScope& operator=(const ZoneScope&) = delete;

 private:
  static void set(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }
};

constexpr std::optional<std::int64_t> none = std::nullopt;

}  // namespace

TEST(DartTime, TextFormsInUtcAndWithOffsets) {
  struct Case { std::string text; std::optional<std::int64_t> ms; };
  const Case cases[] = {
      {"2024-05-01T10:20:30Z", 1714558830000},
      {"20240501T102030Z", 1714558830000},
      {"2024-05-01T10:20:30z", 1714558830000},
      {"2024-05-01T10:20:30 Z", 1714558830000},
      {"2024-05-01T10:20:30.123456Z", 1714558830123},
      {"2024-05-01T10:20:30,5Z", 1714558830500},
      {"2024-05-01T10:20:30.1234567891Z", 1714558830123},
      {"2024-05-01 10:20:30+02:00", 1714551630000},
      {"2024-05-01T10:20:30 -0530", 1714578630000},
      {"2024-05-01T10:20:30+02", 1714551630000},
      {"2024-05-01T10:20Z", 1714558800000},
      {"2024-05-01T10Z", 1714557600000},
      {"2024-13-01T00:00:00Z", 1735689600000},
      {"2024-03-00T00:00:00Z", 1709164800000},            // day 0: the last day of February
      {"2024-05-01T24:00:00Z", 1714608000000},            // hour 24: next midnight
      {"2024-05-01T10:99:99Z", 1714557600000 + 99 * 60000 + 99000},
      {"1969-12-31T23:59:59.9995Z", 0},
      {"1969-12-31T23:59:59.999Z", -1},
      {"1970-01-01T00:00:00Z", 0},
      {"-000001-01-01T00:00:00Z", -62198755200000},
      {"+275760-09-13T00:00:00Z", 8640000000000000},
      {"+275760-09-13T00:00:00.001Z", none},
      {"-271821-04-20T00:00:00Z", -8640000000000000},
      {"-271821-04-19T23:59:59.999Z", none},
      {"202405011020Z", none},  // no T: the time part needs a separator
      {" 2024-05-01T10:20:30Z", none},
      {"2024-05-01T10:20:30Z ", none},
      {"2024-5-1", none},
      {"yesterday", none},
      {"", none},
      {"2024-05-01T10:20:30+2", none},
  };
  for (const auto& c : cases) EXPECT_EQ(dart_time_millis(Json(c.text)), c.ms) << c.text;
}

TEST(DartTime, NumbersTruncateAndSaturate) {
  struct Case { Json v; std::optional<std::int64_t> ms; };
  const Case cases[] = {
      {1714558830000.9, 1714558830000},
      {-1.9, -1},
      {std::int64_t{42}, 42},
      {1e300, std::numeric_limits<std::int64_t>::max()},
      {-1e300, std::numeric_limits<std::int64_t>::min()},
      {std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::int64_t>::max()},
      {nullptr, none},
      {true, none},
      {Json::array(), none},
      {Json::object(), none},
      {"1714558830000", none},
  };
  for (const auto& c : cases) EXPECT_EQ(dart_time_millis(c.v), c.ms) << c.v.dump();
}

TEST(DartTime, TextWithoutZoneIsLocalWallClockTime) {
  {
    ZoneScope berlin("Europe/Berlin");
    // Summer time (UTC+2): local midnight of 2024-05-01 is 22:00 UTC the day before.
    EXPECT_EQ(dart_time_millis(Json("2024-05-01")), 1714514400000);
    // Winter time (UTC+1).
    EXPECT_EQ(dart_time_millis(Json("2024-01-15T12:00:00")), 1705316400000);
    // A zone designator still wins over the local zone.
    EXPECT_EQ(dart_time_millis(Json("2024-05-01T10:20:30Z")), 1714558830000);
  }
  {
    ZoneScope new_york("America/New_York");
    // 02:30 on 2024-03-10 does not exist (clocks jump from 02:00 to 03:00): the offset of 01:30
    // (EST, UTC-5) applies, giving 07:30 UTC.
    EXPECT_EQ(dart_time_millis(Json("2024-03-10T02:30:00")), 1710055800000);
    EXPECT_EQ(dart_time_millis(Json("2024-03-10T01:30:00")), 1710052200000);
    EXPECT_EQ(dart_time_millis(Json("2024-03-10T03:30:00")), 1710055800000);
    // 01:30 on 2024-11-03 exists twice; either reading is an instant of that wall-clock time.
    const auto twice = dart_time_millis(Json("2024-11-03T01:30:00"));
    ASSERT_TRUE(twice.has_value());
    EXPECT_TRUE(*twice == 1730611800000 || *twice == 1730615400000) << *twice;
  }
  EXPECT_EQ(dart_time_millis(Json("2024-05-01")), 1714521600000);  // back in UTC
}

TEST(RepairLoneSurrogates, ReplacesOnlyLoneSurrogatesInsideStrings) {
  struct Case { std::string text; Json expected; };
  const Case cases[] = {
      {R"(["a\ud800b"])", Json::array({"a\xEF\xBF\xBD" "b"})},
      {R"(["\ud83d\ude00"])", Json::array({"\xF0\x9F\x98\x80"})},
      {R"(["\udc00\ud800"])", Json::array({"\xEF\xBF\xBD\xEF\xBF\xBD"})},
      {R"(["\ud800\u0041"])", Json::array({"\xEF\xBF\xBD" "A"})},
      {R"(["\ud800"])", Json::array({"\xEF\xBF\xBD"})},
      {R"({"k\uDBFF":"\\ud800"})", Json::parse(R"({"k\uFFFD":"\\ud800"})")},  // an escaped backslash is no escape
      {R"(["q\"\udfff"])", Json::array({"q\"\xEF\xBF\xBD"})},
      {R"(["\u00e9"])", Json::array({"\xC3\xA9"})},
      {R"([1,2])", Json::array({1, 2})},
  };
  for (const auto& c : cases) {
    const auto r = repair_lone_surrogates(c.text);
    ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error().message;
    EXPECT_EQ(*r, c.expected) << c.text;
  }
  // Outside a string literal the text reaches the reader unchanged, which refuses it.
  EXPECT_FALSE(repair_lone_surrogates(R"([1, \ud800])").has_value());
  EXPECT_FALSE(repair_lone_surrogates("not json").has_value());
  EXPECT_FALSE(repair_lone_surrogates(R"(["\ud8)").has_value());
}

TEST(CheckedParse, RefusesDuplicateKeysLoneSurrogatesAndOverflow) {
  EXPECT_TRUE(parse_json_checked(R"({"a":{"b":1},"c":{"b":2}})").has_value());
  EXPECT_FALSE(parse_json_checked(R"({"a":1,"a":2})").has_value());
  EXPECT_FALSE(parse_json_checked(R"([{"x":{"a":1,"a":1}}])").has_value());
  EXPECT_FALSE(parse_json_checked(R"(["\ud800"])").has_value());
  EXPECT_FALSE(parse_json_checked("[\"\xC3\"]").has_value());
  EXPECT_FALSE(parse_json_checked("[1e400]").has_value());
  // The plain reader keeps the later duplicate and the first position.
  const auto loose = parse_json(R"({"a":1,"b":0,"a":2})");
  ASSERT_TRUE(loose.has_value());
  EXPECT_EQ(loose->dump(), R"({"a":2,"b":0})");
  // Unsigned, signed and double stay apart.
  const auto nums = parse_json("[18446744073709551615,-1,1.0]");
  ASSERT_TRUE(nums.has_value());
  EXPECT_TRUE((*nums)[0].is_number_unsigned());
  EXPECT_TRUE((*nums)[1].is_number_integer() && !(*nums)[1].is_number_unsigned());
  EXPECT_TRUE((*nums)[2].is_number_float());
}
