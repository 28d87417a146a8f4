/*
 * Pins down the canonical JSON text and the pieces it is built from: key order by UTF-16 code
 * units, string escapes and ECMAScript number formatting. Tables of fixed cases come first; a
 * fixture file then checks numbers in bulk, and seeded random strings check the comparison. Those
 * random strings are built from code points into UTF-8 and UTF-16 side by side, so the standard
 * library's own ordering of the UTF-16 form serves as the reference for cmp_utf16. The display
 * text, which keeps member order and leaves strings unquoted, is checked separately.
 */
#include "syncformat/canonical_json.h"
#include "syncformat/js_number.h"
#include "syncformat/utf16_order.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>

using namespace telv::syncformat;

namespace {

// Members go in through operator[], in the order given, so a key listed twice would keep its last
// value.
Json obj(std::initializer_list<std::pair<std::string, Json>> members) {
  Json o = Json::object();
  for (const auto& [k, v] : members) o[k] = v;
  return o;
}

}  // namespace

TEST(CanonicalJson, SortsKeysAtEveryDepthAndDropsWhitespace) {
  // Both levels are given out of order, b before a and d before c, so the expected text needs
  // sorting inside the nested object too.
  const Json doc = obj({{"b", 1}, {"a", obj({{"d", Json::array()}, {"c", nullptr}})}});
  EXPECT_EQ(canonical_json_string(doc), R"({"a":{"c":null,"d":[]},"b":1})");
  EXPECT_EQ(canonical_json_string(Json::object()), "{}");
  EXPECT_EQ(canonical_json_string(Json::array()), "[]");
  // Array elements stay where they are; only y and z inside the nested object change places.
  EXPECT_EQ(canonical_json_string(Json::parse(R"([true,false,null,[1,{"z":0,"y":[]}]])")),
            R"([true,false,null,[1,{"y":[],"z":0}]])");
}

TEST(CanonicalJson, InsertionOrderDoesNotChangeTheText) {
  const Json a = Json::parse(R"({"x":1,"y":{"p":"q","o":[3,2]},"é":true})");
  const Json b = Json::parse(R"({"é":true,"y":{"o":[3,2],"p":"q"},"x":1})");
  EXPECT_EQ(canonical_json_string(a), canonical_json_string(b));
}

TEST(CanonicalJson, KeysSortByUtf16CodeUnits) {
  // a, B, é, U+1F600, U+FF01: the supplementary character sorts before U+FF01 in UTF-16.
  const Json doc = obj({{"a", 1}, {"B", 2}, {"\xC3\xA9", 3}, {"\xF0\x9F\x98\x80", 4}, {"\xEF\xBC\x81", 5}});
  // U+1F600 starts with the unit D83D, which is below FF01. Its UTF-8 form starts with F0, above
  // EF, so a plain byte comparison would swap the last two keys.
  EXPECT_EQ(canonical_json_string(doc), "{\"B\":2,\"a\":1,\"\xC3\xA9\":3,\"\xF0\x9F\x98\x80\":4,\"\xEF\xBC\x81\":5}");
}

TEST(Utf16Order, ComparesByCodeUnits) {
  struct Case { std::string a, b; int sign; };
  const Case cases[] = {
      {"", "", 0},
      {"", "a", -1},
      {"abc", "abd", -1},
      {"abc", "ab", 1},
      {"B", "a", -1},
      {"a", "\xC3\xA9", -1},
      {"\xF0\x9F\x98\x80", "\xEF\xBC\x81", -1},          // U+1F600 < U+FF01 in UTF-16
      {"\xEE\x80\x80", "\xF0\x90\x80\x80", 1},            // U+E000 > U+10000
      {"\xED\x9F\xBF", "\xF0\x90\x80\x80", -1},           // U+D7FF < U+10000
      {"x\xF0\x9F\x98\x80y", "x\xF0\x9F\x98\x81", -1},    // same high surrogate, low decides
      {"long common prefix 0123456789 \xEF\xBC\x81", "long common prefix 0123456789 \xF0\x9F\x98\x80", 1},
      {"\xC3\xA9", "\xC3\xA9", 0},
      {"\xC3\xA9z", "\xC3\xA9", 1},
  };
  for (const auto& c : cases) {
    const int r = cmp_utf16(c.a, c.b);
    // The result is reduced to -1, 0 or 1, so cmp_utf16 may return an int of any size. The swapped
    // call below must give the opposite sign.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    const int back = cmp_utf16(c.b, c.a);
    EXPECT_EQ((back > 0) - (back < 0), -c.sign) << c.b << " vs " << c.a;
  }
  // One unit for a, one for é and two for the surrogate pair make 4, out of 7 UTF-8 bytes.
  EXPECT_EQ(utf16_length("a\xC3\xA9\xF0\x9F\x98\x80"), 4u);
}

TEST(CanonicalJson, EscapesOnlyWhatJsonRequires) {
  struct Case { std::string in, out; };
  // The explicit length 3 keeps the NUL inside the string; a plain literal would end at it. The
  // last case shows that the slash, 0x7F, U+2028 and U+2029 stay unescaped.
  const Case cases[] = {
      {std::string("a\0b", 3), R"("a\u0000b")"},
      {"\t\n\r\b\f", R"("\t\n\r\b\f")"},
      {"\x1f\x01", R"("\u001f\u0001")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"/ \x7f \xC3\xA9 \xE2\x80\xA8 \xE2\x80\xA9", "\"/ \x7f \xC3\xA9 \xE2\x80\xA8 \xE2\x80\xA9\""},
  };
  for (const auto& c : cases) {
    std::string out;
    write_json_string(out, c.in);
    EXPECT_EQ(out, c.out);
  }
  // Keys are escaped the same way.
  EXPECT_EQ(canonical_json_string(obj({{std::string("k\0", 2), "\t"}})), R"({"k\u0000":"\t"})");
}

TEST(CanonicalJson, NumbersAsEcmaScriptPrintsThem) {
  struct Case { Json in; std::string out; };
  // Integers are printed as the nearest double: 2^64-1 becomes 2^64, whose shortest digits
  // 18446744073709552 are padded with zeros. Plain notation gives way to an exponent at 1e21 and
  // below 1e-6.
  const Case cases[] = {
      {1.0, "1"},
      {-0.0, "0"},
      {0.1 + 0.2, "0.30000000000000004"},
      {std::numeric_limits<std::uint64_t>::max(), "18446744073709552000"},
      {std::int64_t{123456789012345678}, "123456789012345680"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854776000"},
      {1e21, "1e+21"},
      {1e20, "100000000000000000000"},
      {0.0000015, "0.0000015"},
      {0.00000015, "1.5e-7"},
      {0.000001, "0.000001"},
      {1e-7, "1e-7"},
      {1180591620717411303424.0, "1.1805916207174113e+21"},
      {5, "5"},
      {5.0, "5"},
      {-2.5, "-2.5"},
      {123.0, "123"},
      {1.5, "1.5"},
      {0.5, "0.5"},
  };
  for (const auto& c : cases) EXPECT_EQ(canonical_json_string(c.in), c.out) << c.in.dump();
  // NaN and the infinities have no JSON form, so the formatter is called directly for them.
  EXPECT_EQ(format_js_number(std::numeric_limits<double>::quiet_NaN()), "NaN");
  EXPECT_EQ(format_js_number(std::numeric_limits<double>::infinity()), "Infinity");
  EXPECT_EQ(format_js_number(-std::numeric_limits<double>::infinity()), "-Infinity");
}

// Expected texts were produced by String(x) in node over random bit patterns, integers near
// 2^53, 2^63, 2^64 and powers of ten around the plain/exponent boundaries.
TEST(JsNumber, AgreesWithEcmaScriptOverTheFixture) {
  // The directory macro is joined to the file name by literal concatenation, so it must expand to
  // a string literal.
  std::ifstream in(TELV_SYNCFORMAT_FIXTURES "/js_numbers.txt");
  ASSERT_TRUE(in) << "fixture missing";
  std::string line;
  int checked = 0, wrong = 0;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string hex, expected;
    ls >> hex >> expected;
    // The hex field is the raw bit pattern of a double, for example 3ff0000000000000 for 1.0, so
    // no decimal parsing can disturb the value under test.
    const double v = std::bit_cast<double>(std::stoull(hex, nullptr, 16));
    const std::string got = format_js_number(v);
    // The counter rises on a mismatch alone, because && stops early on a match. The first ten
    // mismatches are printed, and the later ones still count towards the final check.
    if (got != expected && ++wrong <= 10) ADD_FAILURE() << hex << ": got " << got << ", expected " << expected;
    ++checked;
  }
  // Without a lower bound, an empty or cut-off fixture would pass with nothing compared.
  EXPECT_GT(checked, 3000);
  EXPECT_EQ(wrong, 0);
}

TEST(DisplayText, HumanStyleTextOfEachKind) {
  struct Case { Json in; std::string out; };
  // Strings appear raw, even inside containers, and z stays ahead of a because members are not
  // sorted here.
  const Case cases[] = {
      {nullptr, "null"},
      {true, "true"},
      {5, "5"},
      {2.50, "2.5"},
      {"a \"b\"\t", "a \"b\"\t"},
      {Json::array(), "[]"},
      {Json::object(), "{}"},
      {Json::parse(R"([1,"x",[null]])"), "[1, x, [null]]"},
      {Json::parse(R"({"z":1,"a":{"k":"v"}})"), "{z: 1, a: {k: v}}"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_display_text(c.in), c.out);
}

namespace {

// Test-side encoders: each generated string is built from code points straight into both forms,
// so the expected order (UTF-16 units compared lexicographically) needs no decoding.
void append_utf8(std::string& s, char32_t cp) {
  // The lead byte carries the top bits and each following byte six more. U+00E9 gives 0xC0|3 = C3
  // and 0x80|0x29 = A9; U+1F600 gives F0 9F 98 80.
  if (cp < 0x80) {
    s.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    s.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    s.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    s.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    s.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

void append_utf16(std::u16string& s, char32_t cp) {
  if (cp < 0x10000) {
    s.push_back(static_cast<char16_t>(cp));
  } else {
    // For U+1F600 the offset is F600: its top ten bits are 3D, giving D83D, and its low ten bits
    // are 200, giving DE00.
    s.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
    s.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
  }
}

}  // namespace

TEST(Utf16Order, AgreesWithUtf16UnitOrderOnGeneratedStrings) {
  // Code points from the ranges where UTF-16 order and code-point order part ways.
  const char32_t pool[] = {U'a', U'b', U'z', 0x7F, 0xE9, 0x7FF, 0x800, 0xD7FF, 0xE000, 0xFB01, 0xFF01, 0xFFFD,
                           0xFFFF, 0x10000, 0x1F600, 0x1F601, 0x10FFFF};
  // The fixed seed makes a failing pair come back on the next run.
  std::mt19937_64 rng(11);
  auto make = [&](std::string& u8, std::u16string& u16) {
    // Shared prefixes of ASCII and non-ASCII text, so the first difference falls anywhere.
    const std::size_t prefix = rng() % 20;
    for (std::size_t i = 0; i < prefix; ++i) {
      // The pattern depends on i alone, so two strings agree up to the shorter prefix. It begins
      // a, b, c, a, U+1F600, c.
      const char32_t cp = (i % 5 == 4) ? char32_t{0x1F600} : static_cast<char32_t>(U'a' + i % 3);
      append_utf8(u8, cp);
      append_utf16(u16, cp);
    }
    for (std::size_t n = rng() % 4; n > 0; --n) {
      const char32_t cp = pool[rng() % std::size(pool)];
      append_utf8(u8, cp);
      append_utf16(u16, cp);
    }
  };
  for (int i = 0; i < 20000; ++i) {
    std::string a8, b8;
    std::u16string a16, b16;
    make(a8, a16);
    make(b8, b16);
    // u16string compares unit by unit and puts a proper prefix first, which is the order cmp_utf16
    // has to reproduce from UTF-8.
    const int expected = a16 < b16 ? -1 : (b16 < a16 ? 1 : 0);
    const int got = cmp_utf16(a8, b8);
    ASSERT_EQ((got > 0) - (got < 0), expected) << a8 << " vs " << b8;
    ASSERT_EQ(utf16_length(a8), a16.size());
  }
}

TEST(Utf16Order, ArbitraryBytesOrderConsistentlyAndNeverFault) {
  std::mt19937_64 rng(12);
  for (int i = 0; i < 20000; ++i) {
    std::string a(rng() % 12, '\0'), b;
    for (auto& c : a) c = static_cast<char>(rng() % 4 == 0 ? 'a' : rng());
    // b starts with a random part of a, so that differences also fall late in the string. The + 1
    // allows the whole of a and avoids a modulo by zero when a is empty.
    b = a.substr(0, rng() % (a.size() + 1));
    for (std::size_t n = rng() % 4; n > 0; --n) b.push_back(static_cast<char>(rng()));
    const int ab = cmp_utf16(a, b), ba = cmp_utf16(b, a);
    // Arbitrary bytes have no reference order, so the test asks for antisymmetry and equality with
    // itself.
    ASSERT_EQ((ab > 0) - (ab < 0), -((ba > 0) - (ba < 0)));
    ASSERT_EQ(cmp_utf16(a, a), 0);
    std::string out;
    write_json_string(out, a);  // bytes pass through; only the escapes change
  }
}
