// The ask-question context from a finished session and from the mistakes review, and the tutor's
// view of a question, on a real account database.
#include "study/quiz/session_record.h"
#include "study/results/ask_question.h"
#include "study/results/tutor_question_context.h"

#include "results_fixture.h"

using namespace telv;
using namespace telv::study;
using nlohmann::ordered_json;

namespace {

// Each helper runs one context lookup on db_ and reduces the outcome to the view JSON, so a test
// can compare it or just ask whether it is null.
class AskQuestion : public study::testing::ResultsDb {
 protected:
  // Two levels are unpacked here: a store error fails the test, while a successful read without a
  // context is a normal outcome and becomes JSON null. The later is_null() checks therefore also
  // prove that the lookup did not fail.
  ordered_json view(const common::Result<AskQuestionContext, store::StoreError>& r) {
    EXPECT_TRUE(r.has_value());
    return r && *r ? (*r)->view : ordered_json(nullptr);
  }
  ordered_json mistake(const std::string& id) { return view(mistake_question_context(db_, id)); }
  ordered_json session(const std::string& id, std::size_t i) { return view(session_question_context(db_, id, i)); }
};

TEST_F(AskQuestion, SessionItemOnlyWhereTheResultShowsTheKey) {
  const ordered_json options = ordered_json::array({{{"id", "q1a"}, {"text", "A"}, {"is_correct", true}},
                                                    {{"id", "q1b"}, {"text", "B"}, {"is_correct", false}}});
  put_session("r");
  // All ten answers carry the same snapshot and only item 0 has a pick, so the different outcomes
  // for items 0 and 1 come from that pick alone.
  for (std::size_t i = 0; i < 10; ++i) {
    ordered_json a = {{"questionId", "q1"}, {"snapshotStem", "Stem"}, {"snapshotExplanation", "Because"},
                      {"snapshotOptions", options.dump()}};
    // Picks are stored as JSON text inside the answer, as the options are; the view gives both
    // back as real arrays.
    if (i == 0) a["selectedOptionIdsJson"] = R"(["q1b"])";
    put_answer("r", i, a);
  }
  const ordered_json shown = session("r", 0);
  // Comparing the dump pins the member order too. The snapshot's is_correct comes out as
  // isCorrect, and options stored without images get an empty array.
  EXPECT_EQ(shown.dump(),
            R"({"stem":"Stem","stemImages":[],"type":"single","selectCount":null,"options":[)"
            R"({"id":"q1a","text":"A","images":[],"isCorrect":true},{"id":"q1b","text":"B","images":[],"isCorrect":false}],)"
            R"("picks":["q1b"],"explanation":"Because","explanationImages":[],"where":"Safety","labelStyle":"letter"})");
  EXPECT_TRUE(session("r", 1).is_null());   // key hidden: 1 of 10 answered
  EXPECT_TRUE(session("r", 10).is_null());  // past the end
  // An unknown session is an empty result, not a store error.
  EXPECT_TRUE(session("nope", 0).is_null());
}

TEST_F(AskQuestion, MistakeWhileItIsStillOne) {
  put_session("a", {{"startedAt", 3000}});
  put_pick("a", 0, "q1", {"q1b"}, false, 6000);
  put_pick("a", 1, "q4", {"q4c"}, false, 6000);
  put_pick("a", 2, "q2", {"q2b"}, false, 6000);
  put_session("b", {{"startedAt", 4000}});
  // This right answer to q2 is later on both counts, 7000 against 6000 and a session started at
  // 4000 against 3000, so the test does not tell which of the two decides.
  put_pick("b", 0, "q2", {"q2a"}, true, 7000);

  const ordered_json q1 = mistake("q1");
  // The mistakes review gives a two-part label; the session and quiz items show only the second
  // part.
  EXPECT_EQ(q1["where"], "Fundamentals \u00b7 Safety");
  EXPECT_EQ(q1["picks"], ordered_json::array({"q1b"}));
  EXPECT_EQ(q1["options"][0]["isCorrect"], true);
  EXPECT_EQ(q1["explanation"], "Why q1");
  EXPECT_EQ(mistake("q4")["where"], "Fundamentals \u00b7 Drips");
  EXPECT_TRUE(mistake("q2").is_null());  // answered right since
  EXPECT_TRUE(mistake("q3").is_null());  // never a mistake
  EXPECT_TRUE(mistake("zz").is_null());
  // This has to come last: q1 had a context just above, and with its answers untouched it loses it
  // once the bundle row is gone.
  exec("DELETE FROM bundles_imported");
  EXPECT_TRUE(mistake("q1").is_null());
}

TEST_F(AskQuestion, QuizItemOnlyOnceItsAnswerIsRevealed) {
  Session s = study::testing::session_of("live", "practice", "t1", "active");
  s.question_ids = {"q1", "q4"};
  // Each inner list belongs to the question at the same index. The order c, a, b differs from id
  // order, so the marks below show that the view follows the session.
  s.option_order = {{"q1b", "q1a", "q1c"}, {"q4c", "q4a", "q4b"}};
  // Both questions are answered with a wrong option; the false and true after the picks are what
  // separates the hidden item from the shown one.
  s.answers = {AnswerState{std::vector<std::string>{"q1b"}, false, 1, {}},
               AnswerState{std::vector<std::string>{"q4c"}, true, 1, {}}};
  ASSERT_TRUE(save_quiz_session(db_, s, 1).has_value());
  const auto at = [&](std::size_t i) { return view(quiz_question_context(db_, "live", i, 1'700'000'000'000)); };
  EXPECT_TRUE(at(0).is_null());  // answered, not revealed
  const ordered_json shown = at(1);
  // Reading a member of a const JSON null throws, so the test stops here if there is no context.
  ASSERT_FALSE(shown.is_null());
  std::vector<std::pair<std::string, bool>> marks;
  for (const auto& o : shown["options"]) marks.emplace_back(o["id"].get<std::string>(), o["isCorrect"].get<bool>());
  // The right option q4a stands second in the session's order and keeps its mark there.
  EXPECT_EQ(marks, (std::vector<std::pair<std::string, bool>>{{"q4c", false}, {"q4a", true}, {"q4b", false}}));
  EXPECT_EQ(shown["picks"], ordered_json::array({"q4c"}));
  EXPECT_EQ(shown["where"], "Drips");
  EXPECT_EQ(shown["explanation"], "Why q4");
  // Index 2 equals the number of questions, so it is the first one past the end.
  EXPECT_TRUE(at(2).is_null());
  EXPECT_TRUE(view(quiz_question_context(db_, "none", 0, 1)).is_null());
}

TEST(TutorQuestionContext, ViewAndRecordFromTheGivenQuestion) {
  // The options get worse one by one: the first lacks images, the second lacks text and has the
  // number 1 as isCorrect, the third is not an object at all.
  const ordered_json q = ordered_json::parse(
      R"({"stem":"S","stemImages":["u1","u2"],"type":"select_n","selectCount":2,
          "options":[{"id":"o1","text":"One","isCorrect":true},{"id":"o2","images":["i"],"isCorrect":1},7]})");
  const TutorQuestionContext c = tutor_question_context(q, "q9", "Nursing", "number", {"o2"}, "E", "Here");
  // Only a JSON true marks an option as correct, so the 1 reads as false. The bare 7 keeps its
  // place as an option of nulls, which leaves the positions of the others unchanged. Missing
  // images stay null here.
  EXPECT_EQ(c.view.dump(),
            R"({"stem":"S","stemImages":["u1","u2"],"type":"select_n","selectCount":2,"options":[)"
            R"({"id":"o1","text":"One","images":null,"isCorrect":true},)"
            R"({"id":"o2","text":null,"images":["i"],"isCorrect":false},)"
            R"({"id":null,"text":null,"images":null,"isCorrect":false}],)"
            R"("picks":["o2"],"explanation":"E","explanationImages":null,"where":"Here","labelStyle":"number"})");
  EXPECT_EQ(c.question_id, "q9");
  EXPECT_EQ(c.exam_name, "Nursing");
  EXPECT_EQ(c.stem_image_count, 2u);
  EXPECT_EQ(c.select_count, 2);
  ASSERT_EQ(c.options.size(), 3u);
  EXPECT_TRUE(c.options[0].is_correct);

  // An empty question still gives a usable context: the type falls back to single, the select
  // count is absent and the options are an empty array, not null.
  const TutorQuestionContext empty = tutor_question_context(ordered_json::object(), "q", "", "letter", {}, "", "");
  EXPECT_EQ(empty.type, "single");
  EXPECT_FALSE(empty.select_count.has_value());
  EXPECT_EQ(empty.view["options"], ordered_json::array());
  // Asking an array for a named member gives an empty string instead of an exception.
  EXPECT_EQ(json_str_or_empty(ordered_json::array(), "x"), "");
}

}  // namespace
