/*
 * Feeds the JSON reader hostile, malformed and borderline text, and checks what it accepts and how
 * it describes a refusal. Helpers build text of an exact depth or width, so cases can sit on a
 * limit and one past it. The main table goes through both nlohmann models, which must agree. Later
 * tests turn on the optional rules one at a time and measure values built in memory.
 */
#include "common/json_reader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

using namespace telv::common;

namespace {

// A depth of 2 gives [[]]; the innermost empty array counts as a level.
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// A depth of 2 gives {"a":{"a":1}}; the number inside adds no level.
std::string nested_objects(std::size_t depth) {
  std::string s;
  for (std::size_t i = 0; i < depth; ++i) s += R"({"a":)";
  s += "1";
  s += std::string(depth, '}');
  return s;
}

// Two members give {"k0":0,"k1":0}. The keys all differ, so the width is real and not reduced by
// duplicates.
std::string wide_object(std::size_t members) {
  std::string s = "{";
  for (std::size_t i = 0; i < members; ++i) s += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
  return s + "}";
}

}  // namespace

TEST(JsonReader, RefusesNestingAndWidthPastTheLimitsOfBothModels) {
  struct Case {
    std::string name;
    std::string text;
    bool accepted;
    // Tells text refused for its size from text that is not valid JSON.
    bool over_limit;
    std::string member;  // of a refusal inside the top-level object
  };
  const Case cases[] = {
      {"arrays at the limit", nested_arrays(json_max_depth), true, false, ""},
      {"arrays one past the limit", nested_arrays(json_max_depth + 1), false, true, ""},
      {"objects at the limit", nested_objects(json_max_depth), true, false, ""},
      {"objects one past the limit", nested_objects(json_max_depth + 1), false, true, "a"},
      {"arrays 100,000 deep", nested_arrays(100'000), false, true, ""},
      {"unclosed arrays 100,000 deep", std::string(100'000, '['), false, true, ""},
      {"a deep member", R"({"id":1,"args":)" + nested_arrays(100'000) + "}", false, true, "args"},
      {"a deep member inside a string is text", R"({"s":")" + std::string(100'000, '[') + R"("})", true, false, ""},
      {"an object at the width limit", wide_object(json_max_members), true, false, ""},
      {"an object one past the width limit", wide_object(json_max_members + 1), false, true, ""},
      {"a wide object in a member", R"({"w":)" + wide_object(100'000) + "}", false, true, "w"},
      {"not JSON", "{\"a\":", false, false, ""},
      {"trailing text", "[1] x", false, false, ""},
      {"empty", "", false, false, ""},
  };
  for (const auto& c : cases) {
    const auto t0 = std::chrono::steady_clock::now();
    const auto plain = read_json<nlohmann::json>(c.text);
    // ordered_json keeps its members in a list and searches it on each insert, so a wide object
    // costs quadratic time unless it is refused early.
    const auto ordered = read_json<nlohmann::ordered_json>(c.text);
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_LT(took, std::chrono::seconds(5)) << c.name;  // far from the quadratic build of 100,000
    EXPECT_EQ(plain.has_value(), c.accepted) << c.name;
    // An ASSERT, because the lines below read either the value or the error and need to know which
    // is there.
    ASSERT_EQ(ordered.has_value(), c.accepted) << c.name;
    if (c.accepted) {
      EXPECT_FALSE(json_deeper_than(*ordered, json_max_depth)) << c.name;
      EXPECT_EQ(ordered->size(), plain->size()) << c.name;
      continue;
    }
    EXPECT_EQ(ordered.error().over_limit, c.over_limit) << c.name << ": " << ordered.error().message;
    EXPECT_EQ(ordered.error().member, c.member) << c.name;
    EXPECT_FALSE(ordered.error().message.empty()) << c.name;
  }
}

TEST(JsonReader, OptionalChecksRefuseDuplicateKeysAndHugeNumbers) {
  const JsonLimits unique{.unique_keys = true};
  const JsonLimits finite{.finite_numbers = true};
  // Without the option a repeated key is accepted.
  EXPECT_TRUE(read_json<nlohmann::ordered_json>(R"({"a":1,"a":2})").has_value());
  const auto dup = read_json<nlohmann::ordered_json>(R"({"x":{"a":1,"a":2}})", unique);
  ASSERT_FALSE(dup.has_value());
  EXPECT_TRUE(dup.error().over_limit);
  // The member named is the top-level one that holds the fault, x, not the repeated key a.
  EXPECT_EQ(dup.error().member, "x");
  // Keys need to be unique within one object only: b appears in two.
  EXPECT_TRUE(read_json<nlohmann::ordered_json>(R"({"a":{"b":1},"c":{"b":2}})", unique).has_value());
  // The parser itself refuses a number past a double's range; the check stays for other sources.
  EXPECT_FALSE(read_json<nlohmann::ordered_json>("[1e400]").has_value());
  EXPECT_TRUE(read_json<nlohmann::ordered_json>("[1e300]", finite).has_value());
  // Smaller limits than the program's own.
  EXPECT_FALSE(read_json<nlohmann::json>("[[1]]", JsonLimits{.max_depth = 1}).has_value());
  // Two levels, exactly the limit: the outer array and the one inside it.
  EXPECT_TRUE(read_json<nlohmann::json>("[1,[2]]", JsonLimits{.max_depth = 2}).has_value());
  EXPECT_FALSE(read_json<nlohmann::json>(R"({"a":1,"b":2})", JsonLimits{.max_members = 1}).has_value());
}

// Outside JSON whose object names a key twice means whatever its reader keeps: that object reads
// as null, wherever it sits, and the rest of the value stays.
TEST(JsonReader, AnObjectWithARepeatedKeyCanReadAsNull) {
  const JsonLimits voiding{.void_duplicate_objects = true};
  // In the fourth case p repeats d and o repeats p2; the outer null replaces all of o, p included.
  // The third has a key with / and ~, which JSON Pointer would escape, and it must come back
  // unchanged.
  const struct Case {
    const char* text;
    const char* read;
  } cases[] = {
      {R"({"a":1,"a":2})", "null"},
      {R"({"items":[{"a":1},{"a":1,"a":2},{"b":[0,{"k":1,"k":1}]}]})", R"({"items":[{"a":1},null,{"b":[0,null]}]})"},
      {R"({"x/y~z":{"q":1,"q":2},"n":[1,"2",[3],{"r":1,"r":2}]})", R"({"x/y~z":null,"n":[1,"2",[3],null]})"},
      {R"({"o":{"p":{"d":1,"d":2},"p2":1,"p2":2},"keep":true})", R"({"o":null,"keep":true})"},
      {R"([{"a":1},{"b":2}])", R"([{"a":1},{"b":2}])"},
  };
  for (const auto& c : cases) {
    const auto read = read_json<nlohmann::ordered_json>(c.text, voiding);
    ASSERT_TRUE(read.has_value()) << c.text;
    EXPECT_EQ(read->dump(), c.read) << c.text;
  }
}

TEST(JsonReader, DepthOfBuiltValues) {
  nlohmann::ordered_json v = 1;
  // A plain number has depth 0.
  EXPECT_FALSE(json_deeper_than(v, 0));
  // Each round wraps the value in one more array, giving 600 levels without going through the
  // reader.
  for (int i = 0; i < 600; ++i) {
    nlohmann::ordered_json outer = nlohmann::ordered_json::array();
    outer.push_back(std::move(v));
    v = std::move(outer);
  }
  EXPECT_FALSE(json_deeper_than(v, 600));
  EXPECT_TRUE(json_deeper_than(v, 599));
  // Three levels: the outer object, the one under a, and the empty array under b. The shallow
  // member c must not hide the deeper branch.
  nlohmann::json o = {{"a", {{"b", nlohmann::json::array()}}}, {"c", 1}};
  EXPECT_FALSE(json_deeper_than(o, 3));
  EXPECT_TRUE(json_deeper_than(o, 2));
}
