#pragma once
// Everything the analytics screen takes from the answer history, gathered in one pass over the
// exam's answers: the age-weighted sums per (subject, topic, mode), the newest answer of each
// question (and the newest practice answer), and the recent answer points of the trend. Each
// figure is what its own statement over the history would give (progress_session_filter_sql's
// weighted view, latest_answers_by_question, progress_score_points), less the rows whose members
// another device wrote as values of another type; the history is read once instead of three times.
#include "common/result.h"
#include "store/store_error.h"
#include "study/quiz/question_pools.h"
#include "study/results/exam_outline.h"
#include "study/results/progress_queries.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <string_view>
#include <vector>

namespace telv::study {

struct AnalyticsAnswerFigures {
  std::vector<ModeTopicWeights> weighted_rows;  // by subject id, topic id, mode
  LatestAnswers latest;
  std::vector<ScorePoint> score_points;  // oldest first
};

// Answers after `since` of the exam's sessions; an answer counts in full from `full_from`, half
// from `half_from`, a quarter before; score points from `points_from` on.
common::Result<AnalyticsAnswerFigures, store::StoreError> analytics_answer_figures(
    store::Connection& conn, std::string_view exam_id, std::int64_t since, std::int64_t full_from,
    std::int64_t half_from, std::int64_t points_from);

// The newest answer of each question in the exam's history after `since`, and the newest practice
// answer, newest first: the same one pass, without the analytics' figures.
common::Result<LatestAnswers, store::StoreError> history_latest_answers(store::Connection& conn,
                                                                        std::string_view exam_id, std::int64_t since,
                                                                        AnswerPicks picks = AnswerPicks::every);

// The newest answers of the history that are wrong, newest first, each with its picks: what
// history_latest_answers' "any" list holds of them, its first `limit` only.
common::Result<std::vector<LatestAnswer>, store::StoreError> history_latest_wrong(
    store::Connection& conn, std::string_view exam_id, std::int64_t since,
    std::size_t limit = std::numeric_limits<std::size_t>::max());

// How many answers count toward the exam's answered figure after `since` (answers with a pick or an
// answer time in its practice and other non-guided sessions, to its active questions), from the
// kept newest-answer groups and the exam's active questions; none where some group's answers may
// lie on both sides of `since`, which only the answers themselves can tell.
common::Result<std::optional<std::int64_t>, store::StoreError> kept_groups_answered(store::Connection& conn,
                                                                                   std::string_view exam_id,
                                                                                   std::int64_t since);

// Brings the connection's kept walk of the exam's groups after `since` (what the three reads above
// and the study screen's tallies read) up to date ahead of them, stopping between two questions
// once `interrupted` answers true: the read that comes next goes on from there. True once done,
// or where the connection keeps no walk; false when it stopped.
common::Result<bool, store::StoreError> keep_groups_walked(store::Connection& conn, std::string_view exam_id,
                                                          std::int64_t since, const std::function<bool()>& interrupted);

// What the study screen counts of the newest answers, without ordering or spelling them out: per
// topic, the newest practice answers (how many, their points, how many wrong); and how many newest
// answers are wrong. The same figures as tallied over history_latest_answers' lists.
struct LatestTallies {
  std::unordered_map<std::string, TopicTally> practice_by_topic;
  std::int64_t wrong = 0;
};
common::Result<LatestTallies, store::StoreError> history_latest_tallies(store::Connection& conn,
                                                                      std::string_view exam_id, std::int64_t since);

}  // namespace telv::study
