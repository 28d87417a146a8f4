#pragma once
// One change to a running quiz: picks, a submit for the answer key, a flag, the question on
// screen. Also the question view every quiz screen shows, and the test by which a session that
// another device has taken over is closed instead of changed.
#include "common/clock.h"
#include "common/result.h"
#include "store/store_error.h"
#include "study/quiz/quiz_question.h"
#include "study/quiz/session_record.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace telv::store {
class Connection;
}

namespace telv::study {

using Json = nlohmann::ordered_json;

struct QuizAnswerRequest {
  std::string id;
  std::uint64_t index = 0;
  std::optional<std::vector<std::string>> picks;  // repeats dropped, first place kept
  bool submit = false;
  std::optional<bool> flagged;
  std::optional<std::int64_t> current;
};

// The request, or the name of the first key that fails ("body" for a non-object or a foreign key).
common::Result<QuizAnswerRequest, std::string> read_quiz_answer_request(const Json& body);

struct AnswerItem {
  std::optional<Json> item;
};
struct AnswerNotFound {};
struct AnswerBadField {
  std::string key;
};
struct AnswerLocked {};
struct AnswerTimeUp {};
struct AnswerMoved {};
using QuizAnswerResult = std::variant<AnswerItem, AnswerNotFound, AnswerBadField, AnswerLocked, AnswerTimeUp, AnswerMoved>;

// One write transaction; refusals commit what they leave (only the moved case writes).
common::Result<QuizAnswerResult, store::StoreError> quiz_answer_job(store::Connection& conn,
                                                                     const QuizAnswerRequest& request,
                                                                     const common::Clock& clock);

// Turns a stored image path into the URL the interface loads it from.
using ImageMapper = std::function<std::string(const std::string&)>;
// Installed pictures of the exam with this code, through the asset scheme.
ImageMapper asset_image_mapper(std::string exam_code);

Json quiz_question_view(const Session& session, std::size_t index, const QuizQuestion* question, bool revealed,
                        const ImageMapper& image_url);

// True when another device has claimed or withdrawn the session's in-progress copy since this
// device last wrote it.
common::Result<bool, store::StoreError> check_session_moved_away(store::Connection& conn, const Session& session);
common::Result<void, store::StoreError> close_session_moved_away(store::Connection& conn, Session& session,
                                                                 std::int64_t now);

}  // namespace telv::study
