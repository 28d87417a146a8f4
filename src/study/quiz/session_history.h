#pragma once
// The synced history of a finished quiz: one "sessions" document and one "sessionAnswers"
// document per question, written once at finish, read by the history, review and pool code and
// by the account's other devices.
#include "common/result.h"
#include "store/store_error.h"
#include "study/quiz/question_pools.h"
#include "study/quiz/session_record.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace telv::store {
class Connection;
}

namespace telv::study {

// Unix milliseconds rounded down to a whole second (floor, also below zero).
std::int64_t floor_to_second(std::int64_t ms);

// The "sessions" document of a finished session (row id = the session id).
Json build_session_doc(const Session& session);

// The "sessionAnswers" documents, one per position, with their row ids. `questions` holds the
// question records that are still at hand; `exam_code` names the pictures of the snapshots.
std::vector<std::pair<std::string, Json>> build_session_answer_docs(const Session& session, const QuestionMap& questions,
                                                                    std::string_view exam_code);

// The id of the answer at `index`: the session id, "-" and the index padded to three digits.
std::string session_answer_id(std::string_view session_id, std::size_t index);

// Nothing when the row is missing or its data is no object; deleted documents are returned too.
common::Result<std::optional<Json>, store::StoreError> load_session_doc(store::Connection& conn,
                                                                        std::string_view session_id);

// By order index, then id; rows that are not JSON objects are skipped.
common::Result<std::vector<Json>, store::StoreError> load_session_answers(store::Connection& conn,
                                                                          std::string_view session_id,
                                                                          std::int64_t limit);

}  // namespace telv::study
