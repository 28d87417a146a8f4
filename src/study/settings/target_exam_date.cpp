/*
 * Looks the target date up in a settings object; a null, which is how a cleared date is stored,
 * reads like a missing member.
 */
#include "study/settings/target_exam_date.h"

namespace telv::study {

std::optional<std::string> settings_target_exam_date(const nlohmann::ordered_json& settings) {
  if (!settings.is_object()) return std::nullopt;
  auto it = settings.find("targetExamDate");
  if (it == settings.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace telv::study
