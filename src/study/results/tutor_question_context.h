#pragma once
// One reviewed question as the tutor sees it: the view that the ask screen shows, and the record
// from which a tutor conversation about the question is seeded. Built from JSON that the review
// code assembled itself (a quiz screen item, a result item or a review view).
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telv::study {

using Json = nlohmann::ordered_json;

// The string member, or empty text when the key is missing, not a string, or the value is no object.
std::string json_str_or_empty(const Json& object, std::string_view key);
// The string elements of the array member, in order; empty for anything else.
std::vector<std::string> json_str_list(const Json& object, std::string_view key);

struct TutorContextOption {
  std::string id;
  std::string text;
  bool is_correct = false;
};

struct TutorQuestionContext {
  std::string question_id;
  std::string exam_name;  // may be empty
  std::string label_style;
  std::vector<std::string> picks;
  std::string stem;
  std::size_t stem_image_count = 0;
  std::string type;
  std::optional<std::int64_t> select_count;
  std::vector<TutorContextOption> options;
  std::string explanation;
  Json view;  // the JSON the ask screen shows
};

TutorQuestionContext tutor_question_context(const Json& question, std::string question_id, std::string exam_name,
                                            std::string label_style, std::vector<std::string> picks,
                                            std::string explanation, std::string caption);

}  // namespace telv::study
