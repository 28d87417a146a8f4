#pragma once
// Ending a quiz: every question scored by the points rule, the session marked finished, its synced
// history written once (marked by `syncedAt`), the day's ledger refreshed and the copy offered to
// other devices withdrawn. A second finish only shows the result screen again.
#include "common/result.h"
#include "store/store_error.h"
#include "study/quiz/question_pools.h"
#include "study/quiz/session_record.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace telv::common {
class Clock;
}
namespace telv::store {
class Connection;
}

namespace telv::study {

using Json = nlohmann::ordered_json;

struct FinishScreen {
  Json screen;
};
struct FinishMoved {};
struct FinishNotFound {};
using QuizFinishResult = std::variant<FinishScreen, FinishMoved, FinishNotFound>;

// `today` is the local date ("%Y-%m-%d") under which the finish counts.
common::Result<QuizFinishResult, store::StoreError> quiz_finish_job(store::Connection& conn, std::string_view id,
                                                                     const std::string& today,
                                                                     const common::Clock& clock);

// One item per position; a question no longer in the content scores 0 of 1.
std::vector<StoredItem> score_session_items(const QuestionMap& questions, const Session& session);

// The "sessions" and "sessionAnswers" documents and, when anything was answered, the ledger of
// the session's date. Nothing without a score, a finish time and a local date.
common::Result<void, store::StoreError> write_finished_session_rows(store::Connection& conn, const Session& session,
                                                                    std::string_view exam_code, std::int64_t now);

// The pass mark of a finish: the setting when it is a whole number from 1 to 100, else 70.
std::int64_t finish_passing_percent(const Json& settings);

}  // namespace telv::study
