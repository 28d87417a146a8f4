// Highlights and bookmarks through "/api/telv/handout-marks" and "/api/telv/handout-bookmark".
#include "handout_routes_fixture.h"

using namespace telv;
using namespace telv::localapi;
using namespace telv::localapi::router_testing;

namespace {

using HandoutMarks = HandoutRoutes;
using HandoutBookmarks = HandoutRoutes;

// The color is a Json value and not an int, so that a case can send 2.0 and have it stay a
// floating-point number in the body.
Json add_body(const std::string& block, const std::string& path, std::int64_t start, std::int64_t end,
              Json color = 1) {
  return {{"op", "add"}, {"handoutId", kHandout}, {"blockId", block}, {"path", path},
          {"start", start},  {"end", end},           {"color", std::move(color)}};
}

TEST_F(HandoutMarks, AddStoresTheAnchorAndTheMark) {
  // A start below zero is moved up to 0 and not refused: -5 to 3 marks "Hel" of "Hello world".
  const std::string id = added("/api/telv/handout-marks", add_body("p1", "text", -5, 3));
  EXPECT_EQ(id, "00000000-0000-4000-8000-000000000001");
  const Json mark = doc("handoutMarks", id);
  // The whole text is compared, so the order of the keys counts too. The anchor is a string that
  // holds JSON of its own, hence the escaped quotes, and must be parsed a second time to be read.
  EXPECT_EQ(mark.dump(),
            R"({"id":")" + id + R"(","handoutId":")" + kHandout +
                R"(","blockId":"p1","blockHash":"hp1","kind":"highlight","anchorJson":"{\"blockId\":\"p1\",\"blockHash\":\"hp1\",)"
                R"(\"path\":\"text\",\"start\":0,\"end\":3,\"quote\":\"Hel\",\"prefix\":\"\",\"suffix\":\"lo world\"}",)"
                R"("color":1,"note":null,"snapshot":"Hel","contentVersion":3,"createdAt":1709640000000,)"
                R"("updatedAt":1709640000000,"deletedAt":null})");

  // A table cell, a definition and a split surrogate.
  const Json cell = Json::parse(doc("handoutMarks", added("/api/telv/handout-marks", add_body("tb", "rows.1.2", 0, 99)))
                                    ["anchorJson"].get<std::string>());
  // The end of 99 lies past the text and is cut back to its length, so the quote is the whole
  // cell.
  EXPECT_EQ(cell["quote"], "cell 12");
  EXPECT_EQ(cell["path"], "rows.1.2");
  Json noted = add_body("df", "items.0.def", 0, 4);
  // The spaces are trimmed before the note is cut to 2000 characters. In the other order the two
  // leading spaces would take up room and leave 1998 letters.
  noted["note"] = "  " + std::string(2500, 'n') + "  ";
  const Json def = doc("handoutMarks", added("/api/telv/handout-marks", noted));
  EXPECT_EQ(def["snapshot"], "Mean");
  EXPECT_EQ(def["note"], std::string(2000, 'n'));
  // Offsets count UTF-16 units: x is 0, the object character 1, z 2, the surrogate pair 3 and 4, w
  // 5. The range from 4 to 6 therefore starts in the middle of the pair. Each lone half becomes
  // U+FFFD, one at the end of the prefix and one at the start of the quote.
  const Json split = Json::parse(doc("handoutMarks", added("/api/telv/handout-marks", add_body("mx", "text", 4, 6)))
                                     ["anchorJson"].get<std::string>());
  EXPECT_EQ(split["quote"], "\xEF\xBF\xBDw");
  EXPECT_EQ(split["prefix"], "x\xEF\xBF\xBCz\xEF\xBF\xBD");
}

TEST_F(HandoutMarks, RefusalsOfAdd) {
  // The two errors differ: invalid_body means a wrong shape, such as a color of 2.0 or none, a
  // block id with a capital, a path with a space or an unknown op. The plain invalid is for a
  // well-formed request whose values do not fit, such as color 4, an empty range or a block that
  // is not there.
  const std::vector<std::pair<Json, std::string>> cases = {
      {add_body("p1", "text", 0, 3, 4), R"(400 {"error":"invalid"})"},
      {add_body("p1", "text", 0, 3, -1), R"(400 {"error":"invalid"})"},
      {add_body("p1", "text", 0, 3, 2.0), R"(400 {"error":"invalid_body"})"},
      {add_body("B1", "text", 0, 3), R"(400 {"error":"invalid_body"})"},
      {add_body("p1", "te xt", 0, 3), R"(400 {"error":"invalid_body"})"},
      {add_body("p1", "text", 3, 3), R"(400 {"error":"invalid"})"},
      {add_body("p1", "caption", 0, 3), R"(400 {"error":"invalid"})"},
      {add_body("zz", "text", 0, 3), R"(400 {"error":"invalid"})"},
      {add_body("pg", "text", 0, 3), R"(400 {"error":"invalid"})"},
      {add_body("sp", "text", 1, 5), R"(400 {"error":"invalid"})"},
      {Json{{"op", "add"}, {"handoutId", kHandout}, {"blockId", "p1"}, {"path", "text"}, {"start", 0}, {"end", 3}},
       R"(400 {"error":"invalid_body"})"},
      {Json{{"op", "paint"}}, R"(400 {"error":"invalid_body"})"},
      {Json::array(), R"(400 {"error":"invalid_body"})"},
  };
  for (const auto& [body, answer] : cases) EXPECT_EQ(route("/api/telv/handout-marks", body), answer) << body.dump();
  Json other = add_body("p1", "text", 0, 3);
  other["handoutId"] = kOtherHandout;  // its exam is at version 0
  EXPECT_EQ(route("/api/telv/handout-marks", other), R"(404 {"error":"not_found"})");
  EXPECT_EQ(number("SELECT count(*) FROM rows WHERE kind = 'handoutMarks'"), 0);
}

TEST_F(HandoutMarks, EditsStampAndCompareBeforeWriting) {
  const std::string id = added("/api/telv/handout-marks", add_body("p1", "text", 0, 5));
  const Json color = {{"op", "color"}, {"id", id}, {"color", 2}};
  EXPECT_EQ(route("/api/telv/handout-marks", color), R"(200 {"ok":true,"id":")" + id + "\"}");
  // The stored stamp is already in the clock's current second, so the edit takes the next one:
  // 1709640000000 becomes 1709640001000, and the edit after it 1709640002000. Edits made within
  // one second thus still get rising stamps.
  EXPECT_EQ(doc("handoutMarks", id)["updatedAt"], 1709640001000);
  EXPECT_EQ(route("/api/telv/handout-marks", {{"op", "color"}, {"id", id}, {"color", 3}}).substr(0, 3), "200");
  EXPECT_EQ(doc("handoutMarks", id)["updatedAt"], 1709640002000);
  const std::int64_t before = seq("handoutMarks", id);
  // Setting the color it already has is answered with success but writes nothing, so the row's
  // sequence number stays.
  EXPECT_EQ(route("/api/telv/handout-marks", {{"op", "color"}, {"id", id}, {"color", 3}}).substr(0, 3), "200");
  EXPECT_EQ(seq("handoutMarks", id), before);
  EXPECT_EQ(route("/api/telv/handout-marks", {{"op", "color"}, {"id", id}, {"color", 2.0}}), R"(400 {"error":"invalid_body"})");
  EXPECT_EQ(route("/api/telv/handout-marks", {{"op", "color"}, {"id", id}, {"color", 9}}), R"(400 {"error":"invalid"})");

  EXPECT_EQ(route("/api/telv/handout-marks", {{"op", "note"}, {"id", id}, {"note", " hi "}}).substr(0, 3), "200");
  EXPECT_EQ(doc("handoutMarks", id)["note"], "hi");
  const std::int64_t noted = seq("handoutMarks", id);
  // The comparison is made with the trimmed note: the stored " hi " became "hi", so this is no
  // change.
  EXPECT_EQ(route("/api/telv/handout-marks", {{"op", "note"}, {"id", id}, {"note", "hi"}}).substr(0, 3), "200");
  EXPECT_EQ(seq("handoutMarks", id), noted);
  // A note of nothing but white space clears the field to null and does not store an empty string.
  EXPECT_EQ(route("/api/telv/handout-marks", {{"op", "note"}, {"id", id}, {"note", "\t "}}).substr(0, 3), "200");
  EXPECT_TRUE(doc("handoutMarks", id)["note"].is_null());

  // Deleting keeps the row and gives deletedAt the same stamp as updatedAt. After that the id is
  // not found, neither for a second delete nor for an edit.
  EXPECT_EQ(route("/api/telv/handout-marks", {{"op", "delete"}, {"id", id}}).substr(0, 3), "200");
  const Json gone = doc("handoutMarks", id);
  EXPECT_EQ(gone["deletedAt"], gone["updatedAt"]);
  EXPECT_EQ(route("/api/telv/handout-marks", {{"op", "delete"}, {"id", id}}), R"(404 {"error":"not_found"})");
  EXPECT_EQ(route("/api/telv/handout-marks", {{"op", "color"}, {"id", id}, {"color", 1}}), R"(404 {"error":"not_found"})");
}

TEST_F(HandoutMarks, StoredStampsFromOtherDevicesSaturate) {
  // The new stamp is the clock's second or the second after the stored stamp, whichever is later.
  // So 1709640009500.7 falls in second 1709640009 and gives 1709640010000. Stamps far in the past
  // and a text lose to the clock. 1e300 does not fit in 64 bits and must stop at the greatest
  // value, since adding to that would wrap to a negative one.
  for (const auto& [stored, stamp] : std::vector<std::pair<std::string, std::int64_t>>{
           {"1e300", std::numeric_limits<std::int64_t>::max()},
           {"-1e300", 1709640000000},
           {"-9223372036854775808", 1709640000000},
           {"1709640009500.7", 1709640010000},
           {"\"soon\"", 1709640000000}}) {
    const std::string id = "00000000-0000-4000-8000-0000000000ff";
    // The cases share one id, so the row of the last case has to go before the next insert.
    sql("DELETE FROM rows WHERE kind = 'handoutMarks'");
    // Written with plain SQL so that the stamp stands in the document exactly as spelled, such as
    // 1e300.
    sql(R"(INSERT INTO rows(kind, id, data, local_seq) VALUES ('handoutMarks', ')" + id +
        R"(', '{"id":")" + id + R"(","handoutId":")" + kHandout +
        R"(","kind":"highlight","color":0,"createdAt":0,"updatedAt":)" + stored + R"(,"deletedAt":null}', 1))");
    EXPECT_EQ(route("/api/telv/handout-marks", {{"op", "color"}, {"id", id}, {"color", 1}}).substr(0, 3), "200") << stored;
    const Json d = doc("handoutMarks", id);
    if (stamp == std::numeric_limits<std::int64_t>::max()) {
      // The merge keeps whichever stamp is greater; ours must not have wrapped below it.
      EXPECT_GE(d["updatedAt"].get<double>(), 9.2e18) << stored;
    } else {
      EXPECT_EQ(d["updatedAt"], stamp) << stored;
    }
  }
}

TEST_F(HandoutMarks, FiveHundredLiveHighlights) {
  // 499 live highlights and some deleted ones and bookmarks, which do not count.
  std::string values;
  // Rows 0 to 498 are live highlights, 499 to 509 live bookmarks and 510 to 519 deleted
  // highlights. If either of the last two groups counted, the limit would be passed before the
  // next add.
  for (int i = 0; i < 520; ++i) {
    const char* kind = i < 499 ? "highlight" : (i < 510 ? "bookmark" : "highlight");
    const std::string deleted = i >= 510 ? "5" : "null";
    if (!values.empty()) values += ",";
    values += "('handoutMarks','m" + std::to_string(i) + R"(','{"id":"m)" + std::to_string(i) + R"(","handoutId":")" +
              kHandout + R"(","kind":")" + kind + R"(","deletedAt":)" + deleted + "}',1)";
  }
  sql("INSERT INTO rows(kind, id, data, local_seq) VALUES " + values);
  // This is the 500th live highlight and still fits. A length of 36 is that of a UUID with dashes,
  // so it tells an id from an error text.
  const std::string last = added("/api/telv/handout-marks", add_body("p1", "text", 0, 3));
  ASSERT_EQ(last.size(), 36u) << last;
  const std::int64_t rows = number("SELECT count(*) FROM rows");
  // The 501st is refused, and the unchanged number of rows shows that nothing was written.
  EXPECT_EQ(route("/api/telv/handout-marks", add_body("p1", "text", 0, 3)), R"(429 {"error":"too_many"})");
  EXPECT_EQ(number("SELECT count(*) FROM rows"), rows);
  // Bookmarks have their own limit.
  EXPECT_EQ(added("/api/telv/handout-bookmark", {{"op", "add"}, {"handoutId", kHandout}, {"blockId", "hd"}}).size(), 36u);
  // Deleting one brings the live count back to 499, which makes room for one more.
  EXPECT_EQ(route("/api/telv/handout-marks", {{"op", "delete"}, {"id", last}}).substr(0, 3), "200");
  EXPECT_EQ(added("/api/telv/handout-marks", add_body("p1", "text", 0, 3)).size(), 36u);
}

TEST_F(HandoutBookmarks, AddLabelAndRemove) {
  // The label has 100 letters and is cut to 80, and the heading is trimmed. They end up in the
  // mark's note and snapshot.
  const Json add = {{"op", "add"}, {"handoutId", kHandout}, {"blockId", "pg"}, {"label", std::string(100, 'L')},
                    {"heading", " Heading "}};
  const std::string id = added("/api/telv/handout-bookmark", add);
  const Json mark = doc("handoutMarks", id);
  // A bookmark's anchor has none of the quote, prefix and suffix that a highlight's anchor keeps,
  // and its block hash is empty.
  EXPECT_EQ(mark["anchorJson"], R"({"i":2})");
  EXPECT_EQ(mark["note"], std::string(80, 'L'));
  EXPECT_EQ(mark["snapshot"], "Heading");
  EXPECT_EQ(mark["blockHash"], "");
  EXPECT_EQ(mark["kind"], "bookmark");
  EXPECT_EQ(mark["color"], 0);
  // The same block can be bookmarked twice. The second mark also serves below to show that a
  // removal leaves alone what it does not list.
  const std::string second = added("/api/telv/handout-bookmark", add);
  EXPECT_NE(second, id);
  EXPECT_EQ(route("/api/telv/handout-bookmark", {{"op", "add"}, {"handoutId", kHandout}, {"blockId", "Pg"}}),
            R"(400 {"error":"invalid_body"})");
  EXPECT_EQ(route("/api/telv/handout-bookmark", {{"op", "add"}, {"handoutId", kHandout}, {"blockId", "nope"}}),
            R"(400 {"error":"invalid"})");
  // The mark exists, but the highlight route does not find a bookmark's id.
  EXPECT_EQ(route("/api/telv/handout-marks", {{"op", "color"}, {"id", id}, {"color", 1}}), R"(404 {"error":"not_found"})");

  EXPECT_EQ(route("/api/telv/handout-bookmark", {{"op", "label"}, {"id", id}, {"label", "   "}}).substr(0, 3), "200");
  EXPECT_TRUE(doc("handoutMarks", id)["note"].is_null());
  const std::int64_t labelled = seq("handoutMarks", id);
  // A missing label means the same as a blank one. The note is already null, so nothing is
  // written.
  EXPECT_EQ(route("/api/telv/handout-bookmark", {{"op", "label"}, {"id", id}}).substr(0, 3), "200");
  EXPECT_EQ(seq("handoutMarks", id), labelled);

  const std::string highlight = added("/api/telv/handout-marks", add_body("p1", "text", 0, 3));
  // The list repeats one id 51 times and is still refused: its length counts, not the number of
  // different ids.
  Json too_many = Json::array();
  for (int i = 0; i < 51; ++i) too_many.push_back(id);
  // A bad entry refuses the whole list. The last two lists begin with a good id, and the check
  // after the loop shows that its bookmark was not removed.
  for (const Json& ids : {too_many, Json::array(), Json{id, "not-a-uuid"}, Json{id, 5}}) {
    EXPECT_EQ(route("/api/telv/handout-bookmark", {{"op", "remove"}, {"handoutId", kHandout}, {"ids", ids}}),
              R"(400 {"error":"invalid_body"})");
  }
  EXPECT_TRUE(doc("handoutMarks", id)["deletedAt"].is_null());
  // The highlight's id and the unknown one are passed over without an error; the bookmark in the
  // same list is still removed.
  EXPECT_EQ(route("/api/telv/handout-bookmark",
                  {{"op", "remove"}, {"handoutId", kHandout}, {"ids", {id, highlight, "00000000-0000-4000-8000-0000000000ee"}}}),
            R"(200 {"ok":true})");
  EXPECT_FALSE(doc("handoutMarks", id)["deletedAt"].is_null());
  EXPECT_TRUE(doc("handoutMarks", highlight)["deletedAt"].is_null());
  EXPECT_TRUE(doc("handoutMarks", second)["deletedAt"].is_null());
  EXPECT_EQ(route("/api/telv/handout-bookmark", {{"op", "label"}, {"id", id}, {"label", "x"}}), R"(404 {"error":"not_found"})");
}

TEST_F(HandoutBookmarks, AFailedRemovalRollsBackTheOthers) {
  const Json add = {{"op", "add"}, {"handoutId", kHandout}, {"blockId", "p1"}};
  const std::string a = added("/api/telv/handout-bookmark", add);
  const std::string b = added("/api/telv/handout-bookmark", add);
  const std::string c = added("/api/telv/handout-bookmark", add);
  // The refused bookmark is the middle one, so another is handled before it whether the list is
  // taken from the front or the back. That one would stay removed if the removals did not share a
  // transaction.
  sql("CREATE TRIGGER no_second BEFORE UPDATE ON rows WHEN NEW.id = '" + b + "' BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_EQ(route("/api/telv/handout-bookmark", {{"op", "remove"}, {"handoutId", kHandout}, {"ids", {a, b, c}}}),
            R"(500 {"error":"failed"})");
  for (const auto& id : {a, b, c}) EXPECT_TRUE(doc("handoutMarks", id)["deletedAt"].is_null()) << id;
}

}  // namespace
