#pragma once
#include <nlohmann/json.hpp>

#include <string>

namespace telv::study {

// The object's "questionId" when it is a text; otherwise (absent, null, a number) "".
std::string question_id_of(const nlohmann::ordered_json& object);

}  // namespace telv::study
