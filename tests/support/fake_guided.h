#pragma once
// The fake backend's guided quizzes: the tutor offers one (POST /v1/web-tutor-quiz), and
// "/v1/web-quiz*" serves it like a quiz of the device, scored here: five questions of the sample
// exam "demo" whose pictures are signed links under
// "/storage/v1/object/sign/telv-content-assets/demo/<path>?token=T". A finish writes the
// attempt's "sessions" document into the user's synced rows.
//   POST /v1/web-tutor-quiz     {"conversationId", "toolCallId"} -> {"status": "ok" or
//                               "finished", "quizId"}: one quiz per tool call
//   GET  /v1/web-quiz?id=I      the quiz (with an "access" member the program drops)
//   POST /v1/web-quiz-answer    {"id", "index", "picks", "submit", "flagged", "current"} ->
//                               {"item"}; 409 {"error": "locked", "reason"} once finished
//   POST /v1/web-quiz-finish    {"id", "tz"} -> the finished quiz with its "result"
//   POST /v1/web-quiz-abandon   {"id"} -> {"ok": true}
// Every handler runs under the fake's lock.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace telv::testing {

inline constexpr std::string_view fake_content_asset_prefix = "/storage/v1/object/sign/telv-content-assets/";

struct FakeJsonAnswer {
  int status = 200;
  nlohmann::json body;
};

class FakeGuided {
 public:
  FakeGuided();

  struct Call {
    const std::string& method;
    const std::string& path;
    const std::string& query_id;  // the query's "id"
    const std::string& body;
    const std::string& user;
    const std::string& origin;
    std::int64_t now_ms;
    // Writes one synced row of the user.
    std::function<void(const std::string& kind, const std::string& id, const nlohmann::json& data)> put_row;
  };
  // The answer for a path of the guided quizzes; nothing for any other path.
  std::optional<FakeJsonAnswer> handle(const Call& call);

  // The bytes behind a signed content-asset path (after the prefix, without the query) when the
  // token is the fake's; nothing otherwise.
  std::optional<std::string> asset(const std::string& object_path, const std::string& token) const;

  // The "result" of a finished quiz; null for any other id.
  nlohmann::json result_of(const std::string& quiz_id) const;

  // A signed link to a picture of the sample exam ("stem/q2.png").
  std::string signed_link(const std::string& origin, const std::string& stored_path) const;

  // The n-th sample question (cycling) with signed picture links: {"id", "type", "selectCount",
  // "stem", "stemImages", "options": [{"id", "text", "images"}], "correctIds", "explanation",
  // "topic", "subject"}.
  nlohmann::json sample_question(std::size_t n, const std::string& origin) const;

 private:
  struct Quiz {
    std::string id, user, conversation_id, tool_call_id;
    std::vector<std::size_t> questions;  // into `questions_`
    std::vector<std::vector<std::string>> picks;
    std::vector<bool> revealed;
    std::vector<std::int64_t> flagged;
    std::int64_t current = 0;
    std::int64_t started_at = 0;
    std::optional<std::int64_t> finished_at;
  };
  nlohmann::json view(const Quiz& q, const std::string& origin) const;
  nlohmann::json item(const Quiz& q, std::size_t index, const std::string& origin) const;
  nlohmann::json result(const Quiz& q) const;
  bool full_marks(const Quiz& q, std::size_t index) const;

  nlohmann::json manifest_;
  std::vector<std::size_t> questions_;  // indices into the manifest's questions
  std::map<std::string, std::string> pictures_;  // "stem/q2.png" -> bytes
  std::string token_;
  std::map<std::string, Quiz> quizzes_;
};

}  // namespace telv::testing
