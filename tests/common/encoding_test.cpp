/*
 * Pins the hex and Base64 codecs to known pairs in both directions, and checks that the decoders
 * return no value for malformed text.
 */
#include "common/encoding.h"

#include <gtest/gtest.h>

using namespace telv::common;

TEST(Encoding, HexRoundTripsAndRefusesBadText) {
  const Bytes b = {0x00, 0x7f, 0xab, 0xff};
  EXPECT_EQ(hex_lower(b), "007fabff");
  EXPECT_EQ(hex_decode("007FabFF"), b);
  // An odd number of digits leaves half a byte.
  EXPECT_FALSE(hex_decode("abc").has_value());
  EXPECT_FALSE(hex_decode("zz").has_value());
}

TEST(Encoding, Base64KnownVectors) {
  struct Case { const char* plain; const char* std; const char* url; };
  const Case cases[] = {
      {"", "", ""}, {"f", "Zg==", "Zg"}, {"fo", "Zm8=", "Zm8"}, {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"}, {"\xfb\xff", "+/8=", "-_8"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(as_bytes(c.plain)), c.std);
    EXPECT_EQ(base64url_encode(as_bytes(c.plain)), c.url);
    EXPECT_EQ(base64_decode_strict(c.std), to_bytes(c.plain));
    EXPECT_EQ(base64url_decode_strict(c.url), to_bytes(c.plain));
  }
}

TEST(Encoding, StrictBase64RefusesSloppyInput) {
  // "Zh==" carries 12 bits for one byte, and h (100001) leaves 0001 over; only zero bits may be
  // left, as in "Zg==".
  for (const char* bad : {"Zg", "Zg=", "Z===", "Zh==", "Zm9v\n", " Zm9v", "Zm9v!A==", "Zm=v", "-_8="}) {
    EXPECT_FALSE(base64_decode_strict(bad).has_value()) << bad;
  }
  // The URL form takes neither padding nor the + and / letters.
  for (const char* bad : {"Zg==", "Z", "Zh", "+/8"}) {
    EXPECT_FALSE(base64url_decode_strict(bad).has_value()) << bad;
  }
}
