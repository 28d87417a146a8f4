/*
 * Exercises the question-pool queries and selection rules against a SQLite database that the
 * fixture fills with a sample exam before each test. The tests add their own rows, history entries
 * or saved sessions, then call the loaders and check what comes back. Results of one step often
 * feed the next: loaded question details go into the wrong-answer and subject filters, and
 * question/topic pairs go into the topic helpers. Within a test the order of writes and checks
 * matters, because later writes change what the same query returns.
 */
#include "study/quiz/question_pools.h"

#include "content_fixture.h"
#include "study/quiz/session_record.h"

#include <sqlite3.h>

#include <algorithm>
#include <set>

using namespace telv::study;
using namespace telv::study::testing;
using Json = nlohmann::ordered_json;

namespace {

class QuestionPools : public StudyDb {
 protected:
  void SetUp() override { install_sample_exam(db_); }
  // The fixed seed makes the random draws repeatable. GoogleTest builds a new fixture object per
  // test, so each test starts from the same generator state, while calls within one test keep
  // advancing it.
  telv::common::SeededRandom random_{7};
};

// Counts the statements SQLite starts on a connection.
int statements_started(unsigned, void* ctx, void*, void*) {
  // SQLite hands back the context pointer given at registration, here the address of the caller's
  // int counter.
  ++*static_cast<int*>(ctx);
  return 0;
}

}  // namespace

TEST_F(QuestionPools, LoadsQuestionsInChunksOfFourHundredTwoStatementsEach) {
  // One transaction around the 802 inserts spares SQLite a separate commit for each.
  std::string sql = "BEGIN;";
  for (int i = 0; i < 401; ++i) {
    sql += fmt::format("INSERT INTO questions(id, topic_id, stem) VALUES ('b{0}', 't1', 'S');"
                       "INSERT INTO question_options(id, question_id, option_text) VALUES ('b{0}o', 'b{0}', 'o');", i);
  }
  exec(sql + "COMMIT;");
  std::vector<std::string> ids;
  for (int i = 0; i < 401; ++i) ids.push_back(fmt::format("b{}", i));
  ids.push_back("b0");       // repeated
  ids.push_back("missing");  // no row: makes 402 distinct ids, still two chunks
  int started = 0;
  // Tracing starts after the inserts and is switched off before the assertions, so the count
  // covers just this one load and no callback can outlive the local counter. Two chunks of two
  // statements give the expected 4.
  sqlite3_trace_v2(db_.raw(), SQLITE_TRACE_STMT, statements_started, &started);
  auto loaded = load_question_details(db_, ids);
  sqlite3_trace_v2(db_.raw(), 0, nullptr, nullptr);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(started, 4);
  EXPECT_EQ(loaded->size(), 401u);
  EXPECT_EQ(loaded->at("b0").options.size(), 1u);
  EXPECT_FALSE(loaded->contains("missing"));
  EXPECT_TRUE(load_question_details(db_, {}).value().empty());
}

TEST_F(QuestionPools, QuestionRecordFields) {
  // Each update sets up a fallback: an unrecognised type, a non-string entry in an image array, an
  // empty array beside a single path, an empty array beside an empty path, and text that does not
  // parse as JSON.
  exec(R"sql(UPDATE questions SET question_type = 'Sata', stem_image_paths_json = '[1, "a/s.png"]' WHERE id = 'q1';
UPDATE questions SET question_type = 'select_n', select_count = 2, stem_image_paths_json = '[]', stem_image_path = 'p.png',
  explanation_image_paths_json = '[]', explanation_image_path = '' WHERE id = 'q2';
UPDATE question_options SET is_active = 0, image_paths_json = 'not json', image_path = 'o.png' WHERE id = 'q1b';)sql");
  auto m = load_question_details(db_, {"q1", "q2", "q4"}).value();
  const QuizQuestion& q1 = m.at("q1");
  // 'Sata' is not accepted as a type and reads back as "single".
  EXPECT_EQ(q1.question_type, "single");
  // The number 1 in the array is dropped and the string after it is kept, so one bad entry does
  // not discard the list.
  EXPECT_EQ(q1.stem_images, (std::vector<std::string>{"a/s.png"}));
  EXPECT_EQ(q1.exam_id, "e1");
  EXPECT_EQ(q1.topic_name, "Safety");
  EXPECT_FALSE(q1.subtopic_id.has_value());
  // The deactivated q1b still counts among the three options; leaving it out is the job of
  // active_option_ids.
  ASSERT_EQ(q1.options.size(), 3u);
  EXPECT_EQ(q1.options[1].images, (std::vector<std::string>{"o.png"}));
  EXPECT_EQ(active_option_ids(q1), (std::vector<std::string>{"q1a", "q1c"}));
  EXPECT_EQ(m.at("q2").question_type, "select_n");
  EXPECT_EQ(m.at("q2").select_count, 2);
  // An empty JSON array falls back to the single path column. For the explanation images that
  // column is empty too, so the list stays empty rather than holding an empty string.
  EXPECT_EQ(m.at("q2").stem_images, (std::vector<std::string>{"p.png"}));
  EXPECT_TRUE(m.at("q2").explanation_images.empty());
  EXPECT_EQ(m.at("q4").subtopic_id, "st1");
  EXPECT_EQ(m.at("q4").handout_id, "h1");  // the first active one by display order
}

// The two lists can disagree about the same question. For q2 the post-test answer at 6000 (wrong)
// is the latest overall, while the practice list passes over it and takes the answer at 5000
// (right).
TEST_F(QuestionPools, LatestAnswersHonourGuidedPhasesAndPickLists) {
  write_history(db_, "pre", {{"mode", "guided"}, {"guidedPhase", "pre"}}, {{"q1", false, 9000}});
  write_history(db_, "post", {{"mode", "guided"}, {"guidedPhase", "post"}}, {{"q2", false, 6000}});
  write_history(db_, "prac", {{"mode", "practice"}},
                {{"q2", true, 5000, Json::array(), "q2a"},
                 {"q3", true, 4000, Json::parse(R"(["1","2","3","4","5","6","7","8","9","10","11","12"])")}});
  auto latest = latest_answers_by_question(db_, "e1", 0);
  ASSERT_TRUE(latest.has_value());
  std::vector<std::string> any, practice;
  for (const auto& a : latest->any_latest) any.push_back(a.question_id);
  for (const auto& a : latest->practice_latest) practice.push_back(a.question_id);
  // q1's only answer is of a pre-test; q2's newest is the post-test (not practice).
  EXPECT_EQ(any, (std::vector<std::string>{"q2", "q3"}));
  EXPECT_EQ(practice, (std::vector<std::string>{"q2", "q3"}));
  EXPECT_FALSE(latest->any_latest[0].correct);
  EXPECT_TRUE(latest->practice_latest[0].correct);
  EXPECT_TRUE(latest->practice_latest[0].picks.empty());  // an empty array wins over the single pick
  // Twelve picks were stored; the first ten are kept, so the last one is "10".
  EXPECT_EQ(latest->any_latest[1].picks.size(), 10u);
  EXPECT_EQ(latest->any_latest[1].picks.back(), "10");
  EXPECT_EQ(latest->any_latest[0].subject_id, "s1");
  // Answers at or before `since` are left out.
  EXPECT_TRUE(latest_answers_by_question(db_, "e1", 9000).value().any_latest.empty());
}

TEST_F(QuestionPools, SelectionRules) {
  // Three candidates for seven places: two whole permutations and one more id.
  const std::vector<std::string> three{"a", "b", "c"};
  const auto pool = fill_practice_pool(three, 7, random_);
  ASSERT_EQ(pool.size(), 7u);
  // Sets are compared because the order inside a permutation is random; three distinct ids in each
  // block of three is the guarantee.
  EXPECT_EQ(std::set<std::string>(pool.begin(), pool.begin() + 3), std::set<std::string>(three.begin(), three.end()));
  EXPECT_EQ(std::set<std::string>(pool.begin() + 3, pool.begin() + 6), std::set<std::string>(three.begin(), three.end()));
  EXPECT_TRUE(fill_practice_pool({}, 7, random_).empty());
  EXPECT_TRUE(fill_practice_pool(three, 0, random_).empty());

  // Ties are broken at random, so repeated rounds make a lucky pass unlikely.
  for (int round = 0; round < 20; ++round) {
    // "a" is listed twice but must take one place: a and c have count 0 and fill both, leaving out
    // b with 2. Picking "a" twice would shrink the set and fail.
    const auto least = pick_least_seen({"a", "b", "c", "a"}, {{"a", 0}, {"b", 2}, {"c", 0}}, 2, random_);
    EXPECT_EQ(std::set<std::string>(least.begin(), least.end()), (std::set<std::string>{"a", "c"}));
    // The candidates run from newest to oldest, so "longestUntouched" with two places draws from
    // the tail, in either order.
    const auto oldest = order_mistake_pool({"n1", "n2", "n3", "o2", "o1"}, "longestUntouched", 2, random_);
    EXPECT_EQ(std::set<std::string>(oldest.begin(), oldest.end()), (std::set<std::string>{"o1", "o2"}));
  }
  EXPECT_EQ(pick_least_seen({"a", "b"}, {{"a", 5}, {"b", -3}}, 1, random_), (std::vector<std::string>{"b"}));
  EXPECT_EQ(order_mock_pool(three, 2, random_).size(), 2u);
}

TEST_F(QuestionPools, WrongAnswerPoolStopsAtTwoHundredFiftyAndCountsUnansweredAsWrong) {
  std::string sql = "BEGIN;";
  for (int i = 0; i < 300; ++i) {
    sql += fmt::format("INSERT INTO questions(id, topic_id, stem) VALUES ('w{0}', 't1', 'S');"
                       "INSERT INTO question_options(id, question_id, option_text) VALUES ('w{0}a', 'w{0}', 'a'), "
                       "('w{0}b', 'w{0}', 'b');", i);
  }
  exec(sql + "UPDATE question_options SET is_active = 0 WHERE id IN ('q3b', 'q3c'); COMMIT;");
  // q1 appears twice to check that duplicates collapse, and the last entry has a numeric
  // questionId, which adds nothing to the pool.
  std::vector<Json> answers{Json{{"questionId", "q1"}, {"isCorrect", nullptr}}, Json{{"questionId", "q2"}, {"isCorrect", true}},
                            Json{{"questionId", "q1"}, {"isCorrect", false}}, Json{{"questionId", "q3"}, {"isCorrect", false}},
                            Json{{"questionId", 4}}};
  std::vector<std::string> ids{"q1", "q2", "q3"};
  for (int i = 0; i < 300; ++i) {
    answers.push_back(Json{{"questionId", fmt::format("w{}", i)}, {"isCorrect", false}});
    ids.push_back(fmt::format("w{}", i));
  }
  const auto questions = load_question_details(db_, ids).value();
  const auto pool = wrong_answer_question_pool(answers, questions, "e1");
  ASSERT_EQ(pool.size(), 250u);
  EXPECT_EQ(pool[0], "q1");  // a null isCorrect counts as wrong, and once only
  EXPECT_EQ(pool[1], "w0");  // q2 was right; q3 keeps only one active option
  // Answer order is kept up to the cap: q1 plus w0 to w248 makes 1 + 249 = 250, and the remaining
  // 51 wrong answers are cut.
  EXPECT_EQ(pool.back(), "w248");
  EXPECT_TRUE(wrong_answer_question_pool(answers, questions, "other").empty());
}

TEST_F(QuestionPools, RandomSeenCountsSkipLocalSessionsAlreadyInTheHistory) {
  write_history(db_, "r1", {{"mode", "random"}}, {{"q1", true, 5000}, {"q2", false, 5000}});
  Session s = session_of("local", "random", "r:x", "finished", "end");
  s.subject_id = "s1";
  s.finished_at = 9000;
  s.question_ids = {"q1", "q3", "q4"};
  // q1 has a pick, q3 has an empty pick list and q4 has no answer entry at all, so this session
  // adds a sighting for q1 alone.
  s.answers = {AnswerState{std::vector<std::string>{"q1a"}, false, {}, {}}, AnswerState{std::vector<std::string>{}, false, {}, {}}};
  ASSERT_TRUE(save_quiz_session(db_, s, 1).has_value());
  // The same session is saved again under a new id with synced_at set. It must not be counted, or
  // q1 would reach 3 instead of 1 from the history plus 1 from the local session.
  s.id = "synced";
  s.synced_at = 9500;
  ASSERT_TRUE(save_quiz_session(db_, s, 1).has_value());

  const auto counts = random_seen_counts(db_, "e1", "s1", 0).value();
  EXPECT_EQ(counts, (std::unordered_map<std::string, std::int64_t>{{"q1", 2}, {"q2", 1}}));
  // The bound is exclusive: the local session finished at exactly 9000 and is left out, as are the
  // history answers at 5000.
  EXPECT_TRUE(random_seen_counts(db_, "e1", "s1", 9000).value().empty());
}

TEST_F(QuestionPools, FinishedSessionAnswersAndActiveSession) {
  write_history(db_, "f1", {{"mode", "practice"}}, {{"q2", false}, {"q1", true}});
  write_history(db_, "open", {{"finished", false}}, {{"q1", false}});
  auto found = load_finished_session_answers(db_, "f1").value();
  ASSERT_TRUE(found.has_value());
  // The ids come back in answered order, q2 before q1, not sorted.
  EXPECT_EQ(answer_question_ids(found->answers), (std::vector<std::string>{"q2", "q1"}));
  // An unfinished or unknown session is a successful call with an empty optional inside, not an
  // error.
  EXPECT_FALSE(load_finished_session_answers(db_, "open").value().has_value());
  EXPECT_FALSE(load_finished_session_answers(db_, "none").value().has_value());
  // The reset must come after the successful read of f1 above, since from here on the same session
  // is hidden.
  ASSERT_TRUE(telv::store::rows_put(db_, "userSettings", "1", Json::parse(R"({"row":{"progressResetAt":2000}})")).has_value());
  EXPECT_FALSE(load_finished_session_answers(db_, "f1").value().has_value());
  EXPECT_TRUE(is_guided_pretest(Json::parse(R"({"mode":"guided","guidedPhase":"pre"})")));
  EXPECT_FALSE(is_guided_pretest(Json::parse(R"({"mode":"guided","guidedPhase":"post"})")));

  Session s = session_of("a1", "practice", "t1", "active");
  ASSERT_TRUE(save_quiz_session(db_, s, 10).has_value());
  s.id = "a2";
  ASSERT_TRUE(save_quiz_session(db_, s, 20).has_value());
  // Both sessions share mode and key, so the later save, a2, wins; the same key under another mode
  // finds nothing.
  EXPECT_EQ(find_active_session_id(db_, "practice", "t1").value(), "a2");
  EXPECT_FALSE(find_active_session_id(db_, "mock", "t1").value().has_value());
}

TEST_F(QuestionPools, SubjectTopicsBookmarksAndFilters) {
  exec("UPDATE questions SET is_active = 0 WHERE id = 'q3'");
  const auto pairs = subject_question_topics(db_, "s1", std::nullopt).value();
  ASSERT_EQ(pairs.size(), 3u);
  EXPECT_EQ(pairs[2].question_id, "q4");
  EXPECT_EQ(subject_question_topics(db_, "s1", std::vector<std::string>{"t2"}).value().size(), 1u);
  EXPECT_EQ(questions_in_topics(pairs, {"t1"}), (std::vector<std::string>{"q1", "q2"}));
  // An empty topic list means no filtering, not an empty result.
  EXPECT_EQ(questions_in_topics(pairs, {}).size(), 3u);
  // The requested order is kept, and t9, which is not in the subject, is dropped.
  EXPECT_EQ(requested_topics_in_subject({"t9", "t2", "t1"}, subject_topic_set(pairs)), (std::vector<std::string>{"t2", "t1"}));

  for (const auto& [id, at, deleted] : std::vector<std::tuple<std::string, std::int64_t, bool>>{
           {"q1", 1000, false}, {"q2", 3000, false}, {"q3", 5000, false}, {"q4", 4000, true}}) {
    Json doc{{"questionId", id}, {"createdAt", at}, {"updatedAt", at}, {"deletedAt", deleted ? Json(at) : Json(nullptr)}};
    ASSERT_TRUE(telv::store::rows_put(db_, "bookmarks", id, doc).has_value());
  }
  const auto marks = list_bookmarked_questions(db_, "e1").value();
  ASSERT_EQ(marks.size(), 2u);  // q3 inactive, q4 removed
  // Newest bookmark first: q2 at 3000, then q1 at 1000.
  EXPECT_EQ(marks[0].question_id, "q2");
  EXPECT_EQ(marks[1].at, 1000);

  std::vector<LatestAnswer> latest{{"q1", "t1", "s1", {}, false}, {"q2", "t2", "s1", {}, true}, {"q3", "t2", "s2", {}, false}};
  EXPECT_EQ(wrong_practice_question_set(latest, "s1"), (std::unordered_set<std::string>{"q1"}));
  // With no subject and no topics, just the wrong answers remain, across subjects.
  EXPECT_EQ(filter_mistake_candidates(latest, std::nullopt, {}), (std::vector<std::string>{"q1", "q3"}));
  // Only q2 matches both s1 and t2, and it was answered correctly, so nothing is left.
  EXPECT_EQ(filter_mistake_candidates(latest, std::string("s1"), {"t2"}), std::vector<std::string>{});
  const auto questions = load_question_details(db_, {"q1", "q4"}).value();
  // Input order is kept, and zz, which has no loaded details, is skipped.
  EXPECT_EQ(filter_questions_of_subject({"q4", "zz", "q1"}, questions, "s1"), (std::vector<std::string>{"q4", "q1"}));
}
