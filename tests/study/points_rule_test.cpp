/*
 * Checks how an answer turns into points, which options count as correct and how many picks a
 * question asks for. The scoring and required-pick tests run tables of cases through plain
 * functions, without a database. Both follow the same rule of kinds: select_n depends on its
 * stored count, sata on the whole option set, and a kind that is not known is scored as single.
 */
#include "study/quiz/points_rule.h"

#include <gtest/gtest.h>

using namespace telv::study;

TEST(PointsRule, ScoresEveryKind) {
  using V = std::vector<std::string>;
  struct Case {
    const char* what;
    std::string kind;
    V correct;
    V picks;
    std::optional<std::int64_t> select_count;
    AnswerPoints expected;
  };
  // Results read as points earned, points possible and whether the answer is fully right. For
  // select_n right picks count up to the given number and wrong ones cost nothing: a, b, d with
  // count 2 earns 2 of 2. For sata each wrong pick takes one off, never below zero: 2 - 1 = 1, and
  // 1 - 2 gives 0. With nothing to earn the answer is not right.
  const Case cases[] = {
      {"repeated pick counts once", "single", {"a"}, {"a", "a"}, {}, {1, 1, true}},
      {"single with a wrong extra pick", "single", {"a"}, {"a", "b"}, {}, {0, 1, false}},
      {"single without picks", "single", {"a"}, {}, {}, {0, 1, false}},
      {"single with two correct options", "single", {"a", "b"}, {"b"}, {}, {1, 1, true}},
      {"select_n with count 2", "select_n", {"a", "b", "c"}, {"a", "b", "d"}, 2, {2, 2, true}},
      {"select_n without count", "select_n", {"a", "b", "c"}, {"a", "b"}, {}, {2, 3, false}},
      {"select_n with count 0", "select_n", {"a"}, {"a"}, 0, {0, 0, false}},
      {"sata with a wrong pick", "sata", {"a", "b", "c"}, {"a", "b", "d"}, {}, {1, 3, false}},
      {"sata more wrong than right", "sata", {"a", "b", "c"}, {"a", "d", "e"}, {}, {0, 3, false}},
      {"sata all right", "sata", {"a", "b"}, {"b", "a"}, {}, {2, 2, true}},
      {"sata without correct options", "sata", {}, {"a"}, {}, {0, 0, false}},
      {"unknown kind scores as single", "matching", {"a"}, {"a"}, {}, {1, 1, true}},
      {"letter case matters", "SATA", {"a", "b"}, {"a", "b"}, {}, {0, 1, false}},
      {"empty kind", "", {"a"}, {"z"}, {}, {0, 1, false}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(score_question_answer(c.kind, c.correct, c.picks, c.select_count), c.expected) << c.what;
  }
}

TEST(PointsRule, CorrectIdsFollowTheGivenOrder) {
  const std::vector<QuizOption> options{{"a", "", {}, 0, true, true}, {"b", "", {}, 1, false, true},
                                        {"c", "", {}, 2, true, true}};
  EXPECT_EQ(question_correct_option_ids({"c", "a", "b"}, options), (std::vector<std::string>{"c", "a"}));
  // Unknown ids are skipped, but a repeated id is returned twice.
  EXPECT_EQ(question_correct_option_ids({"a", "x", "a"}, options), (std::vector<std::string>{"a", "a"}));
}

TEST(PointsRule, RequiredPicks) {
  QuizQuestion q;
  struct Case {
    std::string kind;
    std::optional<std::int64_t> count;
    std::int64_t expected;
  };
  // The 9 passed in is the fallback for sata and for select_n without a count. A single question
  // needs one pick whatever its count says, and a negative count becomes 0.
  const Case cases[] = {{"single", 4, 1}, {"select_n", 3, 3}, {"select_n", -2, 0}, {"select_n", {}, 9}, {"sata", 2, 9}};
  for (const auto& c : cases) {
    q.question_type = c.kind;
    q.select_count = c.count;
    EXPECT_EQ(question_required_picks(q, 9), c.expected) << c.kind;
  }
}
