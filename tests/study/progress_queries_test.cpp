// The shared progress reads over synced documents as other devices leave them: which answers
// count (guided pre-tests and answers from before a reset do not), the streak walk, and what a
// member of another storage type leaves out.
#include "study/results/progress_queries.h"

#include "common/saturating.h"
#include "content_fixture.h"
#include "progress_fixture.h"
#include "study/quiz/daily_ledger.h"

namespace telv::study {
namespace {

using testing::OJson;

class ProgressDb : public testing::StudyDb {
 protected:
  testing::ProgressDocs docs_{db_};

  void SetUp() override { testing::install_sample_exam(db_); }

  std::vector<std::int64_t> point_times(std::int64_t since, std::int64_t from) {
    auto points = progress_score_points(db_, "e1", since, from);
    EXPECT_TRUE(points.has_value()) << store::describe(points.error());
    std::vector<std::int64_t> at;
    for (const auto& p : points.value_or(std::vector<ScorePoint>{})) at.push_back(p.at);
    return at;
  }
  std::int64_t activity(std::int64_t since) {
    auto n = progress_topic_activity(db_, "e1", since);
    EXPECT_TRUE(n.has_value());
    return n.value_or(-1);
  }
};

TEST_F(ProgressDb, ScoredAnswersInScope) {
  docs_.session("p", "practice");
  docs_.answer("p", "q1", true, 1000);
  docs_.answer("p", "q2", false, 1001, {{"pointsEarned", 0.5}, {"pointsPossible", 2}});
  docs_.answer("p", "q3", true, 5000);
  docs_.answer("p", "q4", true, nullptr, {{"updatedAt", 9000}});         // no answer time: no point
  docs_.answer("p", "q1", true, 6000, {{"isCorrect", nullptr}});         // unscored
  docs_.answer("p", "q1", true, 6001, {{"selectedOptionId", 7}});        // no text pick
  docs_.answer("p", "gone", true, 6002);                                 // no such question
  docs_.session("pre", "guided", {{"guidedPhase", "pre"}});
  docs_.answer("pre", "q1", true, 7000);
  docs_.session("post", "guided", {{"guidedPhase", "post"}});
  docs_.answer("post", "q2", true, 7001);
  docs_.session("other", "practice", {{"examId", "e2"}});
  docs_.answer("other", "q1", true, 7002);
  docs_.session("old", "practice", {{"startedAt", 900}});
  docs_.answer("old", "q1", true, 7003);

  EXPECT_EQ(point_times(1000, 500), (std::vector<std::int64_t>{1001, 5000, 7001}));  // after the reset
  EXPECT_EQ(point_times(0, 5000), (std::vector<std::int64_t>{5000, 7001, 7003}));
  auto points = progress_score_points(db_, "e1", 1000, 0);
  ASSERT_TRUE(points.has_value());
  EXPECT_EQ((*points)[0].earned, 0.5);
  EXPECT_EQ((*points)[0].possible, 2.0);
  EXPECT_EQ((*points)[1].earned, 1.0);  // a correct answer without points earns 1 of 1

  // A question a submitted mock left blank: no pick, no answer time. It was not answered.
  docs_.answer("p", "q3", false, nullptr, {{"selectedOptionId", nullptr}, {"isCorrect", nullptr}, {"updatedAt", 9500}});

  // Every answer of active questions counts, scored or not, but guided quizzes in no phase.
  EXPECT_EQ(activity(0), 7);
  EXPECT_EQ(activity(1000), 5);  // q4 counts by its updatedAt; "old" started before the reset
  exec("UPDATE questions SET is_active = 0 WHERE id = 'q1'");
  EXPECT_EQ(activity(0), 3);

  // A reset time at the very end of int64 leaves nothing, and must not overflow on its way.
  EXPECT_TRUE(point_times(common::i64_max, 0).empty());
  EXPECT_EQ(activity(common::i64_max), 0);

  // An answer another device wrote with its points or time as text is left out of the trend; the
  // others still make it.
  const auto before = point_times(0, 0);
  ASSERT_FALSE(before.empty());
  docs_.answer("p", "q2", true, 8000, {{"pointsEarned", "1"}});
  docs_.answer("p", "q2", true, 8001, {{"pointsPossible", "2"}});
  docs_.answer("p", "q2", true, "8002");
  EXPECT_EQ(point_times(0, 0), before);
}

TEST_F(ProgressDb, MocksCurriculumAndTopics) {
  docs_.session("m1", "mock", {{"subjectId", "s1"}});
  docs_.session("m2", "mock", {{"subjectId", "s1"}});
  docs_.session("m3", "mock");
  docs_.session("m4", "mock", {{"subjectId", "s2"}, {"finished", false}});
  docs_.session("m5", "mock", {{"subjectId", "s3"}, {"startedAt", 100}});
  auto mocks = progress_mock_subjects(db_, "e1", 100);
  ASSERT_TRUE(mocks.has_value());
  EXPECT_EQ(mocks->finished_mocks, 3);
  EXPECT_EQ(mocks->subject_ids, std::vector<std::string>{"s1"});
  // Another client's subjectId of another type skips that session instead of failing the read.
  docs_.session("m6", "mock", {{"subjectId", 4}});
  docs_.session("m7", "mock", {{"subjectId", OJson::array({"s2"})}});
  mocks = progress_mock_subjects(db_, "e1", 100);
  ASSERT_TRUE(mocks.has_value());
  EXPECT_EQ(mocks->finished_mocks, 3);
  EXPECT_EQ(mocks->subject_ids, std::vector<std::string>{"s1"});

  docs_.curriculum("t1", "covered", 2.9e3);
  docs_.curriculum("t2", "in_progress");
  docs_.curriculum("t2", "mastered", 50);  // read later, replaces the first
  docs_.curriculum("t9", "covered", 1, "e2");
  auto rows = progress_curriculum_rows(db_, "e1");
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ(rows->at("t1").status, "covered");
  EXPECT_EQ(rows->at("t1").next_review_at, 2900);
  EXPECT_EQ(rows->at("t2").status, "mastered");
  // A status that is not text, or a review time that reads as none, skips the document; a
  // review time in the sync's date-time text reads as that time.
  docs_.curriculum("t3", 3);
  docs_.curriculum("t4", OJson::array({"covered"}));
  docs_.curriculum("t5", "covered", "soon");
  docs_.curriculum("t6", "covered", OJson::object());
  docs_.curriculum("t7", "covered", "2024-03-01T00:00:00Z");
  rows = progress_curriculum_rows(db_, "e1");
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ(rows->size(), 3u);
  EXPECT_EQ(rows->at("t7").next_review_at, 1'709'251'200'000);

  exec(R"sql(INSERT INTO subjects(id, exam_id, name, display_order, is_active) VALUES ('s0', 'e1', 'Off', 0, 0),
  ('s2', 'e1', 'Alpha', 2, 1), ('s3', 'e1', 'Beta', 2, 1);
INSERT INTO topics(id, subject_id, name, display_order, is_active) VALUES ('t-off', 's1', 'Off', 0, 0),
  ('t0', 's0', 'Under inactive', 1, 1), ('ta', 's2', 'A', 1, 1);)sql");
  auto topics = progress_exam_topics(db_, "e1");
  ASSERT_TRUE(topics.has_value());
  std::vector<std::string> active;
  for (const auto& t : topics->active_topics) active.push_back(t.topic_id + "/" + t.subject_name);
  EXPECT_EQ(active, (std::vector<std::string>{"t1/Fundamentals", "t2/Fundamentals", "ta/Alpha"}));
  std::vector<std::string> subjects;
  for (const auto& s : topics->active_subjects) subjects.push_back(s.id);
  EXPECT_EQ(subjects, (std::vector<std::string>{"s1", "s2", "s3"}));  // equal display order: by name
  EXPECT_EQ(topics->topics_by_id.size(), 5u);
  EXPECT_EQ(topics->topics_by_id.at("t-off").subject_name, "Fundamentals");
}

TEST_F(ProgressDb, DailyTotalsAddDevicesFromTheEpoch) {
  docs_.ledger("2024-03-01", 4, 0, 10, "d1");
  docs_.ledger("2024-03-01", 5, 0, 10, "d2");
  docs_.ledger("2024-03-01", 100, 0, 9, "d3");  // before the epoch
  docs_.ledger("2024-02-29", 7, 0, 10);
  docs_.ledger("2024-03-02", common::i64_max, 0, 10, "d1");
  docs_.ledger("2024-03-02", common::i64_max, 0, 10, "d2");
  auto totals = progress_daily_totals(db_, "2024-03-01", 10);
  ASSERT_TRUE(totals.has_value()) << store::describe(totals.error());
  EXPECT_EQ(*totals, (DailyTotals{{"2024-03-01", 9}, {"2024-03-02", common::i64_max}}));
}

TEST_F(ProgressDb, Streaks) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::int64_t>> days;  // date, study ms (with no questions)
    OJson longest;
    std::int64_t current;
    std::int64_t expected_longest;
    const char* last;
  };
  const Case cases[] = {
      {"today and two days before", {{"2024-03-01", 0}, {"2024-02-29", 0}, {"2024-02-28", 0}}, nullptr, 3, 3,
       "2024-03-01"},
      {"not yet today", {{"2024-02-29", 0}, {"2024-02-28", 0}}, nullptr, 2, 2, "2024-02-29"},
      {"last two days ago", {{"2024-02-28", 0}, {"2024-02-27", 0}}, nullptr, 0, 2, "2024-02-28"},
      {"a future date is today", {{"2024-03-05", 0}, {"2024-02-29", 0}}, nullptr, 2, 2, "2024-03-01"},
      {"stored floor", {{"2024-02-10", 0}}, 10, 0, 10, "2024-02-10"},
      {"stored fraction", {}, 2.5, 0, 0, ""},
      {"stored negative", {}, -3, 0, 0, ""},
      {"stored text", {}, "10", 0, 0, ""},
      {"study time just short", {{"2024-03-01", 299'999}}, nullptr, 0, 0, ""},
      {"study time enough", {{"2024-03-01", 300'000}}, nullptr, 1, 1, "2024-03-01"},
      {"beyond the date range", {{"0999999999999999999-01-01", 0}, {"2024-03-01", 0}}, nullptr, 1, 1, "2024-03-01"},
  };
  for (const auto& c : cases) {
    exec("DELETE FROM rows WHERE kind = 'dailyActivityLedger'");
    for (const auto& [date, ms] : c.days) docs_.ledger(date, ms > 0 ? 0 : 2, ms, 1);
    docs_.ledger("2023-12-01", 9, 0, 0, "old-epoch");  // the reset below leaves it out
    OJson settings = OJson::object();
    if (!c.longest.is_null()) settings["longestStreak"] = c.longest;
    auto s = progress_streaks(db_, 1, "2024-03-01", settings);
    ASSERT_TRUE(s.has_value()) << c.name;
    EXPECT_EQ(s->current, c.current) << c.name;
    EXPECT_EQ(s->longest, c.expected_longest) << c.name;
    EXPECT_EQ(s->last_active_day.value_or(""), c.last) << c.name;
  }
}

TEST_F(ProgressDb, StreakEpochOnlyCountsTheLedgerFromTheReset) {
  docs_.ledger("2024-02-29", 3, 0, 5);
  docs_.ledger("2024-03-01", 3, 0, 4);
  auto s = progress_streaks(db_, 5, "2024-03-01", OJson::object());
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->current, 1);
  EXPECT_EQ(s->last_active_day, "2024-02-29");
}

// The home and analytics screens read the ledger once: its active days from any date on must be
// the ones the dated read finds, on documents as other devices leave them.
TEST_F(ProgressDb, OneLedgerReadGivesTheActiveDaysOfTheDatedRead) {
  const OJson questions[] = {0, 3, "4", -2, 2.5, nullptr, common::i64_max, "x", OJson::array({1})};
  const OJson study[] = {0, 299'999, 300'000, "300000", 1e30, nullptr};
  int n = 0;
  for (const char* date : {"2024-02-27", "2024-02-28", "2024-02-29", "2024-03-01", "2024-03-02", "", " 2024-01-01",
                           "1999-12-31", "2024-3-1"}) {
    for (int device = 0; device < 3; ++device, ++n) {
      docs_.ledger(date, questions[n % std::size(questions)], study[(n / 2) % std::size(study)], n % 3 == 2 ? 0 : 1,
                   fmt::format("d{}", device));
    }
  }
  docs_.put("dailyActivityLedger", "d9:text-date", {{"date", 20240301}, {"questionCount", 5}, {"epoch", 1}});
  auto ledger = progress_ledger_days(db_, 1);
  ASSERT_TRUE(ledger.has_value()) << store::describe(ledger.error());
  for (const char* from : {"0000-00-00", "2024-02-28", "2024-03-01", "2024-03-03"}) {
    auto dated = ledger_totals_by_date(db_, from, 1);
    ASSERT_TRUE(dated.has_value());
    EXPECT_EQ(ledger->active_from(from), *dated) << from;
  }
  EXPECT_GT(ledger->active.size(), 3u);
  EXPECT_LT(ledger->active.size(), ledger->questions.size());
}

// Sums over the devices' synced numbers saturate instead of failing the read (SQLite's sum()
// raises an error on integer overflow), whatever the numbers.
TEST_F(ProgressDb, LedgerSumsSaturate) {
  struct Case {
    const char* what;
    std::vector<OJson> questions;  // one document per device
    std::vector<OJson> study_ms;
    std::int64_t want_questions;
    bool want_active;
  };
  const Case cases[] = {
      {"counts at the top of int64", {common::i64_max, common::i64_max, 1}, {0, 0, 0}, common::i64_max, true},
      {"counts at the bottom", {common::i64_min, common::i64_min}, {0, 0}, common::i64_min, false},
      {"huge reals", {1e300, 1e300}, {0, 0}, common::i64_max, true},
      {"study time past int64", {0, 0}, {common::i64_max, common::i64_max}, 0, true},
      {"one count up, one down", {common::i64_max, common::i64_min}, {0, 0}, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    exec("DELETE FROM rows WHERE kind = 'dailyActivityLedger'");
    for (std::size_t d = 0; d < c.questions.size(); ++d) {
      docs_.ledger("2024-03-01", c.questions[d], c.study_ms[d], 0, fmt::format("d{}", d));
    }
    auto days = progress_ledger_days(db_, 0);
    ASSERT_TRUE(days.has_value()) << store::describe(days.error());
    EXPECT_EQ(days->questions.at("2024-03-01"), c.want_questions);
    EXPECT_EQ(days->active.contains("2024-03-01"), c.want_active);
    auto dated = ledger_totals_by_date(db_, "2024-03-01", 0);
    ASSERT_TRUE(dated.has_value());
    EXPECT_EQ(dated->contains("2024-03-01"), c.want_active);
  }
}

}  // namespace
}  // namespace telv::study
