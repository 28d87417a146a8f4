// The review lists of mistakes and bookmarks and the review question detail, on a real account
// database.
#include "study/quiz/session_record.h"
#include "study/results/question_detail.h"
#include "study/results/review_lists.h"

#include "results_fixture.h"

using namespace telv;
using namespace telv::study;
using nlohmann::ordered_json;

namespace {

class Review : public study::testing::ResultsDb {
 protected:
  ordered_json screen(ReviewScreenRequest r) {
    auto out = review_screen_job(db_, r);
    EXPECT_TRUE(out.has_value());
    return out ? *out : ordered_json(nullptr);
  }
  static std::vector<std::string> ids(const ordered_json& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i["questionId"].get<std::string>());
    return out;
  }
  std::vector<std::string> mistakes() {
    auto items = review_list_items(db_, "e1", "mistakes");
    EXPECT_TRUE(items.has_value() && items->has_value());
    return items && *items ? ids(ordered_json(**items)) : std::vector<std::string>{};
  }
  // An empty inner optional is a legal answer, meaning the detail is withheld, and comes back as
  // JSON null. Callers test is_null() for that; a failed read also fails the test.
  ordered_json detail(const std::string& id) {
    auto v = review_question_detail(db_, id);
    EXPECT_TRUE(v.has_value());
    return v && *v ? **v : ordered_json(nullptr);
  }
  // A running quiz over `questions`, answered and revealed as `answers` says.
  void running_quiz(const std::string& id, std::vector<std::string> questions, std::vector<AnswerState> answers,
                    const std::string& status = "active") {
    // Calling this again with the same id has to replace the saved quiz: the tests step one quiz
    // through its states that way.
    Session s = study::testing::session_of(id, "practice", "s1", status);
    s.question_ids = std::move(questions);
    s.answers = std::move(answers);
    ASSERT_TRUE(save_quiz_session(db_, s, 1).has_value());
  }
};

// The newest counted answer decides. q1 is wrong at 6000 and right at 7000, so it is off the list;
// q2 is the reverse and is on it. q3 has no isCorrect and is still listed as a mistake. The list
// runs newest first, hence q2 (7000) before q3 (6000).
TEST_F(Review, MistakeIsTheLatestCountedAnswerBeingWrong) {
  put_session("a", {{"startedAt", 3000}});
  put_pick("a", 0, "q1", {"q1b"}, false, 6000);  // wrong, then right
  put_pick("a", 1, "q2", {"q2a"}, true, 6000);   // right, then wrong
  put_pick("a", 2, "q3", {"q3b"}, nullptr, 6000);  // no isCorrect
  put_session("b", {{"startedAt", 6600}});
  put_pick("b", 0, "q1", {"q1a"}, true, 7000);
  put_pick("b", 1, "q2", {"q2c", "q2b"}, false, 7000);
  // A wrong answer from the pre phase of a guided session is not counted, so q4 stays off the
  // list.
  put_session("pre", {{"mode", "guided"}, {"guidedPhase", "pre"}, {"startedAt", 4000}});
  put_pick("pre", 0, "q4", {"q4b"}, false, 7000);
  EXPECT_EQ(mistakes(), (std::vector<std::string>{"q2", "q3"}));

  const ordered_json r = screen({.kind = "mistakes"});
  EXPECT_EQ(r["items"][0]["picks"], ordered_json::array({"q2c", "q2b"}));
  EXPECT_EQ(r["items"][0]["at"], 7000);
  EXPECT_EQ(r["items"][0]["subject"], "Fundamentals");
  EXPECT_EQ(r["items"][0]["topic"], "Safety");
  EXPECT_EQ(r["selected"], r["items"][0]);
  EXPECT_EQ(r["question"]["id"], "q2");

  // Another device's wrong answers with their points or time as text: each is left out of the
  // list (their questions' newest answers do not read) and the rest of it stays.
  exec("INSERT INTO questions(id, topic_id, stem, explanation) VALUES ('q5', 't1', 'S', 'W'), ('q6', 't1', 'S', 'W')");
  // The session itself is ordinary, finished and of exam e1, so the text value in each answer is
  // the sole reason for leaving it out.
  put_session("odd", {{"startedAt", 3000}});
  put_answer("odd", 0, {{"questionId", "q5"}, {"selectedOptionId", "q5b"}, {"isCorrect", false}, {"answeredAt", 6000},
                        {"pointsEarned", "0"}});
  put_answer("odd", 1, {{"questionId", "q6"}, {"selectedOptionId", "q6b"}, {"isCorrect", false},
                        {"answeredAt", "2024-03-05T11:00:00Z"}});
  EXPECT_EQ(mistakes(), (std::vector<std::string>{"q2", "q3"}));
  EXPECT_EQ(screen({.kind = "mistakes"})["items"].size(), 2u);
  exec("DELETE FROM rows WHERE kind = 'sessions' AND id = 'odd'");

  // The reset at 6500 falls between the answers of sessions a and b, so q3 (6000) drops out and q2
  // (7000) remains.
  set_reset(6500);  // answers before the reset no longer count; bookmarks of any age stay
  bookmark("q4", 100);
  EXPECT_EQ(mistakes(), (std::vector<std::string>{"q2"}));
  const ordered_json b = screen({.kind = "bookmarks"});
  EXPECT_EQ(ids(b["items"]), (std::vector<std::string>{"q4"}));
  EXPECT_FALSE(b["items"][0].contains("picks"));
}

// Question i is answered wrongly at 10'000 + i, so a higher number means a newer mistake. Of 1500
// the list keeps 1000, from m1500 down to 1500 - 1000 + 1 = 501.
TEST_F(Review, ListKeepsTheThousandNewestMistakes) {
  exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1500)"
       " INSERT INTO questions(id, topic_id, stem) SELECT printf('m%04d', i), 't1', 'x' FROM n");
  put_session("many", {{"startedAt", 3000}});
  exec("BEGIN");
  for (int i = 1; i <= 1500; ++i) put_pick("many", i, fmt::format("m{:04}", i), {"x"}, false, 10'000 + i);
  exec("COMMIT");
  const auto list = mistakes();
  ASSERT_EQ(list.size(), 1000u);
  EXPECT_EQ(list.front(), "m1500");
  EXPECT_EQ(list.back(), "m0501");
}

// The limit counts UTF-16 units, not bytes, and the ellipsis comes on top of it. 278 letters and
// the emoji make exactly 280 and stay whole; after 279 letters the emoji would reach 281, so it is
// dropped entirely instead of being split inside its surrogate pair. The last case ends in a
// letter of two UTF-8 bytes but one unit, so 279 + 1 still fits.
TEST(ReviewStem, CutAt280Utf16UnitsOnWholeCharacters) {
  const std::string emoji = "\xF0\x9F\x98\x80";  // two UTF-16 units
  struct Case {
    std::string stem;
    std::string expected;
  };
  const Case cases[] = {
      {std::string(280, 'a'), std::string(280, 'a')},
      {std::string(281, 'a'), std::string(280, 'a') + "\u2026"},
      {std::string(278, 'a') + emoji, std::string(278, 'a') + emoji},
      {std::string(279, 'a') + emoji, std::string(279, 'a') + "\u2026"},
      {std::string(279, 'a') + "\u00e9", std::string(279, 'a') + "\u00e9"},
  };
  for (const auto& c : cases) EXPECT_EQ(review_stem(c.stem), c.expected) << c.stem.size();
}

TEST_F(Review, ScreenFallbacks) {
  exec("INSERT INTO subjects(id, exam_id, name) VALUES ('s2', 'e1', 'Pharmacology');"
       "INSERT INTO topics(id, subject_id, name) VALUES ('t9', 's2', 'Doses');"
       "UPDATE questions SET topic_id = 't9' WHERE id = 'q3'");
  put_session("a", {{"startedAt", 3000}});
  put_pick("a", 0, "q1", {"q1b"}, false, 6000);
  put_pick("a", 1, "q3", {"q3b"}, false, 5000);

  ordered_json r = screen({.kind = "mistakes", .subject = "nope", .q = "q3"});
  EXPECT_TRUE(r["subject"].is_null());
  EXPECT_EQ(r["selected"]["questionId"], "q3");
  // The filter steers the selection but does not shorten items, which still hold both questions.
  // As q1 is not in s2, the selection moves to q3, the one item in that subject.
  r = screen({.kind = "mistakes", .subject = "s2", .q = "q1"});  // q1 is outside the filter
  EXPECT_EQ(r["subject"], "s2");
  EXPECT_EQ(ids(r["items"]), (std::vector<std::string>{"q1", "q3"}));
  EXPECT_EQ(r["selected"]["questionId"], "q3");
  r = screen({.kind = "mistakes", .full = false});
  EXPECT_EQ(r["selected"]["questionId"], "q1");
  EXPECT_TRUE(r["question"].is_null());

  exec("DELETE FROM bundles_imported");
  EXPECT_EQ(screen({.kind = "mistakes"}).dump(), R"({"exam":null,"items":[]})");
}

// q1 already has a counted wrong answer, so the running quiz alone withholds its detail.
// Unanswered and answered but unrevealed both hide it, revealed shows it, and an abandoned quiz no
// longer locks anything. The list still names and selects q1 while it is locked.
TEST_F(Review, DetailIsHiddenWhileARunningQuizHasNotRevealedIt) {
  put_session("old", {{"startedAt", 3000}});
  put_pick("old", 0, "q1", {"q1b"}, false);
  running_quiz("live", {"q1"}, {});
  ordered_json r = screen({.kind = "mistakes"});
  EXPECT_EQ(r["selected"]["questionId"], "q1");
  EXPECT_TRUE(r["question"].is_null());

  // Answered in the running quiz but not revealed: still locked.
  running_quiz("live", {"q1"}, {AnswerState{std::vector<std::string>{"q1a"}, false, 1, {}}});
  EXPECT_TRUE(detail("q1").is_null());
  running_quiz("live", {"q1"}, {AnswerState{std::vector<std::string>{"q1a"}, true, 1, {}}});
  EXPECT_EQ(detail("q1")["id"], "q1");
  running_quiz("live", {"q1"}, {}, "abandoned");
  EXPECT_EQ(detail("q1")["id"], "q1");
}

TEST_F(Review, DetailView) {
  EXPECT_TRUE(detail("q4").is_null());  // never met
  bookmark("q4", 100);
  exec("UPDATE questions SET stem_image_paths_json = '[\"images/q4/a.png\",\"b.png\"]', select_count = 2,"
       " question_type = 'select_n' WHERE id = 'q4';"
       "UPDATE question_options SET display_order = 5 WHERE id IN ('q4b', 'q4c');"
       "UPDATE question_options SET is_active = 0 WHERE id = 'q4a';"
       "INSERT INTO question_options(id, question_id, option_text, display_order, image_path)"
       " VALUES ('q4_', 'q4', 'Z', 5, 'img/z.png')");
  // The three active options share display_order 5, so the id breaks the tie: the underscore sorts
  // before b and c in ASCII. q4a is inactive and left out. Image paths lose their folders and take
  // the exam code RN.
  const ordered_json v = detail("q4");
  EXPECT_EQ(v.dump(),
            R"({"id":"q4","type":"select_n","selectCount":2,"stem":"Stem q4",)"
            R"("stemImages":["telv-asset://localhost/RN/a.png","telv-asset://localhost/RN/b.png"],)"
            R"("explanation":"Why q4","explanationImages":[],"options":[)"
            R"({"id":"q4_","text":"Z","isCorrect":false,"images":["telv-asset://localhost/RN/z.png"]},)"
            R"({"id":"q4b","text":"B","isCorrect":false,"images":[]},)"
            R"({"id":"q4c","text":"C","isCorrect":false,"images":[]}],)"
            R"("subject":"Fundamentals","topic":"Dosage","subtopic":"Drips","handoutId":"h1","bookmarked":true})");

  put_session("a");
  put_pick("a", 0, "q2", {"q2b"}, false);
  // Values that q2 lacks must be present as null: operator[] on a const nlohmann object requires
  // the key to exist.
  const ordered_json q2 = detail("q2");
  EXPECT_FALSE(q2["bookmarked"]);
  EXPECT_TRUE(q2["subtopic"].is_null());
  EXPECT_TRUE(q2["handoutId"].is_null());
  EXPECT_TRUE(q2["selectCount"].is_null());
  // Both ids are stored and bookmarked, so length alone separates them: 64 characters are
  // accepted, 65 give no detail.
  const std::string long_id(65, 'q');
  for (const std::string& id : {long_id, long_id.substr(1)}) {
    exec(fmt::format("INSERT INTO questions(id, topic_id, stem) VALUES ('{}', 't1', 'x')", id));
    bookmark(id, 100);
  }
  EXPECT_TRUE(detail(long_id).is_null());
  EXPECT_EQ(detail(long_id.substr(1))["id"], long_id.substr(1));
  exec("DELETE FROM bundles_imported");
  EXPECT_TRUE(detail("q2").is_null());
}

}  // namespace
