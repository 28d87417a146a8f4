#pragma once
// Readiness analytics of one exam: per-subject and per-topic scores from the latest answer of each
// question, a headline from the age-weighted answers (predicted readiness once enough mocks are
// taken, study progress before), a twelve-week trend, the bottleneck and the radar entries. A pure
// computation over what the analytics job read; and its JSON form.
#include "common/result.h"
#include "study/results/progress_queries.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace telv::study {

// One topic of the distinct view: the latest answer of each of its questions.
struct TopicAnswerTotals {
  std::string subject_id;
  std::string subject_name;  // "" when the topic is not in the exam's topic list
  std::string topic_id;
  std::string topic_name;
  std::int64_t answered = 0;
  std::int64_t correct = 0;
  double earned = 0;
  double possible = 0;
};

struct AnalyticsInputs {
  std::vector<ModeTopicWeights> weighted_rows;
  std::vector<TopicAnswerTotals> topic_totals;  // by subject id, then topic id
  std::vector<ScorePoint> score_points;         // oldest first
  MockUsage mock_usage;
  std::vector<ExamSubject> exam_subjects;
  std::int64_t now = 0;
  bool curriculum_active = false;
};

struct TopicScore {
  std::string topic_id;
  std::string topic_name;
  std::string subject_id;
  std::int64_t answered_distinct = 0;
  std::int64_t correct_distinct = 0;
  double earned_points = 0;
  double possible_points = 0;
  double score = 0;
};

struct SubjectScore {
  std::string subject_id;
  std::string subject_name;
  std::vector<TopicScore> topics;  // weakest first
  std::int64_t answered_distinct = 0;
  std::int64_t correct_distinct = 0;
  double earned_points = 0;
  double possible_points = 0;
  double score = 0;
};

struct WeekTrendEntry {
  std::string week_start;  // a local Monday, "%Y-%m-%d"
  double percent = 0;
  double weighted_attempts = 0;
};

struct AnalyticsReport {
  std::vector<SubjectScore> subjects;        // weakest first
  std::vector<SubjectScore> radar_subjects;  // one per exam subject, in exam order
  std::vector<WeekTrendEntry> weekly_trend;  // twelve, oldest first
  std::optional<SubjectScore> bottleneck;
  std::string state;
  std::optional<std::string> empty_reason;
  double headline_percent = 0;
  std::int64_t mocks_used = 0;
  std::int64_t random_questions_used = 0;
  bool stale = false;
};

inline constexpr std::array<std::string_view, 1> PREDICTED_READINESS_MODES{"mock"};
inline constexpr std::array<std::string_view, 4> STUDY_PROGRESS_MODES{"random", "practice", "guided", "mistakes"};

AnalyticsReport analytics_compute(const AnalyticsInputs& in);

// The mean over subjects (each weighing the same) of weighted earned / weighted possible, over
// the rows of the given modes; nothing when no subject has weighted possible points.
std::optional<double> analytics_mode_performance(const std::vector<ModeTopicWeights>& rows,
                                                 std::span<const std::string_view> modes);

std::vector<WeekTrendEntry> analytics_weekly_trend(const std::vector<ScorePoint>& points, std::int64_t now);

// The local Monday of the week holding the instant; "" when the instant has no local date.
std::string week_start_of(std::int64_t ms);

// The JSON forms; a number that is not finite is written as null.
common::Result<Json, std::string> analytics_report_json(const AnalyticsReport& report);
Json analytics_subject_score_json(const SubjectScore& s);
Json analytics_topic_score_json(const TopicScore& t);
Json analytics_weekly_trend_json(const WeekTrendEntry& w);

}  // namespace telv::study
