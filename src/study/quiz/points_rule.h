#pragma once
// The one rule that scores an answered question of the kinds "single", "select_n" and "sata":
// the quiz, the library's practice tests and the tutor all go through it.
#include "study/quiz/quiz_question.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telv::study {

struct AnswerPoints {
  std::int64_t earned = 0;
  std::int64_t possible = 0;
  bool correct = false;
  bool operator==(const AnswerPoints&) const = default;
};

// Only distinct ids count. A kind other than "select_n" or "sata" (letter case included) is
// scored as "single".
AnswerPoints score_question_answer(std::string_view kind, const std::vector<std::string>& correct_ids,
                                   const std::vector<std::string>& picked_ids, std::optional<std::int64_t> select_count);

// The ids of `order` that name a correct option of the question, in that order (repeats kept).
std::vector<std::string> question_correct_option_ids(const std::vector<std::string>& order,
                                                     const std::vector<QuizOption>& options);

// How many picks the question asks for; `fallback` where its kind does not say.
std::int64_t question_required_picks(const QuizQuestion& question, std::int64_t fallback);

}  // namespace telv::study
