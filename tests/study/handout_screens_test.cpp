// The handout screens through the router with the real handouts port, over documents as the
// account's other clients write them: text boxes and note pages, pen ink on note pages, review
// surfaces and blocks, erased and blob-stored strokes, text stamps and JSON5 rows.
#include "content/content_paths.h"
#include "content/handout_doc.h"
#include "localapi/handout_routes_fixture.h"

namespace telv::localapi::router_testing {
namespace {

// Status and body of the list for the seeded data. Subject "s2" has no handouts and is left out.
// The book resumes at "h3", the handout after the one read, and not at the unstarted quick
// reference before it. Its "lastBlockId" is null although the stored row names "p1", because that
// row is not strict JSON.
const std::string kGoldenList =
    R"golden(200 {"exam":{"id":"e1","name":"RN"},"total":4,"read":1,"inProgress":1,"notesCount":7,"resume":{"id":"h3",)golden"
    R"golden("title":"Sub2","next":true,"upNext":true,"lastBlockId":null,"status":"notStarted","place":"Chapter 2,)golden"
    R"golden( U","subjectId":"s1","subjectName":"One","subjectPosition":2},"subjects":[{"id":"s0","name":"Zero","position":1,)golden"
    R"golden("chapters":1,"hasQuickReference":false,"states":["inProgress"],"read":0,"total":1,"started":true,"next":{"id":"h0",)golden"
    R"golden("title":"Sub0","upNext":false,"lastBlockId":"hd"}},{"id":"s1","name":"One","position":2,"chapters":2,)golden"
    R"golden("hasQuickReference":true,"states":["notStarted","read","notStarted"],"read":1,"total":3,"started":true,)golden"
    R"golden("next":{"id":"h3","title":"Sub2","upNext":true,"lastBlockId":null}}]})golden";
// Odd stored values show up normalised here: colours -2 and 7 become 0 and 3, a colour or time
// stored as text becomes 0, and version 4.9 becomes 4. The blank text box, the note pages and the
// deleted highlight are absent. Bookmarks run from oldest to newest, the reverse of the reader.
const std::string kGoldenNotes =
    R"golden(200 {"exam":{"id":"e1","name":"RN"},"total":4,"withNotes":2,"truncated":false,"subjects":[{"id":"s1",)golden"
    R"golden("name":"One","position":2,"handouts":[{"id":"0a1b2c3d-0000-4000-8000-00000000000a","kind":"subtopic",)golden"
    R"golden("title":"Sub","marks":[{"id":"tb-1","kind":"textbox","blockId":"hd","color":0,"snapshot":"","note":" Box text ",)golden"
    R"golden("updatedAt":0},{"id":"hl-a","kind":"highlight","blockId":"p1","color":0,"snapshot":"","note":null,"updatedAt":1000},)golden"
    R"golden({"id":"hl-nopath","kind":"highlight","blockId":"p1","color":1,"snapshot":"","note":null,"updatedAt":1000},)golden"
    R"golden({"id":"hl-b","kind":"highlight","blockId":"p1","color":3,"snapshot":"world","note":"see this","updatedAt":2500}]}]}],)golden"
    R"golden("bookmarks":2,"bookmarkSubjects":[{"id":"s1","name":"One","position":2,"handouts":[{"id":"0a1b2c3d-0000-4000-8000-00000000000a",)golden"
    R"golden("kind":"subtopic","title":"Sub","bookmarks":[{"id":"bm-old","blockId":"hd","i":1,"label":"Start","heading":"Heading",)golden"
    R"golden("contentVersion":3,"createdAt":1000},{"id":"bm-new","blockId":"p1","i":null,"label":null,"heading":null,)golden"
    R"golden("contentVersion":4,"createdAt":2000}]}]}]})golden";
// The quick reference comes first, with null topic fields, followed by the handouts in topic
// order. The resume entry is the same as in the list reply.
const std::string kGoldenBook =
    R"golden(200 {"book":{"subject":{"id":"s1","name":"One","position":2},"examId":"e1","entries":[{"id":"qr1","kind":"quick_reference",)golden"
    R"golden("title":"Quick Reference","topicId":null,"topic":null,"status":"notStarted"},{"id":"0a1b2c3d-0000-4000-8000-00000000000a",)golden"
    R"golden("kind":"subtopic","title":"Sub","topicId":"t1","topic":"T","status":"read"},{"id":"h3","kind":"subtopic",)golden"
    R"golden("title":"Sub2","topicId":"t2","topic":"U","status":"notStarted"}],"resume":{"id":"h3","title":"Sub2",)golden"
    R"golden("next":true,"upNext":true,"lastBlockId":null,"status":"notStarted","place":"Chapter 2, U"}}})golden";
// The document passes through with its blocks in stored order. A highlight needs a path to appear
// in "marks", so "hl-nopath" is missing here although the notes reply lists it. "phoneNotes" is
// wider than the other lists: it also names the blocks of marks that have nothing to draw, such as
// "zz" and "tb".
const std::string kGoldenReader =
    R"golden(200 {"handout":{"id":"0a1b2c3d-0000-4000-8000-00000000000a","kind":"subtopic","title":"Sub","kicker":"T",)golden"
    R"golden("subject":{"id":"s1","name":"One"},"topicId":"t1","subtopicId":null,"examId":"e1","contentVersion":3,)golden"
    R"golden("doc":{"blocks":[{"id":"p1","type":"para","h":"hp1","text":[{"k":"t","v":"Hello world"}]},{"id":"hd",)golden"
    R"golden("type":"heading","h":"hhd","text":[{"k":"t","v":"Heading"}]},{"id":"pg","type":"page","n":2},{"id":"tb",)golden"
    R"golden("type":"table","h":"htb","caption":[{"k":"t","v":"Doses"}],"head":[[{"k":"t","v":"A"}],[{"k":"t","v":"B"}]],)golden"
    R"golden("rows":[[[{"k":"t","v":"a0"}],[{"k":"t","v":"b0"}],[{"k":"t","v":"c0"}]],[[{"k":"t","v":"a1"}],[{"k":"t",)golden"
    R"golden("v":"b1"}],[{"k":"t","v":"cell 12"}]]]},{"id":"df","type":"defs","h":"hdf","items":[{"term":[{"k":"t",)golden"
    R"golden("v":"Term"}],"def":[{"k":"t","v":"Meaning"}]}]},{"id":"fg","type":"figure","h":"hfg","caption":[{"k":"t",)golden"
    R"golden("v":"Figure one"}]},{"id":"mx","type":"para","h":"hmx","text":[{"k":"t","v":"x"},{"k":"math","v":"y^2"},)golden"
    R"golden({"k":"t","v":"z😀w"}]},{"id":"sp","type":"para","text":[{"k":"t","v":"a    b"}]}]},"images":{},"prev":{"id":"qr1",)golden"
    R"golden("title":"Quick Reference"},"next":{"id":"h3","title":"Sub2"},"marks":[{"id":"hl-a","blockId":"p1","anchor":{"blockId":"p1",)golden"
    R"golden("blockHash":"","path":"text","start":5,"end":2,"quote":"","prefix":"","suffix":""},"color":0,"note":null,)golden"
    R"golden("createdAt":1000},{"id":"hl-b","blockId":"p1","anchor":{"blockId":"p1","blockHash":"hp1","path":"text",)golden"
    R"golden("start":6,"end":11,"quote":"world","prefix":"","suffix":""},"color":3,"note":"see this","createdAt":2000}],)golden"
    R"golden("reading":{"lastBlockId":"p1","completed":true},"phoneNotes":["df","zz","hd","tb","fg","mx"],"textBoxes":[{"id":"tb-1",)golden"
    R"golden("surfaceId":"rv:hd","blockId":"hd","x":0.25,"y":10.0,"w":0.0,"color":0,"text":" Box text ","updatedAt":0}],)golden"
    R"golden("notePages":[{"id":"np-1","blockId":"df","i":2}],"bookmarks":[{"id":"bm-new","blockId":"p1","i":null,)golden"
    R"golden("label":null,"heading":null,"contentVersion":4,"createdAt":2000},{"id":"bm-old","blockId":"hd","i":1,)golden"
    R"golden("label":"Start","heading":"Heading","contentVersion":3,"createdAt":1000}],"online":false}})golden";

class HandoutScreens : public HandoutRoutes {
 protected:
  void SetUp() override {
    // The base setup has to run first, since the statements below update its subject "s1" and
    // attach new rows to its exam "e1".
    HandoutRoutes::SetUp();
    // Subject "s1" (position 2 after "s0") reads: a quick reference, then topic "T" with the
    // sealed handout, then topic "U" with "h3"; "s2" has no handouts.
    sql(R"sql(
UPDATE subjects SET display_order = 2 WHERE id = 's1';
INSERT INTO subjects(id, exam_id, name, display_order) VALUES ('s0', 'e1', 'Zero', 1), ('s2', 'e1', 'Two', 3);
INSERT INTO topics(id, subject_id, name, display_order) VALUES ('t2', 's1', 'U', 2), ('t0', 's0', 'Z', 1);
INSERT INTO subtopics(id, topic_id, name) VALUES ('st2', 't2', 'Sub2'), ('st0', 't0', 'Sub0');
INSERT INTO handouts(id, kind, subject_id, doc_path) VALUES ('qr1', 'quick_reference', 's1', 'rn/v3/h.json');
INSERT INTO handouts(id, kind, subtopic_id, doc_path) VALUES ('h3', 'subtopic', 'st2', 'rn/v3/h.json'),
  ('h0', 'subtopic', 'st0', 'rn/v3/h.json');)sql");
  }

  void put(const std::string& kind, const std::string& id, Json data) {
    // A failed ASSERT leaves this helper but not the calling test, which then goes on without the
    // row.
    ASSERT_TRUE(on_db([kind, id, data](store::Connection& c) { return store::rows_put(c, kind, id, data); }).has_value());
  }
  // A mark as other clients write it.
  void mark(const std::string& id, const std::string& kind, const std::string& block, Json anchor, Json extra = Json::object()) {
    // An anchor given as a string is stored untouched, which lets a test write one that is not
    // JSON. Other anchors are stored as their JSON text.
    Json m = {{"id", id},       {"handoutId", kHandout}, {"blockId", block}, {"blockHash", "h"},
              {"kind", kind},   {"anchorJson", anchor.is_string() ? anchor.get<std::string>() : anchor.dump()},
              {"color", 1},     {"note", nullptr},       {"snapshot", nullptr}, {"contentVersion", 3},
              {"createdAt", 1000}, {"updatedAt", 1000},  {"deletedAt", nullptr}};
    // Runs after the defaults are in place, so a caller can replace any of them, for example the
    // colour or "deletedAt".
    for (auto& [k, v] : extra.items()) m[k] = v;
    put("handoutMarks", id, std::move(m));
  }
  void ink(const std::string& id, const std::string& surface, Json strokes) {
    // An array of strokes is stored as JSON text. Anything else, such as the blob reference, goes
    // in as the value itself.
    put("handoutInk", id,
        Json{{"id", id}, {"handoutId", kHandout}, {"surfaceId", surface},
             {"strokesJson", strokes.is_array() ? Json(strokes.dump()) : strokes}, {"updatedAt", 1000}});
  }

  // What the golden replies show: reading at several places, marks of every kind, ink.
  void seed() {
    // Read through to the end; "completedAt" 0 counts as read, so the book moves on to "h3".
    put("handoutReading", kHandout, Json{{"handoutId", kHandout}, {"lastBlockId", "p1"}, {"readBlocksJson", "[\"p1\"]"},
                                         {"totalBlocks", 7}, {"completedAt", 0}, {"lastReadAt", 5000}, {"updatedAt", 5000}});
    // A last block without a completion time makes this handout count as in progress. The read
    // time is text here and not a number.
    put("handoutReading", "h0", Json{{"handoutId", "h0"}, {"lastBlockId", "hd"}, {"completedAt", nullptr},
                                     {"lastReadAt", "2024-03-05T10:00:00Z"}});
    // A row that SQLite's JSON5 reader took but no strict reader does.
    sql("INSERT INTO rows(kind, id, data) VALUES ('handoutReading', 'h3', '{handoutId: \"h3\", lastBlockId: \"p1\",}')");
    // Colour 7 lies above the highest one the replies use and comes back as 3.
    mark("hl-b", "highlight", "p1",
         Json{{"blockId", "p1"}, {"blockHash", "hp1"}, {"path", "text"}, {"start", 6}, {"end", 11}, {"quote", "world"}},
         Json{{"color", 7}, {"note", "see this"}, {"snapshot", "world"}, {"createdAt", 2000}, {"updatedAt", 2500}});
    // The range is reversed and the anchor has no hash or quote. The reader keeps 5 and 2 as they
    // are and fills the absent texts with empty strings.
    mark("hl-a", "highlight", "p1", Json{{"blockId", "p1"}, {"path", "text"}, {"start", 5}, {"end", 2}},
         Json{{"color", -2}, {"createdAt", 1000}});
    mark("hl-nopath", "highlight", "p1", Json{{"blockId", "p1"}, {"start", 0}, {"end", 2}});
    // Members of the wrong type do not drop the box: the width "wide" reads as 0.0, and the colour
    // and update time stored as text read as 0.
    mark("tb-1", "textbox", "hd", Json{{"x", 0.25}, {"y", 10}, {"w", "wide"}, {"s", "rv:hd"}},
         Json{{"note", " Box text "}, {"color", "2"}, {"updatedAt", "1970-01-01T00:00:03Z"}});
    // U+3000 is the ideographic space, so this note is blank. The box is left out of "textBoxes"
    // and the notes reply, yet its block "tb" still appears in "phoneNotes".
    mark("tb-blank", "textbox", "tb", Json{{"x", 1}}, Json{{"note", "  \u3000 "}});
    mark("np-1", "notepage", "df", Json{{"i", 2}});
    // With an unreadable anchor there is no page to show in "notePages", but the block "zz" is
    // still listed in "phoneNotes".
    mark("np-gone", "notepage", "zz", "not json");
    mark("bm-old", "bookmark", "hd", Json{{"i", 1}}, Json{{"note", "Start"}, {"snapshot", "Heading"}, {"createdAt", 1000}});
    // A fractional "i" becomes null, while the fractional content version 4.9 is cut to 4.
    mark("bm-new", "bookmark", "p1", Json{{"i", 1.5}}, Json{{"createdAt", 2000}, {"contentVersion", 4.9}});
    mark("hl-deleted", "highlight", "p1", Json{{"blockId", "p1"}, {"path", "text"}, {"start", 0}, {"end", 2}},
         Json{{"deletedAt", 3000}});
    // The "live" list has one entry with "p" and one with "e" alone, and the "erased" list has
    // just the second sort. Only a list with something left on it marks its block as having ink.
    const Json live = Json::array({{{"i", "s1"}, {"p", Json::array({1, 2})}}, {{"i", "s2"}, {"e", 9}}});
    const Json erased = Json::array({{{"i", "s3"}, {"e", 9}}});
    // Each surface id leads to a block in its own way. "np:" goes through the note page mark, so
    // the unknown page "nobody" adds nothing; "rv:mx" names its block after the colon; "fg#2"
    // names it before the "#". The blob reference counts as ink, and "sp" stays out because its
    // strokes are all erased.
    ink("ink-np", "np:np-1", live);
    ink("ink-np-unknown", "np:nobody", live);
    ink("ink-rv", "rv:mx", Json{{"$blob", std::string(64, 'a')}});
    ink("ink-block", "fg#2", live);
    ink("ink-erased", "sp", erased);
  }

  // Replaces the handouts port of the default set with the fixture's real one, so a request runs
  // through the router down to the database.
  std::string screens(const std::string& path, const Json& body) {
    RoutePorts ports = default_ports(scripted.call_ports());
    ports.handouts = &jobs_;
    return call_with(ports, path, body.dump());
  }
};

TEST_F(HandoutScreens, NoInstalledExamGivesTheEmptyReplies) {
  // The exams and their handouts stay in the database. Without an import row no exam counts as
  // installed, and the reply is a 200 with null and zeros, not an error.
  sql("DELETE FROM bundles_imported");
  EXPECT_EQ(screens("local/handouts", Json::object()),
            R"(200 {"exam":null,"total":0,"read":0,"inProgress":0,"notesCount":0,"resume":null,"subjects":[]})");
  EXPECT_EQ(screens("local/handouts/notes", Json::object()),
            R"(200 {"exam":null,"total":0,"withNotes":0,"truncated":false,"subjects":[],"bookmarks":0,"bookmarkSubjects":[]})");
}


// The four screens on the seeded documents, byte for byte, keys in reply order.
TEST_F(HandoutScreens, GoldenReplies) {
  seed();
  // The comparison is on the exact text, so a change in key order or number format, such as 10.0
  // turning into 10, fails as well.
  EXPECT_EQ(screens("local/handouts", Json::object()), kGoldenList);
  EXPECT_EQ(screens("local/handouts/notes", Json::object()), kGoldenNotes);
  EXPECT_EQ(screens("local/handouts/book", Json{{"subject", "s1"}}), kGoldenBook);
  EXPECT_EQ(screens("local/handout", Json{{"id", kHandout}}), kGoldenReader);
}

TEST_F(HandoutScreens, ExamChoiceOfTheListBody) {
  // The display order of -1 puts this exam ahead of "e1", which makes it the default as long as
  // nothing else selects one.
  sql("INSERT INTO exams(id, code, name, display_order) VALUES ('e3', 'xx', 'First', -1);"
      "INSERT INTO bundles_imported(exam_code, version, major, minor) VALUES ('xx', 1, 1, 0);");
  auto exam_of = [&](const Json& body) {
    const std::string r = screens("local/handouts", body);
    // The reply starts with the status and a space, four characters in all, and the JSON body
    // follows.
    return r.substr(0, 4) + Json::parse(r.substr(4))["exam"].dump();
  };
  EXPECT_EQ(exam_of(Json::object()), R"(200 {"id":"e3","name":"First"})");
  ASSERT_TRUE(on_db([](store::Connection& c) { return store::device_setting_set(c, "activeExamId", "e1"); }).has_value());
  // An "exam" that is absent, not a string, too long or not usable is passed over without an
  // error, and the stored setting decides.
  for (const Json& body : {Json::object(), Json{{"exam", 5}}, Json{{"exam", std::string(65, 'e')}}, Json{{"exam", "e0"}}}) {
    EXPECT_EQ(exam_of(body), R"(200 {"id":"e1","name":"RN"})") << body.dump();
  }
  // A usable exam in the body wins over the stored setting.
  EXPECT_EQ(exam_of(Json{{"exam", "e3"}}), R"(200 {"id":"e3","name":"First"})");
}

class HandoutReader : public HandoutScreens {
 protected:
  // Returns the "handout" object. After any other status the check has already failed, and a null
  // Json keeps the parser away from an error reply.
  Json reader(const std::string& key) {
    const std::string r = screens("local/handout", Json{{"id", key}});
    EXPECT_EQ(r.substr(0, 4), "200 ") << r;
    return r.rfind("200 ", 0) == 0 ? Json::parse(r.substr(4))["handout"] : Json(nullptr);
  }
  static std::vector<std::string> ids(const Json& list, const char* key = "id") {
    std::vector<std::string> out;
    for (const auto& v : list) out.push_back(v[key].get<std::string>());
    return out;
  }
};

TEST_F(HandoutReader, KeysPlacesAndNeighbours) {
  // The key may also be a subtopic id; the reply then carries the id of the handout itself.
  const Json by_subtopic = reader("st1");
  EXPECT_EQ(by_subtopic["id"], kHandout);
  EXPECT_EQ(by_subtopic["title"], "Sub");
  EXPECT_EQ(by_subtopic["kicker"], "T");
  EXPECT_EQ(by_subtopic["prev"], (Json{{"id", "qr1"}, {"title", "Quick Reference"}}));
  EXPECT_EQ(by_subtopic["next"], (Json{{"id", "h3"}, {"title", "Sub2"}}));
  EXPECT_EQ(by_subtopic["contentVersion"], 3);
  EXPECT_EQ(by_subtopic["online"], false);
  // Opened on its own, a quick reference is titled with its subject and has "Quick Reference" as
  // kicker. In its neighbour's "prev" the title is "Quick Reference" instead.
  const Json quick = reader("qr1");
  EXPECT_EQ(quick["title"], "One");
  EXPECT_EQ(quick["kicker"], "Quick Reference");
  EXPECT_EQ(quick["topicId"], nullptr);
  // Neighbours stay within the subject: "h0" in the subject before is not offered here, and "h3"
  // ends its subject with a null "next".
  EXPECT_EQ(quick["prev"], nullptr);
  EXPECT_EQ(reader("h3")["next"], nullptr);
  EXPECT_EQ(screens("local/handout", Json{{"id", "nothing"}}), R"(404 {"error":"not_found"})");
  EXPECT_EQ(screens("local/handout", Json{{"id", kOtherHandout}}), R"(404 {"error":"not_found"})");
}

TEST_F(HandoutReader, FigureSourcesMapToAssetAddresses) {
  Json doc = sample_document();
  // "f1" and "f3" share a source and give one entry. The nested path keeps its full text as the
  // key, but its address uses just the file name. "f4" lies outside "images/" and "f5" is not a
  // figure, so neither is mapped.
  doc["blocks"].push_back({{"id", "f1"}, {"type", "figure"}, {"src", "images/fig1.png"}});
  doc["blocks"].push_back({{"id", "f2"}, {"type", "figure"}, {"src", "images/sub/fig2.png"}});
  doc["blocks"].push_back({{"id", "f3"}, {"type", "figure"}, {"src", "images/fig1.png"}});
  doc["blocks"].push_back({{"id", "f4"}, {"type", "figure"}, {"src", "other/fig3.png"}});
  doc["blocks"].push_back({{"id", "f5"}, {"type", "para"}, {"src", "images/fig4.png"}});
  write_document(doc);
  EXPECT_EQ(reader(kHandout)["images"].dump(),
            R"({"images/fig1.png":"telv-asset://localhost/rn/fig1.png",)"
            R"("images/sub/fig2.png":"telv-asset://localhost/rn/fig2.png"})");
}

TEST_F(HandoutReader, HighlightsAndBookmarks) {
  seed();
  // A start of 1.5 is no whole offset, so this highlight is dropped and not rounded.
  mark("hl-frac", "highlight", "p1", Json{{"blockId", "p1"}, {"path", "text"}, {"start", 1.5}, {"end", 2}});
  // Created at 1500, between "hl-a" at 1000 and "hl-b" at 2000, to show that marks are ordered by
  // creation time.
  mark("hl-str", "highlight", "p1", Json{{"blockId", "p1"}, {"path", "text"}, {"start", 1}, {"end", 2}},
       Json{{"color", "2"}, {"createdAt", 1500}});
  const Json r = reader(kHandout);
  EXPECT_EQ(ids(r["marks"]), (std::vector<std::string>{"hl-a", "hl-str", "hl-b"}));
  struct Case {
    std::size_t at;
    std::int64_t color;
  };
  for (const Case c : {Case{0, 0}, Case{1, 0}, Case{2, 3}}) EXPECT_EQ(r["marks"][c.at]["color"], c.color) << c.at;
  EXPECT_EQ(r["marks"][0]["anchor"].dump(),
            R"({"blockId":"p1","blockHash":"","path":"text","start":5,"end":2,"quote":"","prefix":"","suffix":""})");
  // Bookmarks come newest first, unlike the highlights above.
  EXPECT_EQ(ids(r["bookmarks"]), (std::vector<std::string>{"bm-new", "bm-old"}));
  EXPECT_EQ(r["bookmarks"][0]["i"], nullptr);
  EXPECT_EQ(r["bookmarks"][1]["i"], 1);
}

TEST_F(HandoutReader, PhoneNotes) {
  seed();
  // The document has no block "zz2", so the box cannot be placed and stays out of "textBoxes". Its
  // block is still reported in "phoneNotes".
  mark("tb-elsewhere", "textbox", "zz2", Json{{"x", 1}}, Json{{"note", "off the page"}});
  const Json r = reader(kHandout);
  EXPECT_EQ(ids(r["textBoxes"]), std::vector<std::string>{"tb-1"});
  EXPECT_EQ(ids(r["notePages"]), std::vector<std::string>{"np-1"});
  std::vector<std::string> notes = r["phoneNotes"].get<std::vector<std::string>>();
  // Marks first in the store's order, then ink; each block once.
  EXPECT_EQ(notes, (std::vector<std::string>{"df", "zz", "hd", "tb", "zz2", "fg", "mx"}));
}

TEST_F(HandoutReader, EmptyDocPathReadsTheDownloadedDocument) {
  // The empty path sends the reader to the downloaded copy, which the rest of the test puts in
  // place.
  sql("UPDATE handouts SET doc_path = '' WHERE id = 'h3'");
  auto key = content::load_vault_key(*env.content);
  ASSERT_TRUE(key.has_value());
  const common::AesGcm cipher(*key);
  // The first path takes the document and the second its metadata. Both are sealed with the key of
  // this content store, since the reader has to open them with it.
  const auto paths = content::handout_doc_paths(env.content->root(), "rn", kUser, "h3");
  ASSERT_TRUE(paths.has_value());
  ASSERT_TRUE(vault::vault_write_sealed(cipher, paths->first, common::as_bytes(sample_document().dump())).has_value());
  ASSERT_TRUE(vault::vault_write_sealed(cipher, paths->second,
                                        common::as_bytes(content::meta_to_json(content::Meta{7, "hash", {}, {}})))
                  .has_value());
  const Json r = reader("h3");
  EXPECT_EQ(r["online"], true);
  // The version comes from the downloaded metadata, 7, and not from the installed bundle, which is
  // at 3.
  EXPECT_EQ(r["contentVersion"], 7);
}

class HandoutBook : public HandoutScreens {};

// A subject that is empty, not a string or 65 characters long is a bad request, while a
// well-formed id without a match is a 404. A known subject without handouts is neither: it gives
// an empty book with a null resume.
TEST_F(HandoutBook, RefusalsAndPositions) {
  struct Case {
    Json body;
    std::string reply;
  };
  const Case cases[] = {
      {Json{{"subject", std::string(65, 's')}}, R"(400 {"error":"invalid_field","reason":"subject"})"},
      {Json{{"subject", ""}}, R"(400 {"error":"invalid_field","reason":"subject"})"},
      {Json{{"subject", 5}}, R"(400 {"error":"invalid_field","reason":"subject"})"},
      {Json{{"subject", "nope"}}, R"(404 {"error":"not_found"})"},
      {Json{{"subject", "p1"}}, R"(404 {"error":"not_found"})"},
      {Json{{"subject", "s2"}},
       R"(200 {"book":{"subject":{"id":"s2","name":"Two","position":3},"examId":"e1","entries":[],"resume":null}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(screens("local/handouts/book", c.body), c.reply) << c.body.dump();
  const std::string first = screens("local/handouts/book", Json{{"subject", "s0"}});
  EXPECT_NE(first.find(R"("subject":{"id":"s0","name":"Zero","position":1})"), std::string::npos) << first;
}

TEST_F(HandoutBook, ReadingRowThatIsNotStrictJsonReadsNotStarted) {
  // Written with plain SQL because put() takes a Json value and could not produce the unquoted
  // keys and the trailing comma. Read leniently, "completedAt" 1 would make the handout read.
  sql("INSERT INTO rows(kind, id, data) VALUES ('handoutReading', 'h3', '{handoutId: \"h3\", completedAt: 1,}')");
  const std::string r = screens("local/handouts/book", Json{{"subject", "s1"}});
  ASSERT_EQ(r.substr(0, 4), "200 ") << r;
  // Entry 2 is "h3", after the quick reference and the handout of topic "T". The unreadable row
  // costs it its progress but not its place in the book.
  EXPECT_EQ(Json::parse(r.substr(4))["book"]["entries"][2].dump(),
            R"({"id":"h3","kind":"subtopic","title":"Sub2","topicId":"t2","topic":"U","status":"notStarted"})");
}

}  // namespace
}  // namespace telv::localapi::router_testing
