#pragma once
// The quiz screen: a stored session with its exam, subject, topic, timer, flags, bookmarks, every
// question's view with its key shown or withheld, and the result once finished. Also the active
// sessions the study screen lists, and abandoning a session from the quiz screen.
#include "common/clock.h"
#include "common/result.h"
#include "store/store_error.h"
#include "study/quiz/question_pools.h"
#include "study/quiz/session_record.h"
#include "study/results/installed_exams.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace telv::store {
class Connection;
}

namespace telv::study {

using Json = nlohmann::ordered_json;

// The screen of "local/quiz"; nothing when no screen exists, {"moved": true} when another device
// took the session over.
common::Result<std::optional<Json>, store::StoreError> quiz_screen_job(store::Connection& conn, std::string_view id,
                                                                       const common::Clock& clock);

// Nothing for a missing or abandoned session, or one whose exam is no longer installed. The
// review screens show a past session through this too.
common::Result<std::optional<Json>, store::StoreError> load_quiz_screen(store::Connection& conn, std::string_view id,
                                                                        std::int64_t now);

common::Result<Json, store::StoreError> quiz_screen_json(store::Connection& conn, const Session& session,
                                                         const InstalledExam& exam, std::int64_t now);

// Only for a session with a score.
Json quiz_result_json(const Session& session, const QuestionMap& questions);

// Of a finished session, how many answered questions show every key: a fifth of the questions,
// rounded up.
std::int64_t reveal_threshold(std::size_t question_count);

common::Result<bool, store::StoreError> session_moved_away(store::Connection& conn, std::string_view id);

common::Result<std::vector<Json>, store::StoreError> list_active_sessions(store::Connection& conn,
                                                                          std::string_view exam_id);

// True when an active session was abandoned.
common::Result<bool, store::StoreError> quiz_abandon_job(store::Connection& conn, std::string_view id,
                                                         const common::Clock& clock);

}  // namespace telv::study
