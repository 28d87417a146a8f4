/*
 * Builds the context of one question in two forms at once: typed fields, and a JSON view of the
 * same question. The typed side replaces unusable values with defaults, while the view copies
 * several members as they stand, or as null when absent. Stem, type, picks and explanation are
 * settled in the typed fields first and copied from there, so the two forms agree on them.
 */
#include "study/results/tutor_question_context.h"

#include "study/results/session_summary.h"

namespace telv::study {

namespace {

Json copy_or_null(const Json& object, std::string_view key) {
  const Json* v = json_member(object, key);
  return v ? *v : Json(nullptr);
}

bool is_json_true(const Json* v) { return v && *v == Json(true); }

}  // namespace

std::string json_str_or_empty(const Json& object, std::string_view key) {
  const Json* v = json_member(object, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

// Entries that are not text are skipped, so positions may shift against the stored array.
std::vector<std::string> json_str_list(const Json& object, std::string_view key) {
  std::vector<std::string> out;
  const Json* v = json_member(object, key);
  if (!v || !v->is_array()) return out;
  for (const auto& e : *v) {
    if (e.is_string()) out.push_back(e.get<std::string>());
  }
  return out;
}

TutorQuestionContext tutor_question_context(const Json& question, std::string question_id, std::string exam_name,
                                            std::string label_style, std::vector<std::string> picks,
                                            std::string explanation, std::string caption) {
  TutorQuestionContext c;
  c.question_id = std::move(question_id);
  c.exam_name = std::move(exam_name);
  c.label_style = std::move(label_style);
  c.picks = std::move(picks);
  c.stem = json_str_or_empty(question, "stem");
  const Json* stem_images = json_member(question, "stemImages");
  // The count is 0 for anything but an array, though the view still copies the member unchanged.
  c.stem_image_count = stem_images && stem_images->is_array() ? stem_images->size() : 0;
  const Json* type = json_member(question, "type");
  c.type = type && type->is_string() ? type->get<std::string>() : std::string("single");
  const Json* count = json_member(question, "selectCount");
  // Only a JSON integer is taken: 2 sets the count, whereas 2.0 leaves it unset and the view shows
  // null.
  if (count && count->is_number_integer()) c.select_count = count->get<std::int64_t>();
  c.explanation = std::move(explanation);

  Json options = Json::array();
  if (const Json* list = json_member(question, "options"); list && list->is_array()) {
    // Each entry gives one option in both lists, so their positions match. An entry that is no
    // object still takes its place, with empty texts in the typed list and nulls in the view.
    for (const auto& o : *list) {
      const bool ok = is_json_true(json_member(o, "isCorrect"));
      c.options.push_back(TutorContextOption{json_str_or_empty(o, "id"), json_str_or_empty(o, "text"), ok});
      options.push_back(Json{{"id", copy_or_null(o, "id")},
                             {"text", copy_or_null(o, "text")},
                             {"images", copy_or_null(o, "images")},
                             {"isCorrect", ok}});
    }
  }

  c.view = Json::object();
  c.view["stem"] = c.stem;
  c.view["stemImages"] = copy_or_null(question, "stemImages");
  c.view["type"] = c.type;
  c.view["selectCount"] = c.select_count ? Json(*c.select_count) : Json(nullptr);
  c.view["options"] = std::move(options);
  // Read from the context because the parameter has already been moved from; the same holds for
  // the explanation and the label style.
  c.view["picks"] = c.picks;
  c.view["explanation"] = c.explanation;
  c.view["explanationImages"] = copy_or_null(question, "explanationImages");
  c.view["where"] = std::move(caption);
  c.view["labelStyle"] = c.label_style;
  return c;
}

}  // namespace telv::study
