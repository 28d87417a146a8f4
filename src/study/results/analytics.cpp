/*
 * Computes the readiness report from rows already read, then writes it as JSON. analytics_compute
 * drives it: the topic totals become scored subjects, the weighted rows become the headline and
 * the random-question figure, and the score points become the weekly trend and the stale flag. The
 * bottleneck and radar entries are copied out of the sorted subjects, so that list has to be built
 * first. No state outlives a call, and the current time comes in with the inputs.
 */
#include "study/results/analytics.h"

#include "common/saturating.h"
#include "study/common/values.h"
#include "study/flashcards/study_days.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace telv::study {
namespace {

constexpr std::int64_t kAnalyticsDayMs = 86'400'000;
constexpr std::int64_t kStaleAfterMs = 31 * kAnalyticsDayMs;   // the newest point at least this old
// Trend weights by age: under 31 days 1, under 91 days 0.5, older 0.25. The bounds are exclusive,
// so a point exactly 31 days old already weighs 0.5.
constexpr std::int64_t kTrendFullWeightMs = 31 * kAnalyticsDayMs;
constexpr std::int64_t kTrendHalfWeightMs = 91 * kAnalyticsDayMs;
// Tied to the 77 days in analytics_weekly_trend, which are 7 x (12 - 1): change both together.
constexpr int kTrendWeeks = 12;

// No possible points scores 0, which avoids a division by zero.
double ratio_percent(double earned, double possible) { return possible != 0 ? earned / possible * 100 : 0; }

bool mode_in(std::string_view mode, std::span<const std::string_view> modes) {
  return std::find(modes.begin(), modes.end(), mode) != modes.end();
}

Json number_json(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

// Groups the topic rows by subject, taking the subject's name from its first row. A subject's
// score comes from its pooled points, not from the mean of its topic scores: topics of 1/2 and 8/8
// give 9/10, so 90 and not 75.
std::vector<SubjectScore> subjects_from_totals(const std::vector<TopicAnswerTotals>& totals) {
  std::vector<SubjectScore> subjects;
  std::unordered_map<std::string, std::size_t> index;
  for (const auto& row : totals) {
    // The map holds places in the vector, not pointers, because push_back may move the subjects.
    auto [it, added] = index.try_emplace(row.subject_id, subjects.size());
    if (added) subjects.push_back(SubjectScore{row.subject_id, row.subject_name, {}, 0, 0, 0, 0, 0});
    SubjectScore& s = subjects[it->second];
    s.topics.push_back(TopicScore{row.topic_id, row.topic_name, row.subject_id, row.answered, row.correct, row.earned,
                                  row.possible, ratio_percent(row.earned, row.possible)});
    s.answered_distinct = common::sat_add(s.answered_distinct, row.answered);
    s.correct_distinct = common::sat_add(s.correct_distinct, row.correct);
    s.earned_points += row.earned;
    s.possible_points += row.possible;
  }
  auto by_score = [](const auto& a, const auto& b) { return a.score < b.score; };
  for (auto& s : subjects) {
    s.score = ratio_percent(s.earned_points, s.possible_points);
    std::stable_sort(s.topics.begin(), s.topics.end(), by_score);
  }
  // Stable, so subjects with equal scores keep the order in which the rows first named them.
  std::stable_sort(subjects.begin(), subjects.end(), by_score);
  return subjects;
}

}  // namespace

// Steps back from the local date to its Monday. Sunday 1970-01-04 is day 3: (3 + 3) mod 7 = 6, so
// six days back to 1969-12-29. The next day gives 7 mod 7 = 0 and stays where it is.
std::string week_start_of(std::int64_t ms) {
  const std::string date = local_date_string(ms);
  if (date.empty()) return {};
  const CivilDate d = parse_local_date(date);
  // 1970-01-01 was a Thursday: three days after a Monday.
  const std::int64_t since_monday = common::floor_mod(common::sat_add(days_from_civil(d.year, d.month, d.day), 3), 7);
  return local_date_add_days(date, -since_monday);
}

// Pools each subject's rows over its topics and the given modes before taking its percentage.
// Subjects at 9/10 and 1/2 give (90 + 50) / 2 = 70, where pooling all points would give about 83.
std::optional<double> analytics_mode_performance(const std::vector<ModeTopicWeights>& rows,
                                                 std::span<const std::string_view> modes) {
  struct Sums {
    double possible = 0;
    double earned = 0;
  };
  std::vector<Sums> sums;
  // The keys view the rows' own strings, so the map must not outlive `rows`.
  std::unordered_map<std::string_view, std::size_t> index;
  for (const auto& row : rows) {
    if (!mode_in(row.mode, modes)) continue;
    auto [it, added] = index.try_emplace(row.subject_id, sums.size());
    if (added) sums.emplace_back();
    sums[it->second].possible += row.weighted_possible;
    sums[it->second].earned += row.weighted_earned;
  }
  double total = 0;
  std::size_t counted = 0;
  for (const auto& s : sums) {
    // A subject without possible points is left out of the divisor as well, so it does not pull
    // the mean down.
    if (!(s.possible > 0)) continue;
    total += s.earned / s.possible * 100;
    ++counted;
  }
  if (counted == 0) return std::nullopt;
  return total / static_cast<double>(counted);
}

// Puts each point in the latest listed week that starts on or before the point's own Monday.
// Points older than the first week match none and are dropped; points dated after `now` fall in
// the last week with full weight.
std::vector<WeekTrendEntry> analytics_weekly_trend(const std::vector<ScorePoint>& points, std::int64_t now) {
  const std::string monday = week_start_of(now);
  std::vector<WeekTrendEntry> weeks(kTrendWeeks);
  // i = 0 is 77 days before this week's Monday, and i = 11 is that Monday itself.
  for (int i = 0; i < kTrendWeeks; ++i) weeks[i].week_start = local_date_add_days(monday, 7 * i - 77);
  std::vector<double> possible(kTrendWeeks, 0.0);
  std::vector<double> earned(kTrendWeeks, 0.0);
  for (const auto& p : points) {
    const std::int64_t age = common::sat_sub(now, p.at);
    const double w = age < kTrendFullWeightMs ? 1.0 : (age < kTrendHalfWeightMs ? 0.5 : 0.25);
    const std::string start = week_start_of(p.at);
    for (int i = kTrendWeeks - 1; i >= 0; --i) {
      // Comparing the strings compares the dates, since year, month and day come in that order
      // with padding. A point with no local date has an empty start, which sorts before every
      // dated week and is dropped.
      if (weeks[i].week_start <= start) {
        weeks[i].weighted_attempts += w;
        possible[i] += p.possible * w;
        earned[i] += p.earned * w;
        break;
      }
    }
  }
  for (int i = 0; i < kTrendWeeks; ++i) weeks[i].percent = possible[i] > 0 ? earned[i] / possible[i] * 100 : 0;
  return weeks;
}

AnalyticsReport analytics_compute(const AnalyticsInputs& in) {
  AnalyticsReport r;
  r.state = "studyProgress";
  // Both conditions are needed: with an active curriculum, an exam without answers still gets the
  // full report, with a headline of 0.
  if (in.weighted_rows.empty() && !in.curriculum_active) {
    r.empty_reason = "noActivity";
    // Still yields twelve weeks, all at zero, so the trend has the same length in either case.
    r.weekly_trend = analytics_weekly_trend({}, in.now);
    return r;
  }
  r.weekly_trend = analytics_weekly_trend(in.score_points, in.now);
  r.subjects = subjects_from_totals(in.topic_totals);

  const auto n = static_cast<std::int64_t>(in.exam_subjects.size());
  // Three finished mocks are enough, or mocks touching at least as many subjects as the exam has.
  // Without n > 0, an exam with no subjects would pass as 0 >= 0.
  const bool readiness = in.mock_usage.finished_mocks >= 3 ||
                         (n > 0 && static_cast<std::int64_t>(in.mock_usage.subject_ids.size()) >= n);
  const auto mock = readiness ? analytics_mode_performance(in.weighted_rows, PREDICTED_READINESS_MODES) : std::nullopt;
  // Tests for presence, not value: a mock result of 0 percent still counts as predicted readiness.
  // When the mocks have no weighted possible points, the headline falls back to study progress.
  if (mock) {
    r.state = "predictedReadiness";
    r.headline_percent = *mock;
  } else {
    r.headline_percent = analytics_mode_performance(in.weighted_rows, STUDY_PROGRESS_MODES).value_or(0);
  }

  double random_weight = 0;
  for (const auto& row : in.weighted_rows) {
    if (row.mode == "random") random_weight += row.weight_sum;
  }
  // Rounds the summed age weights to the nearest whole, halves up, so old answers count for less
  // than one: weights of 1 and 0.5 give 2, and 1 and 0.25 give 1.
  r.random_questions_used = common::f64_floor_to_i64(random_weight + 0.5);

  // Relies on the points being oldest first, so back() is the newest. The empty check must come
  // first, and a report without points is not stale.
  r.stale = !in.score_points.empty() && common::sat_sub(in.now, in.score_points.back().at) >= kStaleAfterMs;
  r.mocks_used = in.mock_usage.finished_mocks;
  // The subjects are sorted weakest first, so the first one with answers is the weakest answered;
  // unanswered subjects, which score 0, are passed over.
  for (const auto& s : r.subjects) {
    if (s.answered_distinct > 0) {
      r.bottleneck = s;
      break;
    }
  }
  // Follows the exam's own subject list: one without answers gets a zero entry, and a scored
  // subject outside that list does not appear.
  for (const auto& exam_subject : in.exam_subjects) {
    const auto found = std::find_if(r.subjects.begin(), r.subjects.end(),
                                    [&](const SubjectScore& s) { return s.subject_id == exam_subject.id; });
    r.radar_subjects.push_back(found != r.subjects.end()
                                   ? *found
                                   : SubjectScore{exam_subject.id, exam_subject.name, {}, 0, 0, 0, 0, 0});
  }
  return r;
}

Json analytics_topic_score_json(const TopicScore& t) {
  Json o = Json::object();
  o["topicId"] = t.topic_id;
  o["topicName"] = t.topic_name;
  o["subjectId"] = t.subject_id;
  o["answeredDistinct"] = t.answered_distinct;
  o["correctDistinct"] = t.correct_distinct;
  o["earnedPoints"] = number_json(t.earned_points);
  o["possiblePoints"] = number_json(t.possible_points);
  o["score"] = number_json(t.score);
  return o;
}

Json analytics_subject_score_json(const SubjectScore& s) {
  Json o = Json::object();
  o["subjectId"] = s.subject_id;
  o["subjectName"] = s.subject_name;
  o["answeredDistinct"] = s.answered_distinct;
  o["correctDistinct"] = s.correct_distinct;
  o["earnedPoints"] = number_json(s.earned_points);
  o["possiblePoints"] = number_json(s.possible_points);
  o["score"] = number_json(s.score);
  Json topics = Json::array();
  for (const auto& t : s.topics) topics.push_back(analytics_topic_score_json(t));
  o["topics"] = std::move(topics);
  return o;
}

Json analytics_weekly_trend_json(const WeekTrendEntry& w) {
  Json o = Json::object();
  o["weekStart"] = w.week_start;
  o["percent"] = number_json(w.percent);
  o["weightedAttempts"] = number_json(w.weighted_attempts);
  return o;
}

// "empty" and "bottleneck" are written as null when unset, so their keys are present in every
// report.
common::Result<Json, std::string> analytics_report_json(const AnalyticsReport& r) {
  auto subjects_json = [](const std::vector<SubjectScore>& list) {
    Json a = Json::array();
    for (const auto& s : list) a.push_back(analytics_subject_score_json(s));
    return a;
  };
  Json o = Json::object();
  o["empty"] = r.empty_reason ? Json(*r.empty_reason) : Json(nullptr);
  o["state"] = r.state;
  o["headlinePercent"] = number_json(r.headline_percent);
  o["mocksUsed"] = r.mocks_used;
  o["randomQuestionsUsed"] = r.random_questions_used;
  o["stale"] = r.stale;
  o["bottleneck"] = r.bottleneck ? analytics_subject_score_json(*r.bottleneck) : Json(nullptr);
  o["subjects"] = subjects_json(r.subjects);
  o["radarSubjects"] = subjects_json(r.radar_subjects);
  Json weeks = Json::array();
  for (const auto& w : r.weekly_trend) weeks.push_back(analytics_weekly_trend_json(w));
  o["weeklyTrend"] = std::move(weeks);
  return o;
}

}  // namespace telv::study
