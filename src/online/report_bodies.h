#pragma once
// What the page sends to report a faulty question or handout passage, checked and turned into
// the body the backend takes (snake_case, its keys in the backend's order). Nothing when a check
// fails: the local API then answers 400 "invalid_body" and stores nothing.
#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace telv::online {

std::optional<nlohmann::ordered_json> question_report_body(const nlohmann::ordered_json& body);
std::optional<nlohmann::ordered_json> handout_report_body(const nlohmann::ordered_json& body);

// The reasons a question or a handout passage may be reported for.
bool is_question_report_reason(std::string_view reason);
bool is_handout_report_reason(std::string_view reason);

}  // namespace telv::online
