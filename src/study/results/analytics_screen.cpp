/*
 * Builds the JSON reply of the analytics screen from several reads of one connection. The settings
 * and the exam choice come first, because the reset time found in the settings bounds the streak,
 * answer and mock reads that follow. With a chosen exam, the answer figures, topic names and
 * curriculum rows are gathered into one AnalyticsInputs; without one, the inputs stay empty apart
 * from the time. Both paths then run analytics_compute and analytics_report_json and add the same
 * seven screen fields, so a reader of the reply finds the same added keys either way.
 */
#include "study/results/analytics_screen.h"

#include "common/json_numbers.h"
#include "common/saturating.h"
#include "store/connection.h"
#include "study/flashcards/study_days.h"
#include "study/handouts/exam_choice.h"
#include "study/quiz/question_pools.h"
#include "study/results/analytics.h"
#include "study/results/analytics_answers.h"
#include "study/results/progress_overview.h"
#include "study/settings/user_settings.h"


#include <algorithm>
#include <map>

namespace telv::study {
namespace {

// Fixed spans of 24 hours, not calendar days: 24 * 60 * 60 * 1000 ms. The products below exceed 32
// bits (30 days is 2,592,000,000 ms), hence the 64-bit type.
constexpr std::int64_t kScreenDayMs = 86'400'000;
constexpr std::int64_t kFullWeightMs = 30 * kScreenDayMs;
constexpr std::int64_t kHalfWeightMs = 90 * kScreenDayMs;
constexpr std::int64_t kTrendSpanMs = 84 * kScreenDayMs;
// Used when no exam is chosen, and when the settings hold no whole number for the pass mark.
constexpr std::int64_t kDefaultAnalyticsPassingPercent = 70;
constexpr std::int64_t kDefaultDailyGoal = 20;

// The distinct view: the latest answer of each active question, gathered per topic and ordered by
// subject id, then topic id.
std::vector<TopicAnswerTotals> topic_totals(const std::vector<LatestAnswer>& latest, const ExamTopics& topics) {
  // The ordered pair key gives the result its order by subject, then topic, with no separate sort.
  std::map<std::pair<std::string, std::string>, TopicAnswerTotals> by_topic;
  // Maps a topic id to its row key. The first answer seen for a topic fixes the row's subject, so
  // later answers of that topic join the same row whatever subject id they carry.
  std::unordered_map<std::string, std::pair<std::string, std::string>> key_of;
  for (const auto& answer : latest) {
    auto key = key_of.find(answer.topic_id);
    if (key == key_of.end()) {
      key = key_of.emplace(answer.topic_id, std::make_pair(answer.subject_id, answer.topic_id)).first;
      TopicAnswerTotals t;
      t.subject_id = answer.subject_id;
      t.topic_id = answer.topic_id;
      // A topic missing from the exam's topics still gets its row and counts, just without names.
      if (const auto names = topics.topics_by_id.find(answer.topic_id); names != topics.topics_by_id.end()) {
        t.subject_name = names->second.subject_name;
        t.topic_name = names->second.topic_name;
      }
      by_topic.emplace(key->second, std::move(t));
    }
    // The row must exist here: both maps gain their entry for a topic in the same step above.
    TopicAnswerTotals& t = by_topic.at(key->second);
    ++t.answered;
    if (answer.correct) ++t.correct;
    t.earned += static_cast<double>(answer.earned);
    t.possible += static_cast<double>(answer.possible);
  }
  std::vector<TopicAnswerTotals> out;
  out.reserve(by_topic.size());
  for (auto& [key, t] : by_topic) out.push_back(std::move(t));
  return out;
}

// Streaks and today's count do not depend on an exam, so the job computes them before it looks at
// the choice. `today` must be a local date string, as it is looked up as a key of the daily
// totals.
common::Result<Json, store::StoreError> activity_json(store::Connection& conn, std::int64_t reset_at,
                                                      const std::string& today, const Json& settings) {
  // Held in a local because `ledger` and `totals` below refer into what it points to.
  const auto kept_ledger = TELV_TRY(progress_ledger_days_kept(conn, reset_at));
  const LedgerDays& ledger = *kept_ledger;
  const StreakSummary streaks = progress_streaks_of(ledger.active, today, settings);
  const DailyTotals& totals = ledger.questions;
  const auto today_total = totals.find(today);
  Json o = Json::object();
  o["currentStreak"] = streaks.current;
  o["longestStreak"] = streaks.longest;
  // A day without an entry in the ledger counts as zero questions.
  o["todayQuestions"] = today_total == totals.end() ? 0 : today_total->second;
  o["dailyGoal"] = common::json_get_whole_i64(settings, "dailyGoal").value_or(kDefaultDailyGoal);
  return o;
}

store::StoreError json_failure(const std::string& message) {
  return store::StoreError::json("analytics report: " + message);
}

}  // namespace

common::Result<Json, store::StoreError> analytics_screen_job(store::Connection& conn,
                                                             const std::optional<std::string>& requested_exam,
                                                             std::int64_t now) {
  const std::string today = local_date_string(now);
  ExamChoice choice = TELV_TRY(resolve_exam_with_list(conn, requested_exam));
  const Json settings = TELV_TRY(read_user_settings(conn));
  const std::int64_t reset_at = progress_reset_epoch(settings);
  Json activity = TELV_TRY(activity_json(conn, reset_at, today, settings));

  // The empty inputs still go through the computation, so the report keeps its usual members when
  // there is no exam to report on.
  if (!choice.chosen) {
    AnalyticsInputs empty;
    empty.now = now;
    auto reply = analytics_report_json(analytics_compute(empty));
    if (!reply) return common::fail(json_failure(reply.error()));
    Json& out = *reply;
    out["exams"] = exam_records_json_array(choice.exams);
    out["exam"] = nullptr;
    out["passingPercent"] = kDefaultAnalyticsPassingPercent;
    out["activity"] = std::move(activity);
    out["guided"] = nullptr;
    out["subjectCount"] = 0;
    out["reading"] = nullptr;
    // `out` is a reference into `reply`, so a plain return would copy the whole document.
    return std::move(out);
  }

  const InstalledExam& exam = *choice.chosen;
  AnalyticsInputs in;
  in.now = now;
  // An answer 45 days old falls between the 30-day and 90-day bounds and counts half; one of 100
  // days counts a quarter. The saturating subtraction keeps an extreme `now` from overflowing.
  AnalyticsAnswerFigures answers = TELV_TRY(analytics_answer_figures(
      conn, exam.id, reset_at, common::sat_sub(now, kFullWeightMs), common::sat_sub(now, kHalfWeightMs),
      common::sat_sub(now, kTrendSpanMs)));
  in.weighted_rows = std::move(answers.weighted_rows);
  in.score_points = std::move(answers.score_points);
  in.mock_usage = TELV_TRY(progress_mock_subjects(conn, exam.id, reset_at));
  const CurriculumRows curriculum = TELV_TRY(progress_curriculum_rows(conn, exam.id));
  ExamTopics topics = TELV_TRY(progress_exam_topics(conn, exam.id));
  // Reads the topic names, so it has to come before parts of `topics` are moved out below.
  in.topic_totals = topic_totals(answers.latest.any_latest, topics);

  std::vector<std::string> active_ids;
  active_ids.reserve(topics.active_topics.size());
  for (const auto& t : topics.active_topics) active_ids.push_back(t.topic_id);
  const CurriculumSummary summary = progress_curriculum_summary(active_ids, curriculum);
  const auto breakdown = progress_curriculum_subjects(topics.active_topics, curriculum);
  // Counted before the move on the next line, which leaves the list's size unspecified.
  const auto subject_count = static_cast<std::int64_t>(topics.active_subjects.size());
  in.exam_subjects = std::move(topics.active_subjects);
  in.curriculum_active = summary.has_activity;

  // Stays null without curriculum activity, which tells the screen apart from a curriculum with
  // zero progress.
  Json guided = nullptr;
  if (summary.has_activity) {
    guided = progress_curriculum_json(summary);
    guided["subjects"] = progress_curriculum_subjects_json(breakdown);
  }
  auto reply = analytics_report_json(analytics_compute(in));
  if (!reply) return common::fail(json_failure(reply.error()));
  Json& out = *reply;
  out["exams"] = exam_records_json_array(choice.exams);
  out["reading"] = TELV_TRY(progress_subjects_overview(conn, exam.id, now));
  out["exam"] = exam_record_json(exam);
  out["passingPercent"] = common::json_get_whole_i64(settings, "passingPercent").value_or(kDefaultAnalyticsPassingPercent);
  out["activity"] = std::move(activity);
  out["guided"] = std::move(guided);
  out["subjectCount"] = subject_count;
  return std::move(out);
}

}  // namespace telv::study
