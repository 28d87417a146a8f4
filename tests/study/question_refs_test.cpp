/*
 * Checks the two readers that turn a request body into a QuestionRef, one taking the index as text
 * under `i`, the other as a number under `index`, and then the ways a reference goes out again.
 * The first two tests are tables that pair a body with the reference wanted, where nullopt stands
 * for a refusal. The last test builds back paths and sends references through question_ref_json
 * and question_ref_from_json, which must stay inverse to each other for the jobs to see the same
 * question.
 */
#include "study/quiz/question_refs.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace telv::study {
namespace {

using Json = nlohmann::ordered_json;
using Form = QuestionRef::Form;

TEST(QuestionRefs, AskQuestionBodies) {
  // These two lengths lie on either side of the limit for a mistake's `src`: 64 characters pass
  // and 65 are refused. A session's `src` has a higher limit, passing at 160 and failing at 161.
  const std::string s64(64, 'm');
  const std::string s65(65, 'm');
  struct Case {
    Json body;
    std::optional<QuestionRef> want;
  };
  // The limit is on the value and not on the digit count: a long run of zeros before 12 still
  // reads as 12, while 300 is refused. One leading plus is accepted, but "-0" is not. A mistake
  // has no use for the index, so "3" becomes 0, yet a mistake body without `i` is refused.
  const Case cases[] = {
      {{{"i", "299"}, {"from", "session"}, {"src", "s-1"}}, QuestionRef{Form::session, 299, "s-1"}},
      {{{"i", "300"}, {"from", "session"}, {"src", "s-1"}}, std::nullopt},
      {{{"i", "+7"}, {"from", "quiz"}, {"src", "q_1"}}, QuestionRef{Form::quiz, 7, "q_1"}},
      {{{"i", "007"}, {"from", "quiz"}, {"src", "q"}}, QuestionRef{Form::quiz, 7, "q"}},
      {{{"i", "000000000000000000000000000012"}, {"from", "quiz"}, {"src", "q"}}, QuestionRef{Form::quiz, 12, "q"}},
      {{{"i", "99999999999999999999999"}, {"from", "quiz"}, {"src", "q"}}, std::nullopt},
      {{{"i", "+"}, {"from", "quiz"}, {"src", "q"}}, std::nullopt},
      {{{"i", "-"}, {"from", "quiz"}, {"src", "q"}}, std::nullopt},
      {{{"i", "-0"}, {"from", "quiz"}, {"src", "q"}}, std::nullopt},
      {{{"i", "++1"}, {"from", "quiz"}, {"src", "q"}}, std::nullopt},
      {{{"i", ""}, {"from", "quiz"}, {"src", "q"}}, std::nullopt},
      {{{"i", 7}, {"from", "quiz"}, {"src", "q"}}, std::nullopt},
      {{{"from", "mistake"}, {"src", "q"}}, std::nullopt},
      {{{"i", "3"}, {"from", "mistake"}, {"src", s64}}, QuestionRef{Form::mistake, 0, s64}},
      {{{"i", "3"}, {"from", "mistake"}, {"src", s65}}, std::nullopt},
      {{{"i", "3"}, {"from", "quiz"}, {"src", "a.b"}}, std::nullopt},
      {{{"i", "3"}, {"from", "quiz"}, {"src", ""}}, std::nullopt},
      {{{"i", "3"}, {"from", "quiz"}, {"src", std::string(101, 'q')}}, std::nullopt},
      {{{"i", "3"}, {"from", "session"}, {"src", std::string(160, 's')}}, QuestionRef{Form::session, 3, std::string(160, 's')}},
      {{{"i", "3"}, {"from", "session"}, {"src", std::string(161, 's')}}, std::nullopt},
      {{{"i", "3"}, {"from", "review"}, {"src", "q"}}, std::nullopt},
      {{{"i", "3"}, {"from", "quiz"}, {"src", "q"}, {"extra", {1, 2}}}, QuestionRef{Form::quiz, 3, "q"}},
      {Json::array({"i", "3"}), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_ask_question_request(c.body), c.want) << c.body.dump();
  }
}

TEST(QuestionRefs, TutorAskBodies) {
  struct Case {
    const char* body;
    std::optional<QuestionRef> want;
  };
  // The bodies stay as text until the loop parses them, so number spellings matter: 5.0 and 5e0
  // parse as floating point and are refused, though their value is whole. The id key must fit the
  // source, so a session body that carries just `quizId` fails.
  const Case cases[] = {
      {R"({"index":0,"source":"quiz","quizId":"q1"})", QuestionRef{Form::quiz, 0, "q1"}},
      {R"({"index":299,"source":"session","sessionId":"s1"})", QuestionRef{Form::session, 299, "s1"}},
      {R"({"index":4,"source":"mistake","questionId":"x","quizId":"ignored"})", QuestionRef{Form::mistake, 0, "x"}},
      {R"({"index":5.0,"source":"quiz","quizId":"q1"})", std::nullopt},
      {R"({"index":5e0,"source":"quiz","quizId":"q1"})", std::nullopt},
      {R"({"index":-1,"source":"quiz","quizId":"q1"})", std::nullopt},
      {R"({"index":300,"source":"quiz","quizId":"q1"})", std::nullopt},
      {R"({"index":18446744073709551615,"source":"quiz","quizId":"q1"})", std::nullopt},
      {R"({"index":"5","source":"quiz","quizId":"q1"})", std::nullopt},
      {R"({"index":1,"source":"session","quizId":"q1"})", std::nullopt},
      {R"({"index":1,"source":"quiz","quizId":"q.1"})", std::nullopt},
      {R"({"index":1,"source":"other","quizId":"q1"})", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_tutor_ask_request(Json::parse(c.body)), c.want) << c.body;
  }
}

TEST(QuestionRefs, BackPathsAndTheJobForm) {
  const std::string q64(64, 'z');
  struct Case {
    QuestionRef ref;
    const char* path;
  };
  // A null path marks the mistake row, whose path depends on q64 and is put together in the loop.
  const Case cases[] = {
      {{Form::quiz, 2, "abc"}, "/quiz/abc"},
      {{Form::session, 9, "s-1_x"}, "/quiz/session/s-1_x"},
      {{Form::mistake, 0, q64}, nullptr},
  };
  for (const auto& c : cases) {
    const std::string want = c.path ? c.path : "/review/mistakes?q=" + q64;
    EXPECT_EQ(ask_question_back_path(c.ref), want);
    // The jobs receive the reference in its JSON form and read the same reference back.
    EXPECT_EQ(question_ref_from_json(question_ref_json(c.ref)), c.ref);
  }
  // Comparing the dumped text fixes the key order as well as the values, because ordered_json
  // keeps insertion order.
  EXPECT_EQ(question_ref_json({Form::session, 9, "s"}).dump(), R"({"from":"session","index":9,"id":"s"})");
  EXPECT_EQ(question_ref_from_json(Json{{"from", "quiz"}, {"index", 1}, {"id", "a/b"}}), std::nullopt);
}

}  // namespace
}  // namespace telv::study
