/*
 * Turns an answer into points by comparing sets of option ids, so neither the order of the picks
 * nor a repeat changes the score. The other functions read a question's kind and options to tell
 * which options are active, which ids are correct and how many picks are asked for. Nothing here
 * touches the store or keeps state.
 */
#include "study/quiz/points_rule.h"

#include <algorithm>
#include <unordered_set>

namespace telv::study {

std::vector<std::string> active_option_ids(const QuizQuestion& question) {
  std::vector<std::string> ids;
  for (const auto& o : question.options) {
    if (o.is_active) ids.push_back(o.id);
  }
  return ids;
}

AnswerPoints score_question_answer(std::string_view kind, const std::vector<std::string>& correct_ids,
                                   const std::vector<std::string>& picked_ids, std::optional<std::int64_t> select_count) {
  const std::unordered_set<std::string> correct(correct_ids.begin(), correct_ids.end());
  const std::unordered_set<std::string> picked(picked_ids.begin(), picked_ids.end());
  std::int64_t hits = 0;
  for (const auto& p : picked) hits += correct.contains(p) ? 1 : 0;
  const auto n_picked = static_cast<std::int64_t>(picked.size());
  const auto n_correct = static_cast<std::int64_t>(correct.size());
  const std::int64_t wrong = n_picked - hits;

  if (kind == "select_n") {
    // Wrong picks cost nothing here, and hits count up to `possible`. With a count of 2, correct
    // ids a, b, c and picks a, b, x score 2 of 2.
    const std::int64_t possible = select_count.value_or(n_correct);
    return {std::min(hits, possible), possible, possible > 0 && hits >= possible};
  }
  if (kind == "sata") {
    // Each wrong pick cancels one hit, down to zero at the lowest: correct a, b, c with picks a,
    // b, x gives 2 - 1 = 1 point of 3.
    const std::int64_t earned = std::max<std::int64_t>(hits - wrong, 0);
    return {earned, n_correct, n_correct > 0 && earned == n_correct};
  }
  const bool ok = n_picked == 1 && hits == 1;
  return {ok ? 1 : 0, 1, ok};
}

std::vector<std::string> question_correct_option_ids(const std::vector<std::string>& order,
                                                     const std::vector<QuizOption>& options) {
  std::vector<std::string> out;
  for (const auto& id : order) {
    const bool correct = std::any_of(options.begin(), options.end(),
                                     [&](const QuizOption& o) { return o.id == id && o.is_correct; });
    if (correct) out.push_back(id);
  }
  return out;
}

std::int64_t question_required_picks(const QuizQuestion& question, std::int64_t fallback) {
  if (question.question_type == "single") return 1;
  if (question.question_type == "select_n" && question.select_count) return std::max<std::int64_t>(*question.select_count, 0);
  return fallback;
}

}  // namespace telv::study
