// The exam a screen shows and the handouts of installed exams in book order, over content tables
// written the way the bundle install leaves them.
#include "store/store_functions.h"
#include "study/handouts/exam_choice.h"
#include "study_fixture.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace telv::study {
namespace {

using testing::StudyDb;

class ExamChoice : public StudyDb {
 protected:
  // Exam "e1" (code "rn", version 3): subjects "sb" and "sa" of equal display order (so "sa"
  // comes first), "sz" of order 2 without handouts. "sa" holds a quick reference, two topics
  // and an inactive handout; "sb" one handout attached straight to it although its subtopic is
  // in "sa". Exam "e0" ("pn", version 0) has a handout too; exam "e2" ("lab", version 1) none.
  void install() {
    exec(R"sql(
INSERT INTO exams(id, code, name, display_order) VALUES ('e1', 'rn', 'Registered Nurse', 1), ('e0', 'pn', 'Practical', 0),
  ('e2', 'lab', 'Laboratory', 2);
INSERT INTO bundles_imported(exam_code, version, major, minor) VALUES ('rn', 3, 1, 0), ('pn', 0, 0, 0), ('lab', 1, 1, 0);
INSERT INTO subjects(id, exam_id, name, display_order) VALUES ('sb', 'e1', 'Bravo', 1), ('sa', 'e1', 'Alpha', 1),
  ('sz', 'e1', 'Zulu', 2), ('p1', 'e0', 'Pn subject', 1);
INSERT INTO topics(id, subject_id, name, display_order) VALUES ('t2', 'sa', 'Second', 2), ('t1', 'sa', 'First', 1),
  ('pt', 'p1', 'Pn topic', 1);
INSERT INTO subtopics(id, topic_id, name, display_order) VALUES ('st2', 't2', 'Two', 1), ('st1', 't1', 'One b', 2),
  ('st0', 't1', 'One a', 1), ('pst', 'pt', 'Pn sub', 1);
INSERT INTO handouts(id, kind, subtopic_id, subject_id, doc_path, display_order, hash) VALUES
  ('h-st2', 'subtopic', 'st2', NULL, 'st2.json', 1, 'hash2'),
  ('h-st1', 'subtopic', 'st1', NULL, 'st1.json', 1, NULL),
  ('h-st0', 'quick_reference ', 'st0', NULL, 'st0.json', 1, 'hash0'),
  ('h-qr', 'quick_reference', 'st2', 'sa', 'qr.json', 9, 'hqr'),
  ('h-off', 'subtopic', 'st0', NULL, 'off.json', 0, 'x'),
  ('h-sb', 'Quick_Reference', 'st1', 'sb', 'sb.json', 1, 'hsb'),
  ('h-bare', 'other', NULL, 'sb', 'bare.json', 2, NULL),
  ('h-pn', 'subtopic', 'pst', NULL, 'pn.json', 1, 'p');
UPDATE handouts SET is_active = 0 WHERE id = 'h-off';
)sql");
  }

  std::vector<std::string> outline_rows(std::optional<std::string> exam, std::optional<std::string> subject) {
    auto outline = handouts_exam_outline(db_, exam, subject);
    EXPECT_TRUE(outline.has_value());
    std::vector<std::string> out;
    for (const auto& e : outline.value_or(std::vector<HandoutOutlineEntry>{})) {
      out.push_back(fmt::format("{} {} {} {}/{} {} {} {} {}", e.id, e.kind, e.label, e.topic_id.value_or("-"),
                                e.topic_name.value_or("-"), e.subject_id, e.subject_name, e.subject_position, e.doc_path));
    }
    return out;
  }
  std::string chosen(std::optional<std::string> requested) {
    auto exam = resolve_exam(db_, requested);
    EXPECT_TRUE(exam.has_value());
    return exam && *exam ? (*exam)->id : "<none>";
  }
};

TEST_F(ExamChoice, NothingInstalledChoosesNothing) {
  EXPECT_EQ(chosen("e1"), "<none>");
  EXPECT_TRUE(outline_rows(std::nullopt, std::nullopt).empty());
  auto named = resolve_exam_id_name(db_, std::nullopt);
  ASSERT_TRUE(named.has_value());
  EXPECT_FALSE(named->has_value());
}

TEST_F(ExamChoice, RequestedThenDeviceSettingThenFirst) {
  install();
  EXPECT_EQ(chosen(std::nullopt), "e1");  // e0 is at version 0, so e1 is first
  EXPECT_EQ(chosen("e2"), "e2");
  EXPECT_EQ(chosen("e0"), "e1");
  ASSERT_TRUE(store::device_setting_set(db_, "activeExamId", "e2").has_value());
  EXPECT_EQ(chosen("gone"), "e2");
  EXPECT_EQ(chosen("E1"), "e2");  // exact comparison
  EXPECT_EQ(chosen("e1"), "e1");
  ASSERT_TRUE(store::device_setting_set(db_, "activeExamId", "stale").has_value());
  EXPECT_EQ(chosen("gone"), "e1");
  auto named = resolve_exam_id_name(db_, "e2");
  ASSERT_TRUE(named.has_value() && named->has_value());
  EXPECT_EQ((*named)->name, "Laboratory");

  std::vector<InstalledExam> list(2);
  list[0].id = "a";
  list[1].id = "b";
  EXPECT_EQ(pick_exam(list, "b", "a"), &list[1]);
  EXPECT_EQ(pick_exam(list, "x", "b"), &list[1]);
  EXPECT_EQ(pick_exam(list, " b", std::nullopt), &list[0]);
  EXPECT_EQ(pick_exam({}, "a", "a"), nullptr);
}

TEST_F(ExamChoice, OutlineInBookOrder) {
  install();
  const std::vector<std::string> all = {
      "h-qr quick_reference Quick Reference t2/Second sa Alpha 1 qr.json",
      "h-st0 subtopic One a t1/First sa Alpha 1 st0.json",
      "h-st1 subtopic One b t1/First sa Alpha 1 st1.json",
      "h-st2 subtopic Two t2/Second sa Alpha 1 st2.json",
      // Without a topic the display order is NULL, which sorts first.
      "h-bare subtopic Handout -/- sb Bravo 2 bare.json",
      "h-sb subtopic One b t1/First sb Bravo 2 sb.json",
  };
  EXPECT_EQ(outline_rows(std::nullopt, std::nullopt), all);
  EXPECT_EQ(outline_rows("e1", std::nullopt), all);
  EXPECT_EQ(outline_rows("e1", "sb"), std::vector<std::string>(all.begin() + 4, all.end()));
  EXPECT_TRUE(outline_rows("e0", std::nullopt).empty());
  EXPECT_TRUE(outline_rows("e2", std::nullopt).empty());
  // A stored kind that is no text fails the whole outline.
  exec("UPDATE handouts SET kind = X'41' WHERE id = 'h-st1'");
  EXPECT_FALSE(handouts_exam_outline(db_, std::nullopt, std::nullopt).has_value());
}

TEST_F(ExamChoice, FindDocumentPrefersTheHandoutsOwnId) {
  install();
  // "h-qr" also names a subtopic of another handout: the handout with that id wins.
  exec("INSERT INTO subtopics(id, topic_id, name) VALUES ('h-qr', 't1', 'Clash');"
       "INSERT INTO handouts(id, kind, subtopic_id, doc_path) VALUES ('h-clash', 'subtopic', 'h-qr', 'clash.json')");
  const auto find = [&](const std::string& key) -> std::string {
    auto ref = handouts_find_document(db_, key);
    EXPECT_TRUE(ref.has_value());
    if (!ref || !*ref) return "<none>";
    const auto& r = **ref;
    return fmt::format("{} {} {} {} {}", r.id, r.exam_code, r.doc_path, r.hash.value_or("-"), r.bundle_version);
  };
  EXPECT_EQ(find("h-qr"), "h-qr rn qr.json hqr 3");
  EXPECT_EQ(find("st0"), "h-st0 rn st0.json hash0 3");  // the inactive h-off shares st0
  EXPECT_EQ(find("h-st1"), "h-st1 rn st1.json - 3");
  EXPECT_EQ(find("h-off"), "<none>");
  EXPECT_EQ(find("h-pn"), "<none>");
  EXPECT_EQ(find("pst"), "<none>");
  EXPECT_EQ(find("nothing"), "<none>");
}

TEST_F(ExamChoice, FinishedSessionsAfterTheReset) {
  const auto put = [&](const std::string& id, nlohmann::ordered_json d) {
    d["id"] = id;
    ASSERT_TRUE(store::rows_put(db_, "sessions", id, d).has_value());
  };
  put("a", {{"examId", "e1"}, {"startedAt", 200}, {"finished", true}, {"mode", "practice"}});
  put("b", {{"examId", "e1"}, {"startedAt", 100}, {"finished", true}});
  put("c", {{"examId", "e1"}, {"startedAt", 300}, {"finished", false}});
  put("d", {{"examId", "e2"}, {"startedAt", 300}, {"finished", true}});
  put("g1", {{"examId", "e1"}, {"startedAt", 300}, {"finished", true}, {"mode", "guided"}, {"guidedPhase", "pre"}});
  put("g2", {{"examId", "e1"}, {"startedAt", 300}, {"finished", true}, {"mode", "guided"}, {"guidedPhase", "post"}});
  put("x", {{"examId", "e1"}, {"startedAt", 300}, {"finished", true}, {"deletedAt", 5}});
  const auto count = [&](std::int64_t after) {
    auto n = count_finished_exam_sessions(db_, "e1", after);
    EXPECT_TRUE(n.has_value());
    return n.value_or(-1);
  };
  EXPECT_EQ(count(0), 4);  // a, b, g2 and the deleted x
  EXPECT_EQ(count(100), 3);
  EXPECT_EQ(count(300), 0);
}

}  // namespace
}  // namespace telv::study
