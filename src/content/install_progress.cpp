#include "content/install_progress.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <exception>

namespace telv::content {

std::string_view install_phase_name(InstallPhase phase) {
  switch (phase) {
    case InstallPhase::verifying: return "verifying";
    case InstallPhase::extracting: return "extracting";
    case InstallPhase::installing: return "installing";
    case InstallPhase::done: return "done";
  }
  return "done";
}

nlohmann::ordered_json progress_fraction_json(float fraction) {
  if (std::isfinite(fraction) && std::trunc(fraction) == fraction && std::fabs(fraction) < 1e15F) {
    return static_cast<std::int64_t>(fraction);
  }
  // fmt writes a float's shortest round-trip digits; the double read back from them prints the
  // same digits, because the JSON writer also writes the shortest text of its double.
  const std::string text = fmt::format("{}", fraction);
  return std::strtod(text.c_str(), nullptr);
}

nlohmann::ordered_json exam_progress_json(const ExamProgress& progress) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["code"] = progress.code;
  j["phase"] = progress.phase;
  j["fraction"] = progress_fraction_json(progress.fraction);
  return j;
}

void emit_exam_progress(const EventEmitter& emit, const ExamProgress& progress) {
  if (!emit) return;
  try {
    emit(exam_progress_event, exam_progress_json(progress));
  } catch (const std::exception&) {
    // Progress is advisory: an interface that cannot be told must not stop the install.
  }
}

void report_install_progress(const EventEmitter& emit, std::string_view exam_code, InstallPhase phase, float fraction) {
  emit_exam_progress(emit, ExamProgress{std::string(exam_code), install_phase_name(phase), fraction});
}

}  // namespace telv::content
