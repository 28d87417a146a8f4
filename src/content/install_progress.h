#pragma once
// The application event "exam-progress": which phase an exam's download and install is in and
// how far along it is. Progress never reports a failure; the events simply stop.
#include "content/bundle_import.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <string_view>

namespace telv::content {

// Sends an application event to the interface (the application wires this to its emitter).
using EventEmitter = std::function<void(std::string_view event, const nlohmann::ordered_json& payload)>;

inline constexpr std::string_view exam_progress_event = "exam-progress";

struct ExamProgress {
  std::string code;
  std::string_view phase;  // "downloading", "verifying", "extracting", "installing" or "done"
  float fraction = 0;
};

std::string_view install_phase_name(InstallPhase phase);

// The fraction as the shortest decimal that reads back to the same 32-bit float (0.55, not
// 0.550000011920929); whole values as integers.
nlohmann::ordered_json progress_fraction_json(float fraction);

// {"code", "phase", "fraction"}, in this order.
nlohmann::ordered_json exam_progress_json(const ExamProgress& progress);

// Emits the event; a missing emitter or a failure to emit is ignored.
void emit_exam_progress(const EventEmitter& emit, const ExamProgress& progress);

void report_install_progress(const EventEmitter& emit, std::string_view exam_code, InstallPhase phase, float fraction);

}  // namespace telv::content
