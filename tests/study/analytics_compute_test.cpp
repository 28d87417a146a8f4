// Readiness analytics as a pure computation over what the analytics job reads, and its JSON form.
#include "study/results/analytics.h"

#include "common/saturating.h"
#include "study/common/values.h"
#include "study_fixture.h"

#include <cmath>
#include <limits>

namespace telv::study {
namespace {

// Milliseconds in 24 hours. A local calendar day can be an hour shorter or longer when the clocks
// change, so subtracting multiples of this does not keep the local hour.
constexpr std::int64_t kDay = 86'400'000;
// Sunday 2024-03-17, 12:00 in New York (16:00 UTC).
constexpr std::int64_t kSundayNoonNewYork = 1'710'691'200'000;

// Takes possible before earned, the reverse of totals below; swapping them compiles without
// complaint. The topic is fixed to "t", so callers vary the subject and mode.
ModeTopicWeights weights(std::string subject, std::string mode, double possible, double earned, double weight = 1) {
  return ModeTopicWeights{std::move(subject), "t", std::move(mode), weight, possible, earned};
}

// Describes one answered question, counted as correct when it earned any points. `subject` is
// copied and not moved because the name is built from it too.
TopicAnswerTotals totals(std::string subject, std::string topic, double earned, double possible) {
  return TopicAnswerTotals{subject, "S " + subject, std::move(topic), "T", 1, earned > 0 ? 1 : 0, earned, possible};
}

// Keeps the list's order, so comparing the result checks the sorting as well as the membership.
std::vector<std::string> ids(const std::vector<SubjectScore>& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(s.subject_id);
  return out;
}

TEST(AnalyticsCompute, NothingToAnalyse) {
  AnalyticsInputs in;
  in.now = kSundayNoonNewYork;
  in.exam_subjects = {{"a", "A"}};
  in.score_points = {{kSundayNoonNewYork, 1, 1}};  // ignored without weighted rows
  in.topic_totals = {totals("a", "t", 1, 1)};
  const auto r = analytics_compute(in);
  // Topic totals and score points are present, but without weighted rows or an active curriculum
  // the report still counts as empty.
  EXPECT_EQ(r.empty_reason, "noActivity");
  EXPECT_EQ(r.state, "studyProgress");
  EXPECT_TRUE(r.subjects.empty());
  EXPECT_TRUE(r.radar_subjects.empty());
  EXPECT_FALSE(r.bottleneck.has_value());
  // The trend has its twelve weeks even without data, so a chart gets a full axis.
  ASSERT_EQ(r.weekly_trend.size(), 12u);
  for (const auto& w : r.weekly_trend) EXPECT_EQ(w.weighted_attempts, 0.0);
  const Json j = analytics_report_json(r).value();
  EXPECT_EQ(j["empty"], "noActivity");
  EXPECT_TRUE(j["bottleneck"].is_null());
  EXPECT_EQ(j["subjects"].dump(), "[]");
  // The first week starts 77 days, or eleven weeks, before the current week's Monday, 2024-03-11.
  EXPECT_EQ(j["weeklyTrend"][0].dump(), R"({"weekStart":"2023-12-25","percent":0.0,"weightedAttempts":0.0})");
}

TEST(AnalyticsCompute, CurriculumAloneGivesZeroRadarEntries) {
  AnalyticsInputs in;
  in.curriculum_active = true;
  in.exam_subjects = {{"a", "A"}, {"b", "B"}};
  const auto r = analytics_compute(in);
  EXPECT_FALSE(r.empty_reason.has_value());
  EXPECT_TRUE(r.subjects.empty());
  // The radar gets a zero entry for each exam subject in exam order, while `subjects` stays empty
  // because nothing was scored.
  EXPECT_EQ(ids(r.radar_subjects), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(r.radar_subjects[1].subject_name, "B");
  EXPECT_EQ(analytics_subject_score_json(r.radar_subjects[0]).dump(),
            R"({"subjectId":"a","subjectName":"A","answeredDistinct":0,"correctDistinct":0,"earnedPoints":0.0,)"
            R"("possiblePoints":0.0,"score":0.0,"topics":[]})");
  EXPECT_EQ(analytics_report_json(r).value()["empty"], nullptr);
}

TEST(AnalyticsCompute, HeadlineChoosesReadinessOnlyWithMockAnswers) {
  struct Case {
    const char* name;
    std::int64_t finished_mocks;
    std::vector<std::string> mock_subjects;
    std::vector<ExamSubject> subjects;
    bool mock_rows;
    const char* state;
    double headline;
  };
  const std::vector<ExamSubject> two = {{"a", "A"}, {"b", "B"}};
  // Readiness needs mock answers with possible points, plus either three finished mocks or two
  // that cover both active subjects. With no active subjects, two mocks do not count as covering
  // them.
  const Case cases[] = {
      {"three mocks, points only in practice", 3, {}, two, false, "studyProgress", 75},
      {"three mocks with mock answers", 3, {}, two, true, "predictedReadiness", 40},
      {"two mocks covering both subjects", 2, {"a", "b"}, two, true, "predictedReadiness", 40},
      {"two mocks covering one of two", 2, {"a"}, two, true, "studyProgress", 75},
      {"no active subjects, two mocks", 2, {"a"}, {}, true, "studyProgress", 75},
  };
  for (const auto& c : cases) {
    AnalyticsInputs in;
    // Progress uses practice and random rows: a has 2 of 4, b has 10 of 10, and the mean is 75.
    // Counting the flashcards row would pull a down to 2 of 13.
    in.weighted_rows = {weights("a", "practice", 4, 2), weights("b", "random", 10, 10), weights("a", "flashcards", 9, 0)};
    if (c.mock_rows) {
      in.weighted_rows.push_back(weights("a", "mock", 10, 3));
      in.weighted_rows.push_back(weights("b", "mock", 0, 0));  // no possible points: no subject
      // Subject c is not an exam subject, yet its 50 percent enters the mean with a's 30 and gives
      // 40.
      in.weighted_rows.push_back(weights("c", "mock", 5, 2.5));
    }
    in.mock_usage = MockUsage{c.mock_subjects, c.finished_mocks};
    in.exam_subjects = c.subjects;
    const auto r = analytics_compute(in);
    EXPECT_EQ(r.state, c.state) << c.name;
    EXPECT_DOUBLE_EQ(r.headline_percent, c.headline) << c.name;  // mean of 50 and 100; of 30 and 50
    // The number of finished mocks is reported whichever headline is chosen.
    EXPECT_EQ(r.mocks_used, c.finished_mocks) << c.name;
  }
}

TEST(AnalyticsCompute, SubjectsWeakestFirstAndStableOnTies) {
  AnalyticsInputs in;
  in.curriculum_active = true;
  // Scores are a 50, b 50, c 4 of 10 or 40, and z 0 once it is changed below. The tie between a
  // and b keeps their input order.
  in.topic_totals = {totals("a", "a1", 5, 10), totals("b", "b1", 1, 2), totals("c", "c2", 4, 10),
                     totals("c", "c1", 0, 0), totals("z", "z1", 1, 1)};
  in.topic_totals[4].answered = 0;  // a subject without answered questions is never the bottleneck
  in.topic_totals[4].earned = 0;
  in.exam_subjects = {{"c", "C"}, {"a", "A"}, {"y", "Y"}};
  const auto r = analytics_compute(in);
  EXPECT_EQ(ids(r.subjects), (std::vector<std::string>{"z", "c", "a", "b"}));
  ASSERT_TRUE(r.bottleneck.has_value());
  // z sorts first with score 0, but has no answered question, so the next weakest subject is
  // taken.
  EXPECT_EQ(r.bottleneck->subject_id, "c");
  EXPECT_EQ(r.subjects[1].topics[0].topic_id, "c1");  // possible 0: score 0, before c2
  EXPECT_DOUBLE_EQ(r.subjects[1].score, 40);
  // Both topics of c count as answered, including c1, which had no points to earn.
  EXPECT_EQ(r.subjects[1].answered_distinct, 2);
  // The radar follows the exam's order and not the scores. It leaves out b and z, which are not
  // exam subjects, and adds an empty entry for y.
  EXPECT_EQ(ids(r.radar_subjects), (std::vector<std::string>{"c", "a", "y"}));
  EXPECT_EQ(r.radar_subjects[0].topics.size(), 2u);  // a deep copy of the scored subject
  EXPECT_TRUE(r.radar_subjects[2].topics.empty());
}

TEST(AnalyticsCompute, RandomCountStaleAndNonFiniteNumbers) {
  AnalyticsInputs in;
  in.now = 100 * kDay;
  in.weighted_rows = {weights("a", "random", 1, 1, 1.0), weights("b", "random", 1, 1, 0.5),
                      weights("a", "random", 1, 1, 0.25), weights("a", "mock", 1, 1, 7)};
  // Random weights add up to 1 + 0.5 + 0.25 = 1.75, which rounds to 2. The mock row's weight of 7
  // is not included.
  EXPECT_EQ(analytics_compute(in).random_questions_used, 2);
  in.weighted_rows.push_back(weights("c", "random", 1, 1, 0.75));
  EXPECT_EQ(analytics_compute(in).random_questions_used, 3);  // 2.5 rounds half up

  // The newest point decides: the one at 0 is 100 days old in both checks. Exactly 31 days is
  // already stale, and one millisecond less is not.
  in.score_points = {{0, 1, 1}, {in.now - 31 * kDay, 1, 1}};
  EXPECT_TRUE(analytics_compute(in).stale);
  in.score_points.back().at += 1;
  EXPECT_FALSE(analytics_compute(in).stale);
  in.score_points.clear();
  // Without any score point there is nothing to be out of date, so the report is not stale.
  EXPECT_FALSE(analytics_compute(in).stale);

  // Infinity and NaN have no JSON form and come out as null, while the finite score next to them
  // is kept.
  TopicScore t{"t", "T", "s", 1, 1, std::numeric_limits<double>::infinity(), std::nan(""), 1};
  EXPECT_EQ(analytics_topic_score_json(t).dump(),
            R"({"topicId":"t","topicName":"T","subjectId":"s","answeredDistinct":1,"correctDistinct":1,)"
            R"("earnedPoints":null,"possiblePoints":null,"score":1.0})");
}

TEST(AnalyticsCompute, WeeklyTrendInTheLocalCalendar) {
  // Week boundaries depend on the local zone, so it is fixed for this test.
  testing::ScopedTz tz("America/New_York");
  const std::int64_t now = kSundayNoonNewYork;
  const std::vector<ScorePoint> points = {
      {now - 84 * kDay, 1, 1},          // the Sunday before week 0: not counted
      {now - 83 * kDay, 1, 2},          // Monday of week 0, weight 0.5 (younger than 91 days)
      {now - 40 * kDay, 3, 4},          // weight 0.5
      {now - 12 * 3'600'000, 0, 0},     // this Sunday at midnight: the current week, no possible points
      {now + 3 * kDay, 2, 2},           // after the current week: counted in it, weight 1
  };
  const auto weeks = analytics_weekly_trend(points, now);
  ASSERT_EQ(weeks.size(), 12u);
  for (const auto& w : weeks) {
    const CivilDate d = parse_local_date(w.week_start);
    // Day 0, 1970-01-01, was a Thursday, so adding 3 makes Mondays divisible by 7. For 2024-03-11
    // that is 19793 + 3 = 19796 = 7 * 2828.
    EXPECT_EQ(common::floor_mod(days_from_civil(d.year, d.month, d.day) + 3, 7), 0) << w.week_start;  // a Monday
  }
  EXPECT_EQ(weeks[0].week_start, "2023-12-25");
  EXPECT_EQ(weeks[11].week_start, "2024-03-11");
  EXPECT_DOUBLE_EQ(weeks[0].weighted_attempts, 0.5);
  // The weight applies to earned and possible alike, so a lone point of 1 out of 2 gives 50
  // percent whatever its weight.
  EXPECT_DOUBLE_EQ(weeks[0].percent, 50);
  const std::string week_of_40 = week_start_of(now - 40 * kDay);
  EXPECT_EQ(week_of_40, "2024-02-05");
  // Week 6 starts 42 days after 2023-12-25, on 2024-02-05, and holds the single point of 3 out of
  // 4.
  EXPECT_DOUBLE_EQ(weeks[6].weighted_attempts, 0.5);
  EXPECT_DOUBLE_EQ(weeks[6].percent, 75);
  // Two points of weight 1 fall in this week. The midnight one adds to the attempts but has no
  // possible points, so the percentage comes from 2 of 2 alone.
  EXPECT_DOUBLE_EQ(weeks[11].weighted_attempts, 2.0);
  EXPECT_DOUBLE_EQ(weeks[11].percent, 100);
}

}  // namespace
}  // namespace telv::study
