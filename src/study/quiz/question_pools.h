#pragma once
// The read side of the quiz: questions with their options, the latest answer of every question,
// bookmarks, the questions of a subject, what earlier random drills showed, the answers of one
// finished session, the active session of a scope, and the rules that draw a quiz from these
// candidates. Everything here only reads, inside the calling job, on its connection.
#include "common/random.h"
#include "common/result.h"
#include "store/store_error.h"
#include "study/quiz/quiz_question.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace telv::store {
class Connection;
}

namespace telv::study {

using Json = nlohmann::ordered_json;
using QuestionMap = std::unordered_map<std::string, QuizQuestion>;

// Ids per statement pair of load_question_details.
inline constexpr std::size_t kQuestionChunk = 400;

// One answered question of the synced history.
struct LatestAnswer {
  std::string question_id;
  std::string topic_id;
  std::string subject_id;
  std::vector<std::string> picks;  // at most 10
  bool correct = false;
  std::int64_t earned = 0;
  std::int64_t possible = 0;
  std::int64_t at = 0;
};

// Which newest answers carry their picks. Parsing every answer's picks was a large part of
// reading a long history's newest answers, and only the review of mistakes shows them.
enum class AnswerPicks { every, wrong, none };

struct LatestAnswers {
  std::vector<LatestAnswer> practice_latest;
  std::vector<LatestAnswer> any_latest;
};

struct BookmarkedQuestion {
  std::string question_id;
  std::int64_t at = 0;
};

struct QuestionTopic {
  std::string question_id;
  std::string topic_id;
};

struct FinishedSessionAnswers {
  Json session;
  std::vector<Json> answers;
};

// Repeated ids once; ids without a question row are absent. Two statements per 400 ids.
common::Result<QuestionMap, store::StoreError> load_question_details(store::Connection& conn,
                                                                     const std::vector<std::string>& ids);

// An answer's picks: its stored list of option ids (at most 10) when that reads as a JSON array,
// else its single pick.
std::vector<std::string> latest_answer_picks(const std::optional<std::string>& picks_json,
                                             const std::optional<std::string>& first);

// The newest answer of each question in the exam's history after `since`, and the newest practice
// answer; newest first. A newest answer whose time, points or question id another device wrote as
// a value of another type is left out (its question is not listed) instead of failing the call.
common::Result<LatestAnswers, store::StoreError> latest_answers_by_question(store::Connection& conn,
                                                                            std::string_view exam_id,
                                                                            std::int64_t since,
                                                                            AnswerPicks picks = AnswerPicks::every);

// The exam's live bookmarks of active questions, newest first.
common::Result<std::vector<BookmarkedQuestion>, store::StoreError> list_bookmarked_questions(store::Connection& conn,
                                                                                            std::string_view exam_id);

// The active questions of a subject with their topics, by question id; only the given topics when
// a list is given.
common::Result<std::vector<QuestionTopic>, store::StoreError> subject_question_topics(
    store::Connection& conn, std::string_view subject_id, const std::optional<std::vector<std::string>>& topics);

// How often random drills of the subject showed each question: the synced history plus the
// finished local sessions not yet written to it.
common::Result<std::unordered_map<std::string, std::int64_t>, store::StoreError> random_seen_counts(
    store::Connection& conn, std::string_view exam_id, std::string_view subject_id, std::int64_t since);

// The finished session's history document and up to 1000 of its answers; nothing when it is not
// there, not finished, or started before the last progress reset.
common::Result<std::optional<FinishedSessionAnswers>, store::StoreError> load_finished_session_answers(
    store::Connection& conn, std::string_view session_id);

bool is_guided_pretest(const Json& session_doc);
std::vector<std::string> answer_question_ids(const std::vector<Json>& answers);

// Questions answered wrongly (or left unanswered) that can still be asked, in answer order, at most 250.
std::vector<std::string> wrong_answer_question_pool(const std::vector<Json>& answers, const QuestionMap& questions,
                                                    std::string_view exam_id);
inline constexpr std::size_t kWrongPoolLimit = 250;

common::Result<std::optional<std::string>, store::StoreError> find_active_session_id(store::Connection& conn,
                                                                                    std::string_view mode,
                                                                                    std::string_view scope_id);

// Selection rules.
std::vector<std::string> fill_practice_pool(const std::vector<std::string>& candidates, std::size_t length,
                                            common::RandomSource& random);
std::vector<std::string> order_mistake_pool(std::vector<std::string> candidates, std::string_view slice,
                                            std::size_t length, common::RandomSource& random);
std::vector<std::string> order_mock_pool(const std::vector<std::string>& candidates, std::size_t length,
                                         common::RandomSource& random);
std::vector<std::string> pick_least_seen(const std::vector<std::string>& candidates,
                                         const std::unordered_map<std::string, std::int64_t>& seen_counts,
                                         std::size_t length, common::RandomSource& random);

// Filters.
std::unordered_set<std::string> wrong_practice_question_set(const std::vector<LatestAnswer>& practice_latest,
                                                            std::string_view subject_id);
std::vector<std::string> filter_mistake_candidates(const std::vector<LatestAnswer>& any_latest,
                                                   const std::optional<std::string>& subject_id,
                                                   const std::unordered_set<std::string>& topic_set);
std::vector<std::string> filter_questions_of_subject(const std::vector<std::string>& ids, const QuestionMap& questions,
                                                     std::string_view subject_id);
std::unordered_set<std::string> subject_topic_set(const std::vector<QuestionTopic>& pairs);
std::vector<std::string> requested_topics_in_subject(const std::vector<std::string>& topic_ids,
                                                     const std::unordered_set<std::string>& set);
std::vector<std::string> questions_in_topics(const std::vector<QuestionTopic>& pairs,
                                             const std::vector<std::string>& topics);
std::unordered_set<std::string> topic_id_set(const std::vector<std::string>& topic_ids);

// The image list rule: the string elements of a JSON array text when it has at least one, else
// the single path when present and not empty, else nothing.
std::vector<std::string> image_list(const std::optional<std::string>& paths_json,
                                    const std::optional<std::string>& single_path);

}  // namespace telv::study
