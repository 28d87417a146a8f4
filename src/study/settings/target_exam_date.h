#pragma once
// The user's target exam date as the settings document holds it ("%Y-%m-%d" by intent; callers
// check the form before they use it).
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace telv::study {

// A copy of "targetExamDate" when it is text; nothing otherwise (also for a value that is no object).
std::optional<std::string> settings_target_exam_date(const nlohmann::ordered_json& settings);

}  // namespace telv::study
