/*
 * Checks shape and type before reading, so a malformed record gives an empty id rather than a type
 * error.
 */
#include "study/results/question_id.h"

namespace telv::study {

std::string question_id_of(const nlohmann::ordered_json& object) {
  if (!object.is_object()) return {};
  const auto it = object.find("questionId");
  if (it == object.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

}  // namespace telv::study
