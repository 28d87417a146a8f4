// Reading summaries, the resume choice and the place text of the handout screens, and the notes
// and bookmarks report, on a real account database.
#include "content_fixture.h"
#include "study/handouts/handouts_list.h"
#include "study/handouts/notes_report.h"
#include "study/handouts/reading_summaries.h"

#include <algorithm>
#include <limits>

namespace telv::study::testing {
namespace {

using Json = nlohmann::ordered_json;

// Shared by both groups of tests here: rows go in through the store's own writer, and summaries
// come back through the function under test, so no test builds a summary from a stored document by
// hand.
class HandoutSummaries : public StudyDb {
 protected:
  // A failed write ends only this helper, not the test that called it; the failure is recorded and
  // the test runs on without the row.
  void put(const std::string& kind, const std::string& id, const Json& data) {
    ASSERT_TRUE(store::rows_put(db_, kind, id, data).has_value());
  }
  // The check is a non-fatal one because a fatal one cannot be used in a function that returns a
  // value. After a failure the caller gets an empty set of summaries.
  ReadingSummaries read(const std::vector<std::string>& ids) {
    auto s = handout_reading_summaries(db_, ids);
    EXPECT_TRUE(s.has_value());
    return s.value_or(ReadingSummaries{});
  }
};

// The label is built from the members, not the parameters, because id and kind have already been
// moved from by then. Without a topic, both topic fields keep their defaults.
HandoutOutlineEntry entry(std::string id, std::string kind, std::optional<std::string> topic) {
  HandoutOutlineEntry e;
  e.id = std::move(id);
  e.kind = std::move(kind);
  e.label = e.kind == "quick_reference" ? "Quick Reference" : "Sub " + e.id;
  if (topic) {
    e.topic_id = "t-" + *topic;
    e.topic_name = *topic;
  }
  e.subject_id = "s1";
  return e;
}

// Each case pairs a stored document with the status and time it must give. A completedAt of 0 or
// false still means "read", while null does not. Times are read from numbers only: 1.9e3 gives
// 1900, the text "1900" gives 0, 1e30 is held at the largest 64-bit value, and -2.7 loses its
// fraction towards zero and gives -2.
TEST_F(HandoutSummaries, ReadingDocumentsAsOtherClientsWriteThem) {
  struct Case {
    const char* id;
    Json doc;
    const char* status;
    std::int64_t last_read_at;
  };
  const Case cases[] = {
      {"zero", {{"lastBlockId", "p1"}, {"completedAt", 0}}, "read", 0},
      {"false", {{"completedAt", false}}, "read", 0},
      {"null", {{"lastBlockId", "p1"}, {"completedAt", nullptr}, {"lastReadAt", 1.9e3}}, "inProgress", 1900},
      {"number-block", {{"lastBlockId", 7}, {"lastReadAt", "1900"}}, "notStarted", 0},
      {"huge", {{"lastBlockId", "p"}, {"lastReadAt", 1e30}}, "inProgress", std::numeric_limits<std::int64_t>::max()},
      {"negative", {{"lastBlockId", "p"}, {"lastReadAt", -2.7}}, "inProgress", -2},
  };
  std::vector<std::string> ids;
  for (const auto& c : cases) {
    put("handoutReading", c.id, c.doc);
    ids.push_back(c.id);
  }
  // Inserted with plain SQL because the bare key and the trailing comma are not strict JSON, which
  // a dumped Json value could never produce.
  exec("INSERT INTO rows(kind, id, data) VALUES ('handoutReading', 'json5', '{lastBlockId: \"p\", completedAt: 1,}')");
  ids.push_back("json5");
  ids.push_back("none");
  // A completed document whose id is not in the list; it must stay out of the result, which holds
  // only what was asked for.
  put("handoutReading", "not-asked", Json{{"completedAt", 1}});
  const auto summaries = read(ids);
  EXPECT_FALSE(summaries.contains("not-asked"));
  EXPECT_FALSE(summaries.contains("json5"));
  for (const auto& c : cases) {
    EXPECT_EQ(handout_reading_status(summaries, c.id), c.status) << c.id;
    // The status alone does not prove that a summary exists, since an absent one also reads
    // "notStarted", as "number-block" does. The check also guards the at() below, which throws on
    // a missing key.
    ASSERT_TRUE(summaries.contains(c.id)) << c.id;
    EXPECT_EQ(summaries.at(c.id).last_read_at, c.last_read_at) << c.id;
  }
  // The unreadable document carries completedAt 1, yet counts the same as having no document at
  // all.
  EXPECT_EQ(handout_reading_status(summaries, "json5"), "notStarted");
  EXPECT_EQ(handout_reading_status(summaries, "none"), "notStarted");
}

TEST_F(HandoutSummaries, LatestAndResume) {
  const std::vector<HandoutOutlineEntry> entries = {entry("a", "subtopic", "A"), entry("b", "subtopic", "A"),
                                                    entry("c", "subtopic", "B"), entry("d", "subtopic", "B")};
  ReadingSummaries s;
  // The values are the last block, the time of reading and whether the handout was completed. "a"
  // gets no summary on purpose.
  s["b"] = {"p1", 500, false};
  s["c"] = {"p2", 500, true};
  s["d"] = {std::nullopt, 900, true};  // read without a place never counts as the latest
  // "b" and "c" tie at 500, and the one that stands first in the id list wins; the next line swaps
  // them and gets "c". With only "a" and "d" there is no candidate, as one has no summary and the
  // other no place.
  EXPECT_EQ(latest_id_by_time({"a", "b", "c", "d"}, s), "b");
  EXPECT_EQ(latest_id_by_time({"a", "c", "b", "d"}, s), "c");
  EXPECT_EQ(latest_id_by_time({"a", "d"}, s), std::nullopt);

  // Not completed: itself; completed: the first later one that is not, "upNext" without a summary.
  EXPECT_EQ(handout_resume_entry(entries, "b", s)->dump(),
            R"({"id":"b","title":"Sub b","next":false,"upNext":false,"lastBlockId":"p1","status":"inProgress"})");
  // With "b" completed the search moves on to "c", which now has no summary: "next" is true
  // because the answer is another entry than the one asked for, and the status falls back to
  // "notStarted".
  s["b"].completed = true;
  s.erase("c");
  EXPECT_EQ(handout_resume_entry(entries, "b", s)->dump(),
            R"({"id":"c","title":"Sub c","next":true,"upNext":true,"lastBlockId":null,"status":"notStarted"})");
  // Now "b", "c" and "d" are all completed. "a" is not, but it stands before "b", and the search
  // does not wrap round to it.
  s["c"] = {"p2", 1, true};
  EXPECT_EQ(handout_resume_entry(entries, "b", s), std::nullopt);
  EXPECT_EQ(handout_resume_entry(entries, "missing", s), std::nullopt);
}

// Quick references take no chapter number, so "a1" is still in chapter 1 after two of them. A
// topic that comes back after another one starts a new chapter: "a3" is in chapter 3 although
// topic A was already chapter 1.
TEST_F(HandoutSummaries, PlaceLabels) {
  const std::vector<HandoutOutlineEntry> entries = {
      entry("q1", "quick_reference", std::nullopt), entry("q2", "quick_reference", std::nullopt),
      entry("a1", "subtopic", "A"), entry("a2", "subtopic", "A"), entry("b1", "subtopic", "B"),
      entry("a3", "subtopic", "A")};
  const std::pair<const char*, const char*> expected[] = {{"q1", "Quick Reference"}, {"q2", "Quick Reference"},
                                                          {"a1", "Chapter 1, A"},    {"a2", "Chapter 1, A"},
                                                          {"b1", "Chapter 2, B"},    {"a3", "Chapter 3, A"}};
  for (const auto& [id, label] : expected) EXPECT_EQ(handout_place_label(entries, id), label) << id;
  EXPECT_EQ(handout_place_label(entries, "zz"), std::nullopt);
  // A subtopic without a topic still uses up a number, with nothing after the comma, so the entry
  // behind it moves to chapter 2.
  const std::vector<HandoutOutlineEntry> untopical = {entry("h", "subtopic", std::nullopt), entry("i", "subtopic", "A")};
  EXPECT_EQ(handout_place_label(untopical, "h"), "Chapter 1, ");
  EXPECT_EQ(handout_place_label(untopical, "i"), "Chapter 2, A");
}

class NotesReport : public HandoutSummaries {
 protected:
  void SetUp() override {
    install_sample_exam(db_);
    // Another installed exam with a handout of its own.
    exec("INSERT INTO exams(id, code, name, display_order) VALUES ('e2', 'pn', 'PN', 2);"
         "INSERT INTO bundles_imported(exam_code, version, major, minor) VALUES ('pn', 1, 1, 0);"
         "INSERT INTO subjects(id, exam_id, name) VALUES ('s9', 'e2', 'Other');"
         "INSERT INTO handouts(id, kind, subject_id, doc_path) VALUES ('x1', 'subtopic', 's9', 'x');");
  }
  // Keys in extra replace the defaults or are added to them, so a test names only what matters to
  // it. Marks left alone share the time 1000 and sit on "h1".
  void mark(const std::string& id, const std::string& kind, Json extra = Json::object(), const std::string& handout = "h1") {
    Json m = {{"id", id}, {"handoutId", handout}, {"blockId", "b"}, {"kind", kind}, {"anchorJson", "{}"},
              {"color", 1}, {"note", nullptr}, {"snapshot", "snap"}, {"createdAt", 1000}, {"updatedAt", 1000}};
    for (auto& [k, v] : extra.items()) m[k] = v;
    put("handoutMarks", id, m);
  }
  Json report() {
    auto r = handouts_bookmarks_report(db_, std::string("e1"));
    EXPECT_TRUE(r.has_value());
    return r.value_or(Json(nullptr));
  }
  // Flattens the report in its own order, so tests can check both the sorting and which marks were
  // cut.
  static std::vector<std::string> listed(const Json& r) {
    std::vector<std::string> out;
    for (const auto& s : r["subjects"])
      for (const auto& h : s["handouts"])
        for (const auto& m : h["marks"]) out.push_back(m["id"].get<std::string>());
    return out;
  }
};

TEST_F(NotesReport, CutAtTwoThousandWhileTheCountsCoverAll) {
  // One transaction spans all the inserts, so they are not committed one by one.
  exec("BEGIN");
  for (int i = 0; i < 2000; ++i) {
    // Updated times run backwards against the ids, so the order is by time first.
    mark(fmt::format("m{:04}", i), "highlight", Json{{"updatedAt", 10'000 - i}, {"note", i % 2 ? Json("n") : Json()}});
  }
  exec("COMMIT");
  Json r = report();
  // Exactly 2000 marks still fit, so nothing is reported as cut.
  EXPECT_EQ(r["total"], 2000);
  EXPECT_EQ(r["withNotes"], 1000);
  EXPECT_EQ(r["truncated"], false);
  EXPECT_EQ(listed(r).size(), 2000u);
  EXPECT_EQ(listed(r).front(), "m1999");
  // A tie on the greatest time: the greater id goes.
  mark("m2000", "highlight", Json{{"updatedAt", 10'000}});
  r = report();
  // The total includes the mark that was cut, while the list stays at 2000.
  EXPECT_EQ(r["total"], 2001);
  EXPECT_EQ(r["truncated"], true);
  const auto ids = listed(r);
  ASSERT_EQ(ids.size(), 2000u);
  EXPECT_EQ(ids.back(), "m0000");
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "m2000"), 0);
}

TEST_F(NotesReport, EntriesAndWhatCountsNowhere) {
  // Three blanks and 897 letters make 900 characters. The report keeps the first 800 with the
  // leading blanks, so the note is cut but not trimmed.
  const std::string long_note = "   " + std::string(897, 'x');
  mark("hl-long", "highlight", Json{{"note", long_note}, {"snapshot", std::string(450, 's')}, {"color", 9}});
  // The earlier time puts this mark first in the list. A highlight counts even without a note, and
  // a colour that is not a whole number becomes 0.
  mark("hl-bare", "highlight", Json{{"updatedAt", 900}, {"color", 1.5}});
  // Tab and em space count as blank too, and a text box with nothing else in it is left out of the
  // report.
  mark("tb-blank", "textbox", Json{{"note", " \t\u2003"}});
  mark("tb-text", "textbox", Json{{"note", "box"}, {"updatedAt", 1100}});
  mark("bm-1", "bookmark", Json{{"note", "label"}, {"anchorJson", "{\"i\":4}"}});
  // "x1" belongs to the other exam. None of the marks on these three handouts may reach the report
  // for "e1", neither the highlights nor the bookmarks.
  for (const char* h : {"h0", "x1", "gone"}) {
    mark(std::string("hl-") + h, "highlight", Json{{"note", "n"}}, h);
    mark(std::string("bm-") + h, "bookmark", Json::object(), h);
  }
  const Json r = report();
  // The three are "hl-long", "hl-bare" and "tb-text"; the bookmark is counted apart, and "hl-bare"
  // is the one without a note.
  EXPECT_EQ(r["total"], 3);
  EXPECT_EQ(r["withNotes"], 2);
  EXPECT_EQ(r["bookmarks"], 1);
  EXPECT_EQ(listed(r), (std::vector<std::string>{"hl-bare", "hl-long", "tb-text"}));
  const Json& marks = r["subjects"][0]["handouts"][0]["marks"];
  EXPECT_EQ(marks[0].dump(),
            R"({"id":"hl-bare","kind":"highlight","blockId":"b","color":0,"snapshot":"snap","note":null,"updatedAt":900})");
  EXPECT_EQ(marks[1]["note"], long_note.substr(0, 800));
  EXPECT_EQ(marks[1]["snapshot"], std::string(400, 's'));
  // Colour 9 is brought down to 3.
  EXPECT_EQ(marks[1]["color"], 3);
  // The stored snapshot "snap" is not passed on for a text box.
  EXPECT_EQ(marks[2]["snapshot"], "");
  // For a bookmark the note becomes the label and the snapshot the heading, 4 is taken out of the
  // anchor text, and a mark stored without a content version reports 0.
  EXPECT_EQ(r["bookmarkSubjects"].dump(),
            R"([{"id":"s1","name":"Fundamentals","position":1,"handouts":[{"id":"h1","kind":"subtopic","title":"Drips","bookmarks":[)"
            R"({"id":"bm-1","blockId":"b","i":4,"label":"label","heading":"snap","contentVersion":0,"createdAt":1000}]}]}])");
  // The list screen counts the same marks.
  auto list = handouts_list_screen_job(db_, std::string("e1"), false);
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ((*list)["notesCount"], 5);
}

}  // namespace
}  // namespace telv::study::testing
