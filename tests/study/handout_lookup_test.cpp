// Finding an installed handout, the live documents of one handout, and the text anchors of
// ranges inside the blocks of a handout document.
#include "store/store_functions.h"
#include "study/handouts/handout_lookup.h"
#include "study_fixture.h"

#include <gtest/gtest.h>

namespace telv::study {
namespace {

using testing::StudyDb;

Json runs(std::initializer_list<Json> items) { return Json(items); }
Json txt(const std::string& v) { return Json{{"k", "t"}, {"v", v}}; }

std::string anchor_text(const Json& block, std::string_view path, std::int64_t s, std::int64_t e) {
  auto a = handout_block_text(block, path, s, e);
  return a ? json_text(*a) : "<none>";
}

TEST(HandoutBlockText, UnitsOfEachBlockType) {
  // Some places are malformed on purpose: row 0 has a plain string as cell 1, row 1 is no array,
  // and row 2 has an empty cell 1. They yield no anchor but still count as positions, so
  // "rows.2.2" finds "r22".
  const Json table = Json::parse(R"({"id":"b1","type":"table","h":"hh","caption":[{"k":"t","v":"Cap"}],
    "head":[[{"k":"t","v":"H0"}],[{"k":"t","v":"H1"}]],
    "rows":[[[{"k":"t","v":"r00"}],"plain",[{"k":"t","v":"r02"}]],"skip",[[{"k":"t","v":"r20"}],[],[{"k":"t","v":"r22"}]]]})");
  for (const auto& [path, quote] : std::vector<std::pair<std::string, std::string>>{
           {"caption", "Cap"}, {"head.0", "H0"}, {"head.1", "H1"}, {"rows.0.0", "r00"}, {"rows.0.2", "r02"},
           {"rows.2.2", "r22"}}) {
    // The end of 100 lies past each text and is clamped, so the quote is the whole unit.
    auto a = handout_block_text(table, path, 0, 100);
    ASSERT_TRUE(a.has_value()) << path;
    EXPECT_EQ((*a)["quote"], quote) << path;
  }
  // After the malformed cells come a path this block type does not have, one in the wrong letter
  // case, and a head index past the end.
  for (const char* path : {"rows.0.1", "rows.1.0", "rows.2.1", "text", "Caption", "head.2"}) {
    EXPECT_FALSE(handout_block_text(table, path, 0, 100).has_value()) << path;
  }
  const Json defs = Json::parse(R"({"id":"d","type":"defs","items":[{"term":[{"k":"t","v":"T"}],"def":[{"k":"t","v":"D"}]},"x"]})");
  EXPECT_EQ(handout_block_text(defs, "items.0.def", 0, 9).value()["quote"], "D");
  EXPECT_FALSE(handout_block_text(defs, "items.1.term", 0, 9).has_value());
  // A trap is addressed by its index alone, while a definition also needs "term" or "def" after
  // the index.
  const Json traps = Json::parse(R"({"type":"traps","items":[{"text":[{"k":"t","v":"Trap"}]}]})");
  EXPECT_EQ(handout_block_text(traps, "items.0", 0, 9).value()["quote"], "Trap");
  const Json quote = Json::parse(R"({"type":"quote","paras":[[{"k":"t","v":"P"}]],"cite":[{"k":"t","v":"C"}]})");
  EXPECT_EQ(handout_block_text(quote, "cite", 0, 9).value()["quote"], "C");
  // A "page" block has no addressable text, even when it carries a "text" member.
  EXPECT_FALSE(handout_block_text(Json::parse(R"({"type":"page","text":[{"k":"t","v":"x"}]})"), "text", 0, 9));
  EXPECT_FALSE(handout_block_text(Json::array(), "text", 0, 9));
}

TEST(HandoutBlockText, RangesClampAndCountUtf16) {
  // The math run counts as one unit, U+FFFC, whatever its length, and the 5 and the run with a
  // numeric "v" add nothing. The text is therefore 3 units long, and the range -10 to 5 is clamped
  // to 0 to 3.
  const Json para = {{"id", "p1"}, {"type", "para"}, {"h", "h1"},
                     {"text", runs({txt("a"), Json{{"k", "math"}, {"v", "x^2"}}, txt("b"), 5, Json{{"v", 7}}})}};
  EXPECT_EQ(anchor_text(para, "text", -10, 5),
            "{\"blockId\":\"p1\",\"blockHash\":\"h1\",\"path\":\"text\",\"start\":0,\"end\":3,"
            "\"quote\":\"a\xEF\xBF\xBC" "b\",\"prefix\":\"\",\"suffix\":\"\"}");
  // An empty or reversed range gives no anchor.
  EXPECT_EQ(anchor_text(para, "text", 3, 3), "<none>");
  EXPECT_EQ(anchor_text(para, "text", 2, 1), "<none>");
  // Without "id" or "h" the anchor names empty texts.
  const Json bare = {{"type", "heading"}, {"text", runs({txt("Title")})}};
  EXPECT_EQ(anchor_text(bare, "text", 1, 2),
            R"({"blockId":"","blockHash":"","path":"text","start":1,"end":2,"quote":"i","prefix":"T","suffix":"tle"})");

  // A non-BMP character is two units; a boundary between them gives U+FFFD for the broken half.
  const Json wide = {{"id", "w"}, {"type", "para"}, {"text", runs({txt("x\xF0\x9F\x98\x80y")})}};
  // The units are x at 0, the two halves of the emoji at 1 and 2, and y at 3. Starting at 2 cuts
  // the pair, so prefix and quote each get a replacement character.
  auto split = handout_block_text(wide, "text", 2, 4);
  ASSERT_TRUE(split.has_value());
  EXPECT_EQ((*split)["quote"], "\xEF\xBF\xBDy");
  EXPECT_EQ((*split)["prefix"], "x\xEF\xBF\xBD");
  EXPECT_EQ(handout_block_text(wide, "text", 1, 3).value()["quote"], "\xF0\x9F\x98\x80");

  // 32 units of prefix and suffix at most.
  std::string long_text;
  for (int i = 0; i < 60; ++i) long_text.push_back(static_cast<char>('A' + i % 26));
  const Json longp = {{"type", "para"}, {"text", runs({txt(long_text)})}};
  // The prefix is units 8 to 40, the full 32. After unit 50 just 10 units remain, so the suffix is
  // shorter than the limit.
  auto a = handout_block_text(longp, "text", 40, 50);
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ((*a)["prefix"], long_text.substr(8, 32));
  EXPECT_EQ((*a)["suffix"], long_text.substr(50));
}

TEST(HandoutBlockText, JsonTextKeepsKeyOrderAndEscapes) {
  const Json v = Json::parse(R"({"z":1,"a":[true,null,"q\"\n\u2028"],"m":{"y":-5,"b":"/"}})");
  // U+2028 comes out as its raw UTF-8 bytes and "/" stays unescaped, while quotes and line breaks
  // are escaped. The keys keep the order z, a, m of the input.
  EXPECT_EQ(json_text(v), "{\"z\":1,\"a\":[true,null,\"q\\\"\\n\xE2\x80\xA8\"],\"m\":{\"y\":-5,\"b\":\"/\"}}");
  const Json doc = Json::parse(R"({"blocks":[{"id":5},{"type":"para"},{"id":"b2","n":1},{"id":"b2","n":2}]})");
  // Of two blocks with the same id the first one wins. A numeric id is not matched by its digits
  // and reads as an empty text.
  EXPECT_EQ(find_block_by_id(document_blocks(doc), "b2")->at("n"), 1);
  EXPECT_EQ(find_block_by_id(document_blocks(doc), "5"), nullptr);
  EXPECT_EQ(json_id_str(doc["blocks"][0]), "");
  EXPECT_EQ(document_blocks(Json::parse(R"({"blocks":{}})")), nullptr);
}

// The data holds a deliberate clash: "h-a" is the id of a handout and also of a subtopic, and that
// subtopic belongs to handout "h-b". The exam "pn" is imported at version 0.
class HandoutLookup : public StudyDb {
 protected:
  void SetUp() override {
    exec(R"sql(
INSERT INTO exams(id, code, name) VALUES ('e1', 'rn', 'RN'), ('e0', 'pn', 'PN');
INSERT INTO bundles_imported(exam_code, version, major, minor) VALUES ('rn', 3, 1, 0), ('pn', 0, 0, 0);
INSERT INTO subjects(id, exam_id, name) VALUES ('s1', 'e1', 'One'), ('p1', 'e0', 'Pn');
INSERT INTO topics(id, subject_id, name) VALUES ('t1', 's1', 'T');
INSERT INTO subtopics(id, topic_id, name) VALUES ('st1', 't1', 'Sub'), ('h-a', 't1', 'Clash');
INSERT INTO handouts(id, kind, subtopic_id, subject_id, doc_path) VALUES ('h-a', 'subtopic', 'st1', NULL, 'a.json'),
  ('h-b', 'subtopic', 'h-a', NULL, 'b.json'), ('h-pn', 'subtopic', NULL, 'p1', 'p.json');
)sql");
  }
  std::string resolve(const std::string& id) {
    auto r = handout_resolve(db_, id);
    EXPECT_TRUE(r.has_value());
    // The outer result tells whether the query worked, the inner one whether a handout was found.
    if (!r || !*r) return "<none>";
    return (*r)->entry.id + " " + (*r)->exam_id + " " + (*r)->exam_code + " " + std::to_string((*r)->bundle_version);
  }
};

TEST_F(HandoutLookup, ResolvesByIdThenSubtopic) {
  // The handout id is tried before the subtopic id. The other way round, "h-a" would lead to
  // "h-b".
  EXPECT_EQ(resolve("h-a"), "h-a e1 rn 3");
  EXPECT_EQ(resolve("st1"), "h-a e1 rn 3");
  EXPECT_EQ(resolve("h-b"), "h-b e1 rn 3");
  EXPECT_EQ(resolve("h-pn"), "<none>");
  EXPECT_EQ(resolve("nope"), "<none>");
}

TEST_F(HandoutLookup, RowsOfKindAreTheLiveObjectsOfTheHandout) {
  exec(R"sql(INSERT INTO rows(kind, id, data, local_seq) VALUES
  ('handoutMarks', 'm1', '{"id":"m1","handoutId":"h-a"}', 1),
  ('handoutMarks', 'm2', '{"id":"m2","handoutId":"h-a","deletedAt":5}', 2),
  ('handoutMarks', 'm3', '{"id":"m3","handoutId":"h-b"}', 3),
  ('handoutInk', 'm4', '{"id":"m4","handoutId":"h-a"}', 4),
  ('handoutMarks', 'm5', '{"id":"m5","handoutId":"h-a","deletedAt":null}', 5))sql");
  // Rows of another handout, of another kind or with a deletion time are left out. A "deletedAt"
  // of null still counts as live, which is why "m5" stays.
  auto rows = handout_rows_of_kind(db_, "handoutMarks", "h-a");
  ASSERT_TRUE(rows.has_value());
  std::vector<std::string> ids;
  for (const auto& r : *rows) ids.push_back(r["id"]);
  // The order of the rows is not part of this check, so the ids are sorted first.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"m1", "m5"}));
}

}  // namespace
}  // namespace telv::study
