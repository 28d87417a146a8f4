/*
 * Checks splitting URLs into parts, writing and reading form-encoded pairs, and repairing broken
 * UTF-8. The form parser follows the same replacement rule as utf8_lossy: bytes that are not valid
 * UTF-8 come out as U+FFFD.
 */
#include "common/url.h"

#include <gtest/gtest.h>

using namespace telv::common;

TEST(Url, ParsesDeepLinksAndWebUrlsIntoParts) {
  auto link = parse_url("telv://auth/callback?s=abc&code=x#frag=1");
  ASSERT_TRUE(link.has_value());
  EXPECT_EQ(link->scheme, "telv");
  EXPECT_EQ(link->host, "auth");
  EXPECT_EQ(link->path, "/callback");
  EXPECT_EQ(link->query, "s=abc&code=x");
  EXPECT_EQ(link->fragment, "frag=1");

  auto bare = parse_url("telv://auth");
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->path, "/");
  EXPECT_FALSE(bare->query.has_value());

  // No scheme before the colon, no scheme separator, or a line break inside the URL makes the
  // parse fail as a whole.
  for (const char* bad : {"", "no scheme", "telv://auth/x\r\ny", "://auth"}) {
    EXPECT_FALSE(parse_url(bad).has_value()) << bad;
  }
}

TEST(Url, FormSerializerEncodesLikeTheUrlStandard) {
  EXPECT_EQ(form_urlencode("https://telv.example/auth/desktop?s=a-b_c"),
            "https%3A%2F%2Ftelv.example%2Fauth%2Fdesktop%3Fs%3Da-b_c");
  EXPECT_EQ(form_urlencode("a b*.~é"), "a+b*.%7E%C3%A9");
  EXPECT_EQ(*url_append_query("https://telv.example/auth/desktop", {{"s", "n=1"}}),
            "https://telv.example/auth/desktop?s=n%3D1");
  // The new pair joins the existing query with & and goes before the fragment.
  EXPECT_EQ(*url_append_query("https://x.example/p?a=1#top", {{"s", "z"}}), "https://x.example/p?a=1&s=z#top");
}

TEST(Url, FormParserDecodesPairs) {
  // The empty piece between && is skipped, b without = gets an empty value, both a pairs stay in
  // order, and the malformed %zz is kept as text.
  const FormPairs pairs = form_urldecode("a=1&&b&c=x+y%20z&a=2&d=%zz&e=%C3%A9&f=%FF");
  const FormPairs expected = {{"a", "1"}, {"b", ""}, {"c", "x y z"}, {"a", "2"},
                              {"d", "%zz"}, {"e", "é"}, {"f", "\xEF\xBF\xBD"}};
  EXPECT_EQ(pairs, expected);
}

TEST(Url, Utf8LossyReplacesMaximalSubparts) {
  struct Case { std::string in; std::string out; };
  const std::string r = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"plain", "plain"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"\xE2\x82", r},              // a truncated three-byte sequence is one replacement
      {"\xE2\x82x", r + "x"},
      {"\xC0\xAF", r + r},          // overlong lead bytes are never valid
      {"\xED\xA0\x80", r + r + r},  // a surrogate
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out);
}
