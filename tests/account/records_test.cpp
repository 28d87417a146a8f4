/*
 * Checks the two readers that turn JSON into account records, and the writers beside them.
 * read_persisted takes the session text from the secret store and is strict, because a
 * half-understood session is worth less than none. user_from_auth_user takes the service's user
 * object and is lenient: apart from the id, a member of the wrong type counts as absent.
 */
#include "account/account_records.h"

#include <gtest/gtest.h>

using namespace telv::account;

TEST(PersistedSession, ReadsTheStoredFormsStrictly) {
  struct Case {
    const char* text;
    bool readable;
  };
  // Unknown members and any order are accepted, and so is an array form, but only with exactly
  // four user entries and two outer ones. A member given twice is refused at either level, since
  // it would be unclear which value counts. Optional members may be missing or null but not of
  // another type, while the id and the refresh token must be strings. Blanks may follow the value,
  // other text may not.
  const Case cases[] = {
      {R"({"user":{"id":"u"},"refresh_token":"r"})", true},
      {R"({"refresh_token":"r","user":{"provider":null,"id":"u","extra":[1]},"more":{"x":1}})", true},
      {R"([["u",null,"Ana",null],"r"])", true},
      {R"({"user":{"id":"u"},"refresh_token":"r"}  )", true},
      {R"({"refresh_token":"r"})", false},
      {R"({"user":{"id":"u"}})", false},
      {R"({"user":{"id":"u"},"refresh_token":"r","refresh_token":"s"})", false},
      {R"({"user":{"id":"u","id":"v"},"refresh_token":"r"})", false},
      {R"({"user":{"id":7},"refresh_token":"r"})", false},
      {R"({"user":{"id":"u","email":3},"refresh_token":"r"})", false},
      {R"({"user":{"id":"u"},"refresh_token":null})", false},
      {R"({"user":{"id":"u"},"refresh_token":"r"} x)", false},
      {R"([["u",null,null],"r"])", false},
      {R"([["u",null,null,null],"r","x"])", false},
      {"", false},
      {"null", false},
  };
  for (const auto& c : cases) EXPECT_EQ(read_persisted(c.text).has_value(), c.readable) << c.text;

  auto p = read_persisted(R"({"user":{"id":"u"},"refresh_token":"r"})");
  ASSERT_TRUE(p.has_value());
  EXPECT_FALSE(p->user.email || p->user.name || p->user.provider);
  // Writing produces the object form with absent members as explicit nulls, so a text read in a
  // shorter form comes back longer.
  EXPECT_EQ(persisted_json_text(*p), R"({"user":{"id":"u","email":null,"name":null,"provider":null},"refresh_token":"r"})");
}

TEST(PersistedSession, ErrorTextsNeverQuoteTheStoredText) {
  // The text breaks right after the token, where a parser message that quotes its input would be
  // likely to include it.
  auto p = read_persisted(R"({"user":{"id":"u"},"refresh_token":"rt-secret-value" oops)");
  ASSERT_FALSE(p.has_value());
  // The search is for the start of the token only, so a shortened quote is caught too.
  EXPECT_EQ(p.error().find("rt-secret"), std::string::npos);
}

TEST(AuthUser, BuildsTheUserFromTheServiceObject) {
  struct Case {
    const char* json;
    const char* expected;  // user_json, or nullptr for "no user id"
  };
  // "full_name" wins whenever it is a string, even an empty one. As the number 3 it is passed over
  // and "name" is used. An "app_metadata" that is no object gives no provider instead of a
  // failure, and only a missing or non-string id refuses the user.
  const Case cases[] = {
      {R"({"id":"u","email":"a@b.c","user_metadata":{"full_name":"Ana","name":"A"},"app_metadata":{"provider":"apple"}})",
       R"({"id":"u","email":"a@b.c","name":"Ana","provider":"apple"})"},
      {R"({"id":"u","email":5,"user_metadata":{"full_name":"","name":"A"}})",
       R"({"id":"u","email":null,"name":"","provider":null})"},
      {R"({"id":"u","user_metadata":{"full_name":3,"name":"A"},"app_metadata":"google"})",
       R"({"id":"u","email":null,"name":"A","provider":null})"},
      {R"({"id":"u"})", R"({"id":"u","email":null,"name":null,"provider":null})"},
      {R"({"id":1})", nullptr},
      {"null", nullptr},
  };
  for (const auto& c : cases) {
    auto u = user_from_auth_user(Json::parse(c.json));
    if (c.expected == nullptr) {
      ASSERT_FALSE(u.has_value()) << c.json;
      EXPECT_EQ(u.error(), "no user id");
    } else {
      ASSERT_TRUE(u.has_value()) << c.json;
      EXPECT_EQ(user_json(*u).dump(), c.expected);
    }
  }
}
