#pragma once
// Requests that the online features forward to the backend carry only listed members of what the
// page sent: the key lists of each request, and the one picker both the local API and the
// commands use.
#include <nlohmann/json.hpp>

#include <array>
#include <span>
#include <string_view>

namespace telv::online {

inline constexpr std::array<std::string_view, 3> kTutorQuizKeys{"conversationId", "toolCallId", "exam"};
inline constexpr std::array<std::string_view, 5> kTutorOpKeys{"op", "id", "ids", "starred", "title"};
inline constexpr std::array<std::string_view, 11> kTutorTurnKeys{
    "action", "conversationId", "mode", "exam", "text", "attachments", "toolCallId", "selected",
    "freeText", "topicId", "quizId"};

// A new object with the listed members of `body` that are present and not null, in list order;
// empty when `body` is no object.
nlohmann::ordered_json pick_body_fields(const nlohmann::ordered_json& body, std::span<const std::string_view> keys);

}  // namespace telv::online
