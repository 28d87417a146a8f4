#pragma once
// How the ask-question screen and the tutor name one question seen in a quiz: by its position in
// a quiz kept on this device, by its position in a finished session of the synced history, or by
// its id in the mistakes review; and the path that leads back to where the learner came from.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace telv::study {

struct QuestionRef {
  enum class Form : std::uint8_t { quiz, session, mistake };
  Form form = Form::quiz;
  std::int64_t index = 0;  // 0 to 299; always 0 for a mistake
  std::string id;          // quiz id, session id or question id
  bool operator==(const QuestionRef&) const = default;
};

// Positions above this are never asked about.
inline constexpr std::int64_t kMaxQuestionRefIndex = 299;

// The ask-question screen's body: "i" (decimal text), "from" and "src". Nothing when refused.
std::optional<QuestionRef> read_ask_question_request(const nlohmann::ordered_json& body);
// The tutor's body: "index" (a JSON integer), "source" and the id key that form names.
std::optional<QuestionRef> read_tutor_ask_request(const nlohmann::ordered_json& body);
// "/quiz/<id>", "/quiz/session/<id>" or "/review/mistakes?q=<id>"; ids are slugs, so they go in
// as they are.
std::string ask_question_back_path(const QuestionRef& ref);

// The reference as the jobs behind the local API receive it:
// {"from": "quiz" | "session" | "mistake", "index": n, "id": text}.
nlohmann::ordered_json question_ref_json(const QuestionRef& ref);
// That form read back; nothing for anything that is not one.
std::optional<QuestionRef> question_ref_from_json(const nlohmann::ordered_json& value);

}  // namespace telv::study
