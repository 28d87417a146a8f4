/*
 * Turns a session document into a flat summary record, reading each field through small typed
 * readers that give a fallback instead of failing. The member and number readers are shared with
 * the code that builds result details and tutor contexts. Points are settled first, since the pass
 * decision rests on them and not on the raw score fields.
 */
#include "study/results/session_summary.h"

#include <cmath>

namespace telv::study {

namespace {

Json string_or(const Json& doc, std::string_view key, Json fallback) {
  const auto it = doc.find(key);
  if (it != doc.end() && it->is_string()) return *it;
  return fallback;
}

Json number_or(const Json& doc, std::string_view key, Json fallback) {
  const auto v = json_finite_f64(doc, key);
  return v ? json_number_from_f64(*v) : fallback;
}

}  // namespace

Json json_number_from_f64(double x) {
  // The bound lies below 2^53, where a double holds whole numbers exactly, and it is tested before
  // the cast so that the cast cannot overflow. NaN fails the comparison and ends as null.
  if (std::fabs(x) < 9e15 && x - std::trunc(x) == 0.0) return Json(static_cast<std::int64_t>(x));
  if (std::isfinite(x)) return Json(x);
  return Json(nullptr);
}

// The pointer reaches into the given object, so it is valid only while that object lives
// unchanged.
const Json* json_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<double> json_finite_f64(const Json& object, std::string_view key) {
  const Json* it = json_member(object, key);
  if (!it || !it->is_number()) return std::nullopt;
  const double v = it->get<double>();
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

Json review_session_summary(const Json& document, const std::optional<std::string>& subject_name,
                            const std::optional<std::string>& topic_name, std::int64_t passing_percent) {
  static const Json kEmpty = Json::object();
  // Anything but an object is read as an empty one, so each lookup below finds nothing and takes
  // its fallback.
  const Json& doc = document.is_object() ? document : kEmpty;
  const auto name_or_null = [](const std::optional<std::string>& n) { return n ? Json(*n) : Json(nullptr); };

  // A document without usable points falls back to the score fields, then to 0.
  const double earned = json_finite_f64(doc, "pointsEarned").or_else([&] { return json_finite_f64(doc, "scoreCorrect"); }).value_or(0.0);
  const double possible = json_finite_f64(doc, "pointsPossible").or_else([&] { return json_finite_f64(doc, "scoreTotal"); }).value_or(0.0);
  const auto timer = json_finite_f64(doc, "timerSeconds");
  const auto starred = doc.find("starred");
  // With 7 of 10 points and a mark of 70, 700 / 10 gives 70 and passes, since the mark itself is
  // enough. Zero possible points never pass, which also avoids the division by zero.
  const bool passed = possible > 0 && earned * 100.0 / possible >= static_cast<double>(passing_percent);

  Json out = Json::object();
  out["id"] = string_or(doc, "id", "");
  out["mode"] = string_or(doc, "mode", "");
  out["subjectId"] = string_or(doc, "subjectId", nullptr);
  out["subject"] = name_or_null(subject_name);
  out["topicId"] = string_or(doc, "topicId", nullptr);
  out["topic"] = name_or_null(topic_name);
  out["startedAt"] = number_or(doc, "startedAt", 0);
  out["endedAt"] = number_or(doc, "endedAt", nullptr);
  out["scoreCorrect"] = number_or(doc, "scoreCorrect", 0);
  out["scoreTotal"] = number_or(doc, "scoreTotal", 0);
  out["pointsEarned"] = json_number_from_f64(earned);
  out["pointsPossible"] = json_number_from_f64(possible);
  out["durationMs"] = number_or(doc, "durationMs", nullptr);
  out["timerSeconds"] = timer && *timer > 0 ? json_number_from_f64(*timer) : Json(nullptr);
  out["starred"] = starred != doc.end() && *starred == Json(true);
  out["passed"] = passed;
  out["passingPercent"] = passing_percent;
  return out;
}

}  // namespace telv::study
