#pragma once
// Starting a quiz in the practice, mistakes, random or mock mode: the request as the route reads
// it, the scope under which at most one active session of a mode exists, and the start itself,
// which draws the questions, shuffles every question's options and either points at the active
// session of the same scope or writes a new one (abandoning the old one when asked to).
#include "common/random.h"
#include "common/result.h"
#include "store/store_error.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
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

struct QuizStartRequest {
  std::string mode;
  std::string exam_id;
  std::optional<std::string> subject_id;
  std::optional<std::string> topic_id;
  std::vector<std::string> topic_ids;
  std::int64_t length = 0;
  std::string pool = "all";
  std::string reveal = "each";
  std::string slice = "freshest";
  bool replace = false;
  std::optional<std::int64_t> timer_seconds;  // mock only
  std::string source = "topic";
  std::optional<std::string> question_id;
  std::optional<std::string> from_session;
};

// The normalised request, or the key to report ("body" for a non-object or a foreign key).
common::Result<QuizStartRequest, std::string> read_quiz_start_request(const Json& body);

// "r:" and the first 40 hexadecimal digits of the SHA-256 of the id: the scope of the mistakes
// quizzes of one finished session.
std::string session_scope_id(std::string_view session_id);

struct StartCreated {
  std::string id;
};
struct StartExisting {
  std::string id;
};
struct StartNotFound {};
struct StartEmptyPool {};
using StartOutcome = std::variant<StartCreated, StartExisting, StartNotFound, StartEmptyPool>;

// Inside the caller's write transaction.
common::Result<StartOutcome, store::StoreError> quiz_start(store::Connection& conn, const QuizStartRequest& request,
                                                           std::int64_t now, common::RandomSource& random);

// One write transaction around quiz_start; a store failure leaves nothing of the attempt.
common::Result<StartOutcome, store::StoreError> quiz_start_job(store::Connection& conn, const QuizStartRequest& request,
                                                               const common::Clock& clock,
                                                               common::RandomSource& random);

}  // namespace telv::study
