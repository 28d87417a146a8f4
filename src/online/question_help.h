#pragma once
// "Question help" conversations: a reviewed question becomes a tutor conversation whose fixed
// plain-text context tells the tutor the question, the choices, the learner's pick, the key, the
// score and the official explanation. One live conversation per question; it reaches the backend
// by sync like every other document.
#include "common/random.h"
#include "common/result.h"
#include "store/store_error.h"
#include "study/results/tutor_question_context.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace telv::store {
class Connection;
}

namespace telv::online {

// The n-th label from 0: "1", "2", ... for the style "number", else "A", "B", ...
std::string option_label(std::string_view label_style, std::size_t n);
// The label, ". " and the option's text trimmed.
std::string format_option_line(std::string_view label, std::string_view text);

// The context the tutor gets for the question.
std::string question_help_context(const study::TutorQuestionContext& q);
// The tutor's first line: the right pick is praised, anything else gets the other opener.
std::string_view question_help_opener(const study::TutorQuestionContext& q);

// The live conversation kept for the question, or a new one written with its opening message.
// Runs inside the caller's transaction.
common::Result<std::string, store::StoreError> open_question_tutor_conversation(
    store::Connection& conn, const study::TutorQuestionContext& q, std::int64_t now_ms,
    common::RandomSource& random = common::os_random());

// The ask route's job: the question that `request` (a question reference in the jobs' form)
// names, and its conversation's id; nothing when the review has no such question.
common::Result<std::optional<std::string>, store::StoreError> tutor_ask_question_job(
    store::Connection& conn, const nlohmann::ordered_json& request, std::int64_t now_ms);

}  // namespace telv::online
