/*
 * Fixes the exact text a reply is written as: status first, then body, without spaces and with
 * object keys in the order they were added. Writing can fail, so local_api_reply_json returns a
 * result that the tests check before reading. The last test ties error codes to the words sent to
 * the caller.
 */
#include "localapi/reply.h"

#include <gtest/gtest.h>

using namespace telv::localapi;

TEST(LocalApiReply, TextIsStatusThenBodyInCompactJson) {
  struct Case { LocalApiReply reply; std::string text; };
  const Case cases[] = {
      {local_api_error(503, "keychain_unavailable"), R"({"status":503,"body":{"error":"keychain_unavailable"}})"},
      {invalid_field_reply("lastBlockId"), R"({"status":400,"body":{"error":"invalid_field","reason":"lastBlockId"}})"},
      {{5, nullptr}, R"({"status":5,"body":null})"},
      {{60, Json::array({1, "a"})}, R"({"status":60,"body":[1,"a"]})"},
      {{0, true}, R"({"status":0,"body":true})"},
      {{200, Json{{"z", 1}, {"a", Json{{"y", 2}, {"b", 3}}}}}, R"({"status":200,"body":{"z":1,"a":{"y":2,"b":3}}})"},
      {{200, Json{{"t", "q\"b\\s\n\x01"}}}, R"({"status":200,"body":{"t":"q\"b\\s\n\u0001"}})"},
  };
  for (const auto& c : cases) {
    auto text = local_api_reply_json(c.reply);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, c.text);
  }
}

TEST(LocalApiReply, BodyThatCannotBeWrittenIsTheWritersError) {
  // The byte 0xff cannot occur in UTF-8, so this string has no JSON form. The failure comes back
  // as an error value with a text, not as an exception.
  auto text = local_api_reply_json({200, Json{{"t", std::string("\xff")}}});
  ASSERT_FALSE(text.has_value());
  EXPECT_FALSE(text.error().empty());
}

TEST(LocalApiReply, EveryCodeHasItsWireText) {
  EXPECT_EQ(to_code(ApiCode::invalid_body), "invalid_body");
  EXPECT_EQ(to_code(ApiCode::daily_limit_reached), "daily_limit_reached");
  EXPECT_EQ(to_code(ApiCode::busy), "busy");
  EXPECT_EQ(local_api_error(409, ApiCode::time_up).body.dump(), R"({"error":"time_up"})");
}
