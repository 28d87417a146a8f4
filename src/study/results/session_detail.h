#pragma once
// The result of one finished quiz: its summary and every question as the learner met it, from the
// snapshots stored at finish, with pictures taken from the installed content. A result where
// fewer than a fifth of the questions were answered withholds the key of the unanswered ones, so
// looking at a barely started result cannot be used to harvest answers.
#include "common/result.h"
#include "store/store_error.h"
#include "study/quiz/question_pools.h"
#include "study/results/installed_exams.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telv::store {
class Connection;
}

namespace telv::study {

using Json = nlohmann::ordered_json;

// Answers of one result read at most.
inline constexpr std::int64_t kResultAnswerLimit = 300;

// One answer ready to be written as a result item. The pointers borrow from the caller's answer
// list and question map.
struct ReviewWorkItem {
  std::vector<Json> options;                       // the snapshot's option objects
  std::optional<std::vector<std::string>> picks;   // none when the answer records none
  const Json* answer = nullptr;
  const QuizQuestion* question = nullptr;          // the current question, only of the same exam
};

std::vector<ReviewWorkItem> review_snapshot_options(const std::vector<Json>& answers, const QuestionMap& questions,
                                                    const InstalledExam& exam);

Json review_question_items(const std::vector<ReviewWorkItem>& items, bool reveal_all, std::string_view exam_code);

// The picture name of a snapshot path "<exam code>/v<digits>/<name>", where the name is made of
// ASCII letters, digits and "." and does not begin with "."; nothing for any other value.
std::optional<std::string> parse_prefixed_versioned_name(std::string_view exam_code, const Json& value);

// Nothing when the session is unknown, its exam is not installed, or it started at or before the
// last progress reset.
common::Result<std::optional<Json>, store::StoreError> review_session_detail(store::Connection& conn,
                                                                             std::string_view session_id);

common::Result<std::optional<Json>, store::StoreError> session_detail_job(store::Connection& conn,
                                                                          std::string_view session_id);

}  // namespace telv::study
