// Looking up one installed exam, the screen's exam choice with its list, and the two membership
// checks of the quiz start, over content tables written the way the bundle install leaves them.
#include "store/store_functions.h"
#include "study/handouts/exam_choice.h"
#include "study/results/installed_exams.h"

#include "study_fixture.h"

namespace telv::study {
namespace {

class InstalledExamLookup : public testing::StudyDb {
 protected:
  // Exams "a" (rn) and "b" (lpn) installed, "c" (pn) in the tables at version 0. Subject "sa" of
  // "a" is active with an inactive topic "ta-off"; "sb" of "b" is inactive with topic "tb".
  void SetUp() override {
    exec(R"sql(
INSERT INTO exams(id, code, name, display_order) VALUES ('a', 'rn', 'Nurse', 1), ('b', 'lpn', 'Practical', 2),
  ('c', 'pn', 'Pending', 0);
INSERT INTO bundles_imported(exam_code, version, major, minor) VALUES ('rn', 3, 1, 0), ('lpn', 1, 1, 0), ('pn', 0, 0, 0);
INSERT INTO subjects(id, exam_id, name, display_order) VALUES ('sa', 'a', 'A', 1), ('sb', 'b', 'B', 1);
UPDATE subjects SET is_active = 0 WHERE id = 'sb';
INSERT INTO topics(id, subject_id, name, display_order) VALUES ('ta', 'sa', 'T', 1), ('ta-off', 'sa', 'Off', 2),
  ('tb', 'sb', 'TB', 1);
UPDATE topics SET is_active = 0 WHERE id = 'ta-off';
INSERT INTO device_settings(key, value) VALUES ('duelExams', 'a, b');
)sql");
  }

  std::string found(std::string_view id) {
    auto e = content_find_exam(db_, id);
    EXPECT_TRUE(e.has_value());
    return e && *e ? (*e)->code + ((*e)->pvp_enabled ? "+duel" : "") : "<none>";
  }
};

TEST_F(InstalledExamLookup, FindsOnlyInstalledExamsByExactId) {
  EXPECT_EQ(found("a"), "rn+duel");
  EXPECT_EQ(found("b"), "lpn");  // the duel list's second piece is " b"
  EXPECT_EQ(found("c"), "<none>");  // in the tables, but at version 0
  EXPECT_EQ(found("A"), "<none>");
  EXPECT_EQ(found("rn"), "<none>");  // a code is no id
}

TEST_F(InstalledExamLookup, ChoiceComesWithTheWholeList) {
  struct Case {
    std::optional<std::string> requested;
    std::optional<std::string> active;
    std::string chosen;
  };
  const Case cases[] = {
      {"b", "a", "b"},               // the requested exam when installed
      {"c", "b", "b"},               // else the device's active exam
      {std::nullopt, "b", "b"},
      {"gone", "gone", "a"},         // else the first of the list
      {std::nullopt, std::nullopt, "a"},
  };
  for (const auto& c : cases) {
    exec("DELETE FROM device_settings WHERE key = 'activeExamId'");
    if (c.active) {
      ASSERT_TRUE(store::device_setting_set(db_, "activeExamId", *c.active).has_value());
    }
    auto choice = resolve_exam_with_list(db_, c.requested);
    ASSERT_TRUE(choice.has_value());
    ASSERT_EQ(choice->exams.size(), 2u);
    EXPECT_EQ(choice->exams[0].id, "a");
    EXPECT_EQ(choice->exams[1].id, "b");
    ASSERT_TRUE(choice->chosen.has_value());
    EXPECT_EQ(choice->chosen->id, c.chosen) << c.requested.value_or("-") << " / " << c.active.value_or("-");
  }
  exec("DELETE FROM bundles_imported");
  auto none = resolve_exam_with_list(db_, "a");
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->exams.empty());
  EXPECT_FALSE(none->chosen.has_value());
}

TEST_F(InstalledExamLookup, MembershipIgnoresActivityButNotTheExam) {
  auto subject_of = [&](std::string_view exam, std::string_view topic) {
    auto s = content_topic_subject(db_, exam, topic);
    EXPECT_TRUE(s.has_value());
    return s && *s ? **s : std::string("<none>");
  };
  EXPECT_EQ(subject_of("a", "ta"), "sa");
  EXPECT_EQ(subject_of("a", "ta-off"), "sa");  // an inactive topic still names its subject
  EXPECT_EQ(subject_of("b", "tb"), "sb");      // under an inactive subject too
  EXPECT_EQ(subject_of("a", "tb"), "<none>");  // another exam's topic
  EXPECT_EQ(subject_of("a", "missing"), "<none>");

  EXPECT_EQ(content_subject_in_exam(db_, "a", "sa"), true);
  EXPECT_EQ(content_subject_in_exam(db_, "b", "sb"), true);
  EXPECT_EQ(content_subject_in_exam(db_, "a", "sb"), false);
  EXPECT_EQ(content_subject_in_exam(db_, "a", "x"), false);

}

}  // namespace
}  // namespace telv::study
