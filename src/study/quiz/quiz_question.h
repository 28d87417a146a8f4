#pragma once
// A question with its options as every quiz operation loads them. Inactive questions and options
// are loaded too; each caller decides what their flags mean to it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace telv::study {

struct QuizOption {
  std::string id;
  std::string option_text;
  std::vector<std::string> images;
  std::int64_t display_order = 0;
  bool is_correct = false;
  bool is_active = false;
};

struct QuizQuestion {
  std::string id;
  std::string exam_id;
  std::string subject_id;
  std::string subject_name;
  std::string topic_id;
  std::string topic_name;
  std::optional<std::string> subtopic_id;
  std::optional<std::string> subtopic_name;
  std::optional<std::string> handout_id;
  std::string question_type;  // "single", "select_n" or "sata"
  std::optional<std::int64_t> select_count;
  std::string stem;
  std::vector<std::string> stem_images;
  std::string explanation;
  std::vector<std::string> explanation_images;
  bool is_active = false;
  std::vector<QuizOption> options;  // by display order, then id
};

// The ids of the question's active options, in option order. A question takes part in a quiz
// only with 2 to 10 of them.
std::vector<std::string> active_option_ids(const QuizQuestion& question);

}  // namespace telv::study
