// The study hub's one read over a real account database.
#include "study/quiz/study_screen.h"

#include "store/store_functions.h"
#include "study/quiz/session_record.h"

#include "content_fixture.h"

using namespace telv;
using namespace telv::study;
using namespace telv::study::testing;

namespace {

using Json = nlohmann::ordered_json;

// Runs the screen job against the fixture's database with today fixed at 2024-03-05, so results
// that depend on the day do not follow the real clock.
class StudyScreen : public StudyDb {
 protected:
  Json screen(std::optional<std::string> exam = std::nullopt, bool random = false) {
    auto s = study_screen_job(db_, exam, random, "2024-03-05");
    EXPECT_TRUE(s.has_value());
    return s ? *s : Json();
  }
  // Stores the settings under the one id "1", so a second call in the same test takes the place of
  // the first.
  void settings(Json row) {
    ASSERT_TRUE(store::rows_put(db_, "userSettings", "1", {{"row", std::move(row)}}).has_value());
  }
  // A second installed exam listed before "e1", with one subject and no questions.
  void install_first_exam() {
    exec("INSERT INTO exams(id, code, name, display_order, is_active) VALUES ('e0', 'aa', 'Alpha', 0, 1);"
         "INSERT INTO bundles_imported(exam_code, version, major, minor) VALUES ('aa', 1, 1, 0);");
  }
};

// With nothing installed, the requested exam and the random flag have no effect: there is no
// random block, the pass mark is the default 70 and settings are null.
TEST_F(StudyScreen, NoExamGivesAnEmptyScreen) {
  EXPECT_EQ(screen("e1", true).dump(),
            R"({"overview":{"exams":[],"exam":null,"subjects":[],"counts":{"bookmarks":0,"mistakes":0,"sessions":0},)"
            R"("active":[],"remote":[],"passingPercent":70},"settings":null})");
}

// Compares the whole serialized screen, key order included, so adding, renaming or moving a field
// changes this text. The reset stamp of 1000 lies before every answer, so the history written
// below all counts.
TEST_F(StudyScreen, Golden) {
  install_sample_exam(db_);
  settings({{"passingPercent", 80}, {"progressResetAt", 1000}});
  // q1 right and q2 wrong in practice, q3 wrong in a random drill; q1 bookmarked.
  write_history(db_, "p1", {{"mode", "practice"}, {"endedAt", 6000}},
                {{"q1", true, 5000, {"q1a"}, "q1a"}, {"q2", false, 5001, {"q2b"}, "q2b"}});
  // Ends at 12:00 UTC on the fixed day, which sets the last of the seven cadence flags. The wrong
  // q3 adds to mistakes, making 2 with q2, but not to the topic's answered count, which stays at
  // 2.
  write_history(db_, "r1", {{"mode", "random"}, {"endedAt", 1'709'640'000'000}}, {{"q3", false, 5002, {"q3c"}, "q3c"}});
  ASSERT_TRUE(store::rows_put(db_, "bookmarks", "q1",
                              {{"id", "q1"}, {"questionId", "q1"}, {"createdAt", 3000}, {"deletedAt", nullptr}})
                  .has_value());
  Session active = session_of("a1", "practice", "t1", "active");
  active.subject_id = "s1";
  active.topic_id = "t1";
  active.question_ids = {"q1", "q2"};
  active.answers = {AnswerState{std::vector<std::string>{"q1a"}, false, 4000, 10}, AnswerState{}};
  active.started_at = 3500;
  ASSERT_TRUE(save_quiz_session(db_, active, 4000).has_value());
  // Progress of 4 out of 3 comes from the other device as it is; the screen shows 3 answered,
  // limited to the total.
  ASSERT_TRUE(store::rows_put(db_, "inProgressSession", "far",
                              {{"sessionId", "far"}, {"mode", "mock"}, {"scopeId", "s1"}, {"examId", "e1"},
                               {"payloadJson", R"({"title":"On the laptop"})"}, {"progressCurrent", 4},
                               {"progressTotal", 3}, {"claimDeviceId", "other"}, {"updatedAt", 7000},
                               {"deletedAt", nullptr}})
                  .has_value());
  // The cadence goes by local day, so the zone is pinned before the screen is read.
  ScopedTz tz("UTC");
  // Mastery can be followed by hand: topic t1 has one right answer among three questions, 0.333,
  // t2 has none, and the subject takes the mean of the two, 0.1667.
  EXPECT_EQ(screen("e1", true).dump(),
            R"({"overview":{"exams":[{"id":"e1","code":"rn","name":"Registered Nurse","shortName":"RN","labelStyle":"letter",)"
            R"("pvpEnabled":false,"version":3,"major":1,"minor":2,"displayOrder":1}],"exam":{"id":"e1","code":"rn",)"
            R"("name":"Registered Nurse","shortName":"RN","labelStyle":"letter","pvpEnabled":false,"version":3,"major":1,)"
            R"("minor":2,"displayOrder":1},"subjects":[{"id":"s1","name":"Fundamentals","questions":4,"topics":[{"id":"t1",)"
            R"("name":"Safety","questions":3,"subtopics":[]},{"id":"t2","name":"Dosage","questions":1,"subtopics":[{"id":"st1",)"
            R"("name":"Drips","questions":1,"hasHandout":true,"handoutId":"h1"}]}],"quickReferenceId":null,)"
            R"("mastery":0.16666666666666666,"answered":2,"topicStats":{"t1":{"answered":2,"mastery":0.3333333333333333,)"
            R"("wrong":1},"t2":{"answered":0,"mastery":0.0,"wrong":0}}}],"counts":{"bookmarks":1,"mistakes":2,"sessions":2},)"
            R"("active":[{"id":"a1","mode":"practice","scopeId":"t1","subjectId":"s1","topicId":"t1","answered":1,"total":2,)"
            R"("startedAt":3500}],"remote":[{"sessionId":"far","mode":"mock","subjectId":null,"topicId":null,)"
            R"("title":"On the laptop","answered":3,"total":3,"updatedAt":7000}],"passingPercent":80,"random":{"subjects":)"
            R"([{"subjectId":"s1","total":4,"pass":1,"done":1,"drawn":1,"accuracy":0.0}],"drawn":1,"rollingPercent":0,)"
            R"("rollingSample":1,"rollingWindow":60,"cadence7d":[false,false,false,false,false,false,true]}},)"
            R"("settings":{"passingPercent":80,"progressResetAt":1000}})");
}

// One unreadable answer must not blank the screen. The checks below find q1 and q2 still answered
// and q2 as the single mistake.
TEST_F(StudyScreen, AnAnswerOfOddTypesFromAnotherDeviceIsLeftOut) {
  install_sample_exam(db_);
  write_history(db_, "p1", {{"mode", "practice"}, {"endedAt", 6000}},
                {{"q1", true, 5000, {"q1a"}, "q1a"}, {"q2", false, 5001, {"q2b"}, "q2b"}});
  // q3's newest answer has its points as text: it cannot be read into the tallies, and the screen
  // shows the rest.
  ASSERT_TRUE(store::rows_put(db_, "sessionAnswers", "p1-odd",
                              {{"id", "p1-odd"}, {"sessionId", "p1"}, {"questionId", "q3"}, {"selectedOptionId", "q3c"},
                               {"isCorrect", false}, {"answeredAt", 5002}, {"pointsEarned", "0"}})
                  .has_value());
  const Json s = screen("e1");
  ASSERT_TRUE(s.is_object());
  EXPECT_EQ(s["overview"]["subjects"][0]["topicStats"]["t1"]["answered"], 2);
  EXPECT_EQ(s["overview"]["counts"]["mistakes"], 1);
}

// The exam is chosen in steps: the requested one if installed, else the device's active exam, else
// the first in the list. The random block appears just when it is asked for, and both exams are
// listed whichever is chosen.
TEST_F(StudyScreen, ChoosesTheExamAndTheRandomBlock) {
  install_sample_exam(db_);
  install_first_exam();
  exec("INSERT INTO device_settings(key, value) VALUES ('activeExamId', 'e1')");
  struct Case {
    std::optional<std::string> requested;
    bool random;
    std::string exam;
  };
  const Case cases[] = {
      {"x", true, "e1"},   // not installed: the device's active exam
      {"e0", false, "e0"},
      {std::nullopt, false, "e1"},
  };
  for (const auto& c : cases) {
    const Json overview = screen(c.requested, c.random)["overview"];
    EXPECT_EQ(overview["exam"]["id"], c.exam);
    EXPECT_EQ(overview.contains("random"), c.random);
    EXPECT_EQ(overview["exams"].size(), 2u);
  }
  // Now neither the request nor the active setting names an installed exam, which leaves the last
  // step: "e0", with display order 0.
  exec("UPDATE device_settings SET value = 'gone' WHERE key = 'activeExamId'");
  EXPECT_EQ(screen("x")["overview"]["exam"]["id"], "e0");  // else the first installed exam
}

// The number must be whole but is not held to 0 to 100, so 101 passes. 85.0 counts as whole; 75.5,
// text and null give the default 70.
TEST_F(StudyScreen, PassingPercentTakesAnyWholeNumber) {
  install_sample_exam(db_);
  struct Case {
    Json value;
    std::int64_t want;
  };
  const Case cases[] = {{85, 85}, {85.0, 85}, {0, 0}, {101, 101}, {75.5, 70}, {"x", 70}, {nullptr, 70}};
  for (const auto& c : cases) {
    // Each pass overwrites the settings row, so the value read next is this case's own.
    settings({{"passingPercent", c.value}});
    EXPECT_EQ(screen()["overview"]["passingPercent"], c.want) << c.value.dump();
  }
}

}  // namespace
