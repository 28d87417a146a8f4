// The exam outline over content tables written the way the bundle install leaves them, and the
// topic mastery laid over it.
#include "study/results/exam_outline.h"

#include "study_fixture.h"

#include <fmt/format.h>

namespace telv::study {
namespace {

class OutlineDb : public testing::StudyDb {
 protected:
  // Exam "e": subject "s1" (order 1) with topic "t1" (q1..q3 direct, q4 q5 under "st1", q6 under
  // the inactive "st-off"), "t2" (no questions; its subtopic "st2" has only a handout), "t3" (no
  // questions, a bare subtopic), and the inactive topic "t-off"; subject "s2" (order 2) whose only
  // topic has no questions; subject "s3" without active topics; inactive subject "s4".
  void SetUp() override {
    exec(R"sql(
INSERT INTO subjects(id, exam_id, name, display_order, is_active) VALUES ('s1', 'e', 'One', 1, 1),
  ('s2', 'e', 'Two', 2, 1), ('s3', 'e', 'Three', 3, 1), ('s4', 'e', 'Four', 0, 0), ('x1', 'other', 'X', 0, 1);
INSERT INTO topics(id, subject_id, name, display_order, is_active) VALUES ('t1', 's1', 'A', 1, 1),
  ('t2', 's1', 'B', 2, 1), ('t3', 's1', 'C', 3, 1), ('t-off', 's1', 'Off', 4, 0), ('t4', 's2', 'D', 1, 1),
  ('t5', 's3', 'E', 1, 0), ('t6', 's4', 'F', 1, 1), ('tx', 'x1', 'X', 1, 1);
INSERT INTO subtopics(id, topic_id, name, display_order, is_active) VALUES ('st1', 't1', 'Sub', 1, 1),
  ('st-off', 't1', 'Gone', 2, 0), ('st2', 't2', 'Handout only', 1, 1), ('st3', 't3', 'Bare', 1, 1),
  ('st-empty', 't1', 'Empty', 3, 1);
INSERT INTO handouts(id, kind, subtopic_id, subject_id, doc_path, display_order, is_active) VALUES
  ('h2b', 'subtopic', 'st2', NULL, 'x', 2, 1), ('h2a', 'subtopic', 'st2', NULL, 'x', 1, 1),
  ('h-off', 'subtopic', 'st3', NULL, 'x', 1, 0), ('qr', 'quick_reference', NULL, 's1', 'x', 1, 1);
)sql");
    int n = 0;
    for (const char* sub : {"NULL", "NULL", "NULL", "'st1'", "'st1'", "'st-off'"}) {
      exec(fmt::format("INSERT INTO questions(id, topic_id, subtopic_id, stem) VALUES ('q{}', 't1', {}, 's')", ++n, sub));
    }
    exec("INSERT INTO questions(id, topic_id, stem, is_active) VALUES ('q-off', 't1', 's', 0), ('qx', 'tx', 's', 1)");
  }
};

TEST_F(OutlineDb, CountsQuestionsAndKeepsOnlyTopicsWithQuestionsOrHandouts) {
  auto outline = content_exam_outline(db_, "e");
  ASSERT_TRUE(outline.has_value());
  std::vector<std::string> lines;
  for (const auto& s : *outline) {
    lines.push_back(fmt::format("{} {} qr={} n={}", s.id, s.name, s.quick_reference_id.value_or("-"), s.questions));
    for (const auto& t : s.topics) {
      lines.push_back(fmt::format(" {} n={}", t.id, t.questions));
      for (const auto& st : t.subtopics) {
        lines.push_back(fmt::format("  {} n={} h={} {}", st.id, st.questions, st.handout_id.value_or("-"), st.has_handout));
      }
    }
  }
  const std::vector<std::string> expected = {
      "s1 One qr=qr n=6",
      " t1 n=6",                        // three direct, two under st1, one under the inactive st-off
      "  st1 n=2 h=- false",            // st-off and the empty st-empty are absent
      " t2 n=0",                        // kept for its subtopic's handout
      "  st2 n=0 h=h2a true",           // the first handout by display order
      "s2 Two qr=- n=0",                // every topic removed, the subject stays
  };
  EXPECT_EQ(lines, expected);

  EXPECT_TRUE(content_exam_outline(db_, "nope")->empty());
  exec("UPDATE topics SET name = X'00' WHERE id = 't1'");  // a name that is no text fails the whole outline
  EXPECT_FALSE(content_exam_outline(db_, "e").has_value());
}

TEST(OutlineMastery, TopicAndSubjectMastery) {
  auto topic = [](std::string id, std::int64_t questions) { return TopicOutline{std::move(id), "n", {}, questions}; };
  std::vector<SubjectOutline> outline = {
      SubjectOutline{"a", "A", {topic("t20", 20), topic("tz", 20)}, std::nullopt, 40},
      SubjectOutline{"b", "B", {topic("h", 10), topic("k", 5), topic("only-handout", 0)}, std::nullopt, 15},
      SubjectOutline{"c", "C", {}, std::nullopt, 0},
  };
  const std::unordered_map<std::string, TopicTally> tallies = {
      {"t20", {10, 8, 10, 2}},   // 8/10 of the points x 10 of 20 questions
      {"tz", {4, 3, 0, 4}},      // no possible points: 0 whatever was earned
      {"h", {10, 5, 10, 0}},     // 0.5
      {"k", {5, 3, 10, 1}},      // 0.3
      {"only-handout", {2, 2, 2, 0}},
  };
  auto overview = overview_topic_stats(outline, tallies);
  ASSERT_EQ(overview.size(), 3u);
  EXPECT_DOUBLE_EQ(overview[0].topic_stats["t20"]["mastery"].get<double>(), 0.4);
  EXPECT_EQ(overview[0].topic_stats["tz"].dump(), R"({"answered":4,"mastery":0.0,"wrong":4})");
  EXPECT_DOUBLE_EQ(overview[0].mastery, 0.2);
  EXPECT_EQ(overview[0].answered, 14);
  EXPECT_DOUBLE_EQ(overview[1].mastery, 0.4);  // the handout-only topic is left out of the mean
  EXPECT_EQ(overview[1].topic_stats["only-handout"]["mastery"].get<double>(), 0.0);
  EXPECT_EQ(overview[1].answered, 17);
  EXPECT_EQ(overview[2].mastery, 0.0);
  EXPECT_EQ(subject_overview_json(overview[2]).dump(),
            R"({"id":"c","name":"C","questions":0,"topics":[],"quickReferenceId":null,"mastery":0.0,"answered":0,)"
            R"("topicStats":{}})");
}

}  // namespace
}  // namespace telv::study
