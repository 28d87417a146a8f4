/*
 * Checks the documents that a finished quiz session leaves in the history and the readers that
 * load them again. The builders take the session together with the current question details and
 * copy stem, options and key into each answer, so an answer stays readable after its question is
 * gone. Times are cut to whole seconds on the way. The readers pass over rows whose data is not a
 * JSON object and put answers in order before applying the limit.
 */
#include "study/quiz/session_history.h"

#include "content_fixture.h"

using namespace telv::study;
using namespace telv::study::testing;
using Json = nlohmann::ordered_json;

namespace {

class SessionHistory : public StudyDb {
 protected:
  void SetUp() override { install_sample_exam(db_); }
};

// Built to hit the edges: negative and uneven times, a question missing from the content, an
// option id "x" that q1 does not have, and a score with one item for three questions.
Session finished_session() {
  Session s = session_of("s1", "mock", "e1:all", "finished", "end");
  s.content_version = 3;
  s.question_ids = {"q1", "q2", "gone"};
  s.option_order = {{"q1c", "x", "q1a"}, {"q2a"}, {"g1"}};
  s.answers = {AnswerState{std::vector<std::string>{"q1c", "q1a"}, true, std::nullopt, 400}, AnswerState{}};
  s.started_at = -1;
  s.finished_at = 5'999;
  s.score = StoredScore{0, 3, 1, 3, 1, 6'000, 70, {StoredItem{1, 1, false}}};
  return s;
}

}  // namespace

TEST_F(SessionHistory, DocumentsRoundTimesDownAndSnapshotTheQuestions) {
  // Has to run before the details are loaded below, since the snapshot is built from them.
  exec("UPDATE question_options SET image_paths_json = '[\"img/a/one.png\", \"two.png\"]' WHERE id = 'q1c'");
  const Session s = finished_session();
  // Rounding goes down, not toward zero: a start of -1 becomes -1000, and 5'999 becomes 5000. The
  // duration of 6000 is the stored one, not the difference of the rounded times.
  EXPECT_EQ(build_session_doc(s).dump(),
            R"({"id":"s1","mode":"mock","examId":"e1","subjectId":null,"topicId":null,"subtopicId":null,)"
            R"("targetQuestionCount":3,"timerSeconds":null,"startedAt":-1000,"endedAt":5000,"finished":true,)"
            R"("scoreCorrect":0,"scoreTotal":3,"pointsEarned":1,"pointsPossible":3,"durationMs":6000,"starred":false,)"
            R"("guidedPhase":null,"updatedAt":5000})");

  const auto questions = load_question_details(db_, s.question_ids).value();
  const auto docs = build_session_answer_docs(s, questions, "rn");
  ASSERT_EQ(docs.size(), 3u);
  EXPECT_EQ(docs[0].first, "s1-000");
  // Picks and snapshot options are JSON text inside a string, not nested arrays. Options follow
  // the session's order q1c, x, q1a, with x left out. Picture paths keep only the file name behind
  // "rn/v3/", from the given prefix and content version 3. isCorrect is false beside 1 of 1
  // points, so it can't be derived from the points. The 400 ms taken round down to 0.
  EXPECT_EQ(docs[0].second.dump(),
            R"({"id":"s1-000","sessionId":"s1","questionId":"q1","orderIndex":0,"selectedOptionId":"q1c","isCorrect":false,)"
            R"("selectedOptionIdsJson":"[\"q1c\",\"q1a\"]","pointsEarned":1,"pointsPossible":1,)"
            R"("snapshotQuestionType":"single","snapshotSelectCount":null,"timeTakenMs":0,"answeredAt":5000,)"
            R"("snapshotStem":"Stem q1","snapshotExplanation":"Why q1","snapshotOptions":)"
            R"("[{\"id\":\"q1c\",\"text\":\"C\",\"is_correct\":false,\"image_paths\":[\"rn/v3/one.png\",\"rn/v3/two.png\"],)"
            R"(\"image_path\":\"rn/v3/one.png\"},{\"id\":\"q1a\",\"text\":\"A\",\"is_correct\":true}]",)"
            R"("annotations":null,"scratch":null,"updatedAt":5000})");
  // No picks: nulls, and an item past the end of the score counts 0 of 1.
  EXPECT_EQ(docs[1].second["isCorrect"], nullptr);
  EXPECT_EQ(docs[1].second["pointsEarned"], nullptr);
  EXPECT_EQ(docs[1].second["pointsPossible"], 1);
  EXPECT_EQ(docs[1].second["timeTakenMs"], nullptr);
  // A question no longer in the content.
  EXPECT_EQ(docs[2].second["snapshotQuestionType"], "single");
  // The answer is still written with defaults, so the other answers keep their order index.
  EXPECT_EQ(docs[2].second["snapshotOptions"], "[]");
  EXPECT_EQ(docs[2].second["snapshotStem"], "");

  EXPECT_EQ(session_answer_id("s1", 7), "s1-007");
  // Three digits are a minimum width, so longer indexes are not cut; sorting ids as text matches
  // index order only below 1000.
  EXPECT_EQ(session_answer_id("s1", 1234), "s1-1234");
}

TEST_F(SessionHistory, ReadersSkipWhatIsNotAnObject) {
  write_history(db_, "s1", {{"mode", "mock"}}, {{"q1"}, {"q2"}});
  exec(R"(INSERT INTO rows(kind, id, data) VALUES ('sessionAnswers', 's1-x', '[1]'),
    ('sessionAnswers', 's1-0', '{"sessionId":"s1","questionId":"first"}'), ('sessions', 'arr', '[]'))");
  EXPECT_EQ(load_session_doc(db_, "s1").value()->at("mode"), "mock");
  // A row holding an array reads the same as no row: success with an empty optional.
  EXPECT_FALSE(load_session_doc(db_, "arr").value().has_value());
  EXPECT_FALSE(load_session_doc(db_, "none").value().has_value());
  const auto answers = load_session_answers(db_, "s1", 1000).value();
  // Two answers from write_history plus the one inserted as "s1-0"; the array in "s1-x" is skipped
  // without failing the load.
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0]["questionId"], "first");  // no orderIndex counts as 0, then by id
  EXPECT_EQ(answers[2]["questionId"], "q2");
  EXPECT_EQ(load_session_answers(db_, "s1", 1).value().size(), 1u);
}
