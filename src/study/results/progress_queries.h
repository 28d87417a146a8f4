#pragma once
// The reads of the user's progress that the analytics screen, the progress overview and the home
// screen share: curriculum state, finished mocks, the exam's topics, recent answer points, daily
// totals, the answer count and the streaks. Each is one read on the calling job's connection and
// returns its complete result or an error, never a part.
#include "common/result.h"
#include "store/store_error.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace telv::store {
class Connection;
class Statement;
}  // namespace telv::store

namespace telv::study {

using Json = nlohmann::ordered_json;

struct CurriculumEntry {
  std::string status;  // "" when the document has none
  std::optional<std::int64_t> next_review_at;
};

struct MockUsage {
  std::vector<std::string> subject_ids;  // distinct, in first-seen order
  std::int64_t finished_mocks = 0;       // mocks without a subject included
};

struct ExamSubject {
  std::string id;
  std::string name;
};

struct ActiveTopic {
  std::string topic_id;
  std::string subject_name;
};

struct TopicNames {
  std::string topic_name;
  std::string subject_name;
};

struct ExamTopics {
  std::vector<ExamSubject> active_subjects;  // by display order, then name
  std::vector<ActiveTopic> active_topics;    // active topics of active subjects
  std::unordered_map<std::string, TopicNames> topics_by_id;  // every topic of the exam
};

struct ScorePoint {
  std::int64_t at = 0;
  double earned = 0;
  double possible = 0;
};

struct StreakSummary {
  std::optional<std::string> last_active_day;
  std::int64_t current = 0;
  std::int64_t longest = 0;
};

// One row of the analytics job's weighted view: the age-weighted sums of one (subject, topic, mode).
struct ModeTopicWeights {
  std::string subject_id;
  std::string topic_id;
  std::string mode;
  double weight_sum = 0;
  double weighted_possible = 0;
  double weighted_earned = 0;
};

using DailyTotals = std::map<std::string, std::int64_t>;

// Joins each answer of "a" to its active-or-not question (q), topic (t) and subject (sj) of exam ?1.
inline constexpr std::string_view EXAM_QUESTION_JOIN =
    " JOIN questions q ON q.id = a.qid LEFT JOIN subtopics qst ON qst.id = q.subtopic_id"
    " JOIN topics t ON t.id = COALESCE(q.topic_id, qst.topic_id)"
    " JOIN subjects sj ON sj.id = t.subject_id AND sj.exam_id = ?1";

// Two common table expressions for after "WITH ": s, the exam's sessions started after the reset
// (a guided quiz only in its "post" phase), and a, their scored answers after the reset with
// mode, qid, at, ok, earned and possible. ?1 = exam id, ?2 = since.
std::string progress_session_filter_sql();

common::Result<std::unordered_map<std::string, CurriculumEntry>, store::StoreError> progress_curriculum_rows(
    store::Connection& conn, std::string_view exam_id);

common::Result<MockUsage, store::StoreError> progress_mock_subjects(store::Connection& conn, std::string_view exam_id,
                                                                    std::int64_t since);

common::Result<ExamTopics, store::StoreError> progress_exam_topics(store::Connection& conn, std::string_view exam_id);

// Points of the scored answers of active questions answered at `from` or later (and after
// `since`), oldest first; an answer whose time or points are not numbers is left out.
common::Result<std::vector<ScorePoint>, store::StoreError> progress_score_points(store::Connection& conn,
                                                                                 std::string_view exam_id,
                                                                                 std::int64_t since, std::int64_t from);

// Every ledger date of `epoch` and later (over every device's documents): the questions answered
// that day and whether it counts as active. One read gives the streaks, the activity grid and
// today's count.
struct LedgerDays {
  DailyTotals questions;
  std::set<std::string> active;

  DailyTotals questions_from(std::string_view from_date) const;
  std::set<std::string> active_from(std::string_view from_date) const;
};

common::Result<LedgerDays, store::StoreError> progress_ledger_days(store::Connection& conn, std::int64_t epoch);
// The same, kept with the connection and read again only once the ledger has changed.
common::Result<std::shared_ptr<const LedgerDays>, store::StoreError> progress_ledger_days_kept(store::Connection& conn,
                                                                                              std::int64_t epoch);

// Questions answered per ledger date from `from_date` on, over every device's documents of
// `epoch` and later.
common::Result<DailyTotals, store::StoreError> progress_daily_totals(store::Connection& conn, std::string_view from_date,
                                                                     std::int64_t epoch);

// Answers of active questions of the exam after `since`, guided quizzes left out in every phase.
common::Result<std::int64_t, store::StoreError> progress_topic_activity(store::Connection& conn,
                                                                        std::string_view exam_id, std::int64_t since);

// Current and longest run of active days; a ledger date after today counts as today. The stored
// "longestStreak" is a floor only, never written here.
common::Result<StreakSummary, store::StoreError> progress_streaks(store::Connection& conn, std::int64_t epoch,
                                                                  std::string_view today, const Json& settings);

// The same from the active days already read.
StreakSummary progress_streaks_of(const std::set<std::string>& active_days, std::string_view today,
                                  const Json& settings);

// A number column as i64: an integer as it is, a real truncated toward zero (saturating, NaN as
// 0); any other storage class fails, naming `what`.
common::Result<std::int64_t, store::StoreError> column_number_i64(const store::Statement& stmt, int index,
                                                                  const char* what);

// The next row of the weighted view that reads (subject id, topic id, mode, then three numbers);
// nothing once the rows are done.
common::Result<std::optional<ModeTopicWeights>, store::StoreError> progress_rows_next(store::Statement& stmt);

}  // namespace telv::study
