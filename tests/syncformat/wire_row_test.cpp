/*
 * Tests the table of sync kinds and the readers that turn parsed JSON into typed rows. The kind
 * tests pin the table's order, the case-sensitive lookup by name and the sort of row keys that
 * follows the table. The row tests hand decode_wire_rows arrays that mix good and malformed
 * elements, and expect a bad element to vanish without failing its neighbours. The smaller readers
 * are checked alone, with their results at the limits of a 64-bit integer.
 */
#include "syncformat/sync_kind.h"
#include "syncformat/wire_row.h"

#include <gtest/gtest.h>

#include <limits>

using namespace telv::syncformat;

TEST(SyncKinds, OrderIndexAndKindsVersions) {
  EXPECT_EQ(SyncKind.size(), 23u);
  EXPECT_EQ(sync_kind_index("userSettings"), 0u);
  EXPECT_EQ(sync_kind_index("handoutInk"), 22u);
  EXPECT_EQ(sync_kind_index("inProgressSession"), 19u);
  EXPECT_FALSE(sync_kind_index("UserSettings").has_value());
  EXPECT_FALSE(sync_kind_index("").has_value());
  // Looking up each entry by its own name also catches duplicates, since one name can give back
  // only one index.
  for (std::size_t i = 0; i < SyncKind.size(); ++i) EXPECT_EQ(sync_kind_index(SyncKind[i]), i);

  using V = std::vector<std::string_view>;
  // "Since" excludes the version asked about: handoutMarks and handoutReading are listed for 3 but
  // not for 4. The other 16 kinds are not listed even for version 0.
  const V later = {"aiQuizScratch", "subjectTopicFilters", "guidedQuizSeen", "inProgressSession",
                   "handoutMarks", "handoutReading", "handoutInk"};
  EXPECT_EQ(kinds_added_since(0), later);
  EXPECT_EQ(kinds_added_since(1), later);
  EXPECT_EQ(kinds_added_since(3), (V{"handoutMarks", "handoutReading", "handoutInk"}));
  EXPECT_EQ(kinds_added_since(4), V{"handoutInk"});
  EXPECT_TRUE(kinds_added_since(current_kinds_version).empty());
  EXPECT_TRUE(kinds_added_since(99).empty());
}

TEST(SyncKinds, KeysAreFilteredAndSortedStablyByKind) {
  // The two handoutInk keys arrive as b, then a, so a sort that also compared ids would swap them
  // and fail.
  std::vector<RowKey> keys = {{"handoutInk", "b"}, {"nope", "x"}, {"userSettings", "1"}, {"handoutInk", "a"}};
  retain_synced_keys(keys);
  sort_keys_by_kind(keys);
  EXPECT_EQ(keys, (std::vector<RowKey>{{"userSettings", "1"}, {"handoutInk", "b"}, {"handoutInk", "a"}}));
}

TEST(WireRows, DecodeKeepsValidRowsInOrder) {
  const Json rows = Json::parse(R"([
    {"kind":"bookmarks","id":"q1","data":{"z":1,"a":2},"seq":17.9},
    {"kind":"UserSettings","id":"1","data":{}},
    {"kind":"nope","id":"1","data":{}},
    {"id":"1","data":{}},
    {"kind":"sessions","id":"s","data":[]},
    {"kind":"sessions","id":"s","data":"x"},
    {"kind":"sessions","id":"s"},
    {"kind":"sessions","id":7,"data":{}},
    {"kind":"sessions","id":"s","data":{},"seq":"42"},
    {"kind":"sessions","id":"s","data":{},"seq":true},
    "not an object",
    {"kind":"sessions","id":"","data":{},"seq":null,"extra":1},
    {"kind":"flashcards","id":"c","data":{},"seq":-3.9},
    {"kind":"flashcards","id":"d","data":{},"seq":1e300}
  ])");
  const auto decoded = decode_wire_rows(rows.get<std::vector<Json>>());
  ASSERT_EQ(decoded.size(), 4u);
  EXPECT_EQ(decoded[0].kind, "bookmarks");
  // The fraction of seq is cut toward zero, so 17.9 gives 17 and -3.9 gives -3. json_integer is
  // stricter and refuses 42.5.
  EXPECT_EQ(decoded[0].seq, 17);
  EXPECT_EQ(decoded[0].data.dump(), R"({"z":1,"a":2})");  // member order as it arrived
  EXPECT_EQ(decoded[1].id, "");
  // A null seq counts as 0, while a string or boolean seq drops the row.
  EXPECT_EQ(decoded[1].seq, 0);
  EXPECT_EQ(decoded[2].seq, -3);
  EXPECT_EQ(decoded[3].seq, std::numeric_limits<std::int64_t>::max());
}

TEST(WireRows, IntegerListAndBlobIdReaders) {
  struct Case { Json v; std::optional<std::int64_t> out; };
  // 9007199254740993 is 2^53 + 1, which a double cannot hold, so a reader going through double
  // would return a neighbouring value. The largest unsigned 64-bit value must clamp to the signed
  // maximum and not wrap to -1.
  const Case cases[] = {
      {Json::parse("9007199254740993"), 9007199254740993},
      {Json::parse("18446744073709551615"), std::numeric_limits<std::int64_t>::max()},
      {Json::parse("-5"), -5},
      {3.0, 3},
      {42.5, std::nullopt},
      {1e300, std::numeric_limits<std::int64_t>::max()},
      {-1e300, std::numeric_limits<std::int64_t>::min()},
      {true, std::nullopt},
      {"42", std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(json_integer(c.v), c.out) << c.v.dump();

  EXPECT_EQ(json_array(Json::parse("[1,2]")).value().size(), 2u);
  EXPECT_EQ(json_array(nullptr).error(), WireError::bad_reply);
  EXPECT_EQ(json_array(Json::object()).error(), WireError::bad_reply);

  const std::string hex(64, 'a');
  EXPECT_TRUE(is_sha256_hex(hex));
  EXPECT_TRUE(is_sha256_hex("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"));
  EXPECT_FALSE(is_sha256_hex(std::string(64, 'A')));
  EXPECT_FALSE(is_sha256_hex(std::string(63, 'a')));
  EXPECT_FALSE(is_sha256_hex(std::string(65, 'a')));
  EXPECT_FALSE(is_sha256_hex(hex + "\n"));
  EXPECT_FALSE(is_sha256_hex(std::string(64, 'g')));
}

TEST(WireRows, RowsNestedPastTheReadersLimitAreDropped) {
  // Built by moves only: a copy of the deep value would recurse.
  auto nested = [](int depth) {
    // Wraps from the inside out in a loop, so nested(3) is [[[1]]] and building it needs no
    // recursion.
    Json v = 1;
    for (int i = 0; i < depth; ++i) {
      Json outer = Json::array();
      outer.push_back(std::move(v));
      v = std::move(outer);
    }
    return v;
  };
  auto row = [](const char* id, Json x) {
    Json data = Json::object();
    data["x"] = std::move(x);
    Json r = Json::object();
    r["kind"] = "sessions";
    r["id"] = id;
    r["data"] = std::move(data);
    return r;
  };
  Json rows = Json::array();
  // The reader's limit has to lie between these two depths.
  rows.push_back(row("deep", nested(100'000)));
  rows.push_back(row("fine", nested(500)));
  const auto decoded = decode_wire_rows(rows);
  ASSERT_EQ(decoded.size(), 1u);
  EXPECT_EQ(decoded[0].id, "fine");
}
