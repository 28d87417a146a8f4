// The quiz screen, the result object, the active list, abandoning and the finish, over a real
// account database.
#include "quiz_flow_fixture.h"
#include "study/quiz/quiz_finish.h"
#include "study/quiz/quiz_screen.h"

namespace telv::study::testing {
namespace {

using nlohmann::ordered_json;

// Helpers that unwrap a screen or a finish. When the expected value is missing they record a
// failure and give back a null JSON value, so the calling test can run on.
class QuizScreen : public QuizFlowDb {
 protected:
  ordered_json screen(const std::string& id) {
    auto s = load_quiz_screen(db_, id, clock_.now_millis());
    EXPECT_TRUE(s.has_value() && s->has_value());
    return s && *s ? **s : ordered_json();
  }

  // `today` is the caller's local date and is stored with the session. The default is the UTC date
  // of the fixture clock's start, 1'700'000'000'000 ms.
  ordered_json finish(const std::string& id, const std::string& today = "2023-11-14") {
    auto out = quiz_finish_job(db_, id, today, clock_);
    EXPECT_TRUE(out.has_value());
    auto* f = out ? std::get_if<FinishScreen>(&*out) : nullptr;
    EXPECT_NE(f, nullptr);
    return f ? f->screen : ordered_json();
  }

  // An item carries a `key` member once its answer may be seen, so presence alone is counted and
  // not the content.
  static int keys_shown(const ordered_json& screen) {
    int n = 0;
    for (const auto& item : screen["items"]) n += item.contains("key") ? 1 : 0;
    return n;
  }
};

TEST_F(QuizScreen, AFinishedSessionShowsEveryKeyFromAFifthAnswered) {
  // Ten places over four distinct questions, and the threshold counts places. A fifth of ten is 2,
  // so two answers open all 10 keys, a single answer opens just its own, and none opens nothing.
  // The picks are stored without `r`, so the keys come from the finish and not from an earlier
  // reveal.
  const std::vector<std::string> ten{"q1", "q2", "q3", "q4", "q1", "q2", "q3", "q4", "q1", "q2"};
  struct Case {
    std::vector<int> answered;
    int keys;
  } cases[] = {{{3, 7}, 10}, {{3}, 1}, {{}, 0}};
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "f" + std::to_string(n++);
    Session s = running(id, ten);
    for (int i : c.answered) s.answers[i].p = std::vector<std::string>{ten[i] + "b"};
    save(s);
    const ordered_json shown = finish(id);
    EXPECT_EQ(keys_shown(shown), c.keys) << id;
    EXPECT_EQ(shown["status"], "finished");
    EXPECT_EQ(shown["result"]["answered"], c.answered.size());
  }
  // The fifth is rounded up: 10 / 5 is exactly 2, 11 / 5 = 2.2 becomes 3, and a single question
  // still needs 1 answer.
  EXPECT_EQ(reveal_threshold(1), 1);
  EXPECT_EQ(reveal_threshold(10), 2);
  EXPECT_EQ(reveal_threshold(11), 3);
}

TEST_F(QuizScreen, ShowsTheRunningSessionWithTimerBookmarksAndNames) {
  // q3 is written first and has the later createdAt. The screen must list q1 before q3, so it
  // follows neither the order of writing nor newest first.
  ASSERT_TRUE(store::rows_put(db_, "bookmarks", "q3", {{"questionId", "q3"}, {"createdAt", 9000}, {"deletedAt", nullptr}})
                  .has_value());
  ASSERT_TRUE(store::rows_put(db_, "bookmarks", "q1", {{"questionId", "q1"}, {"createdAt", 1000}, {"deletedAt", nullptr}})
                  .has_value());
  Session s = running("s1", {"q1", "q2", "q3"}, "mock", "end");
  s.timer_seconds = 60;
  s.deadline_at = s.started_at + 60'000;
  s.flagged = {0, 2};
  s.answers[1].p = std::vector<std::string>{"q2a"};
  // Set by hand, because a submit under reveal "end" leaves `r` false. It makes one of the three
  // items show its key while the session is still running.
  s.answers[1].r = true;
  save(s);
  // 70,000 ms pass on a 60-second timer, so remainingMs is 60,000 - 70,000 = -10,000. The overrun
  // is shown as a negative number and not cut off at 0, and loading the screen does not finish the
  // session: `result` stays null.
  clock_.advance(70'000);
  const ordered_json v = screen("s1");
  std::vector<std::string> keys;
  for (const auto& [k, _] : v.items()) keys.push_back(k);
  // ordered_json iterates in insertion order, so this fixes the order of the screen's keys as well
  // as their names. A key added to the screen has to be added here in its place.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "mode", "guided", "source", "fromSession", "reveal", "status", "moved",
                                            "exam", "subject", "topic", "contentVersion", "startedAt", "finishedAt",
                                            "timerSeconds", "remainingMs", "currentIndex", "flagged", "bookmarked",
                                            "items", "result"}));
  EXPECT_EQ(v["remainingMs"], -10'000);
  EXPECT_EQ(v["bookmarked"], ordered_json({"q1", "q3"}));
  EXPECT_EQ(v["subject"], ordered_json({{"id", "s1"}, {"name", "Fundamentals"}}));
  EXPECT_EQ(v["topic"], ordered_json({{"id", "t1"}, {"name", "Safety"}}));
  EXPECT_EQ(v["exam"], ordered_json({{"id", "e1"}, {"code", "rn"}, {"name", "Registered Nurse"}, {"shortName", "RN"},
                                     {"labelStyle", "letter"}, {"version", 3}}));
  EXPECT_EQ(keys_shown(v), 1);  // only the revealed answer while running
  EXPECT_TRUE(v["items"][1].contains("key"));
  EXPECT_EQ(v["result"], nullptr);
  EXPECT_EQ(v["moved"], false);
}

TEST_F(QuizScreen, ResultGroupsByTopicInFirstSeenOrderAndJudgesThePassMark) {
  // q4 belongs to t2 and stands between two questions of t1, so the grouping must join places that
  // are not neighbours.
  Session s = running("s1", {"q1", "q4", "q2"});
  s.status = "finished";
  // 7 of 10 is exactly the 70 percent mark and passes. The score lists marks for two of the three
  // questions; q2 has none and counts as 0 of 1, which is how t1 reaches 1 earned out of 2
  // possible.
  s.score = StoredScore{1, 3, 7, 10, 3, 0, 70, {{1, 1, true}, {0, 1, false}}};
  const auto questions = load_question_details(db_, s.question_ids);
  ASSERT_TRUE(questions.has_value());
  const ordered_json r = quiz_result_json(s, *questions);
  EXPECT_EQ(r["passed"], true);
  EXPECT_EQ(r["byTopic"], ordered_json::parse(R"([
    {"topicId":"t1","topic":"Safety","earned":1,"possible":2,"correct":1,"total":2},
    {"topicId":"t2","topic":"Dosage","earned":0,"possible":1,"correct":0,"total":1}])"));
  // With nothing to earn, the result counts as zero percent: it passes a mark of 0 and fails a
  // mark of 1.
  struct Case {
    std::int64_t earned, possible, percent;
    bool passed;
  } cases[] = {{69, 100, 70, false}, {0, 0, 0, true}, {0, 0, 1, false}};
  for (const auto& c : cases) {
    s.score->earned = c.earned;
    s.score->possible = c.possible;
    s.score->passing_percent = c.percent;
    EXPECT_EQ(quiz_result_json(s, *questions)["passed"], c.passed) << c.earned << "/" << c.possible;
  }
}

TEST_F(QuizScreen, AbandonedOrMovedSessionsHaveNoScreenAndTheActiveListSkipsThem) {
  exec("INSERT INTO device_settings(key, value) VALUES ('ledgerLane', 'MINE')");
  save(running("a1", {"q1", "q2"}));
  Session claimed = running("a2", {"q1"});
  claimed.projected_at = 1000;
  save(claimed);
  // This claim row has no deletedAt at all, and it still counts as a live claim.
  ASSERT_TRUE(store::rows_put(db_, "inProgressSession", "a2", {{"claimDeviceId", "OTHER"}, {"updatedAt", 5000}})
                  .has_value());
  auto list = list_active_sessions(db_, "e1");
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].dump(),
            R"({"id":"a1","mode":"practice","scopeId":"t1","subjectId":"s1","topicId":"t1","answered":0,"total":2,"startedAt":1700000000000})");

  auto abandoned = quiz_abandon_job(db_, "a1", clock_);
  ASSERT_TRUE(abandoned.has_value());
  EXPECT_TRUE(*abandoned);
  // A second call finds no active session and answers false, which is a normal outcome and not an
  // error.
  auto again = quiz_abandon_job(db_, "a1", clock_);
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE(*again);
  auto gone = quiz_screen_job(db_, "a1", clock_);
  ASSERT_TRUE(gone.has_value());
  // The job succeeded, so the outer Result has a value; the inner optional is empty because an
  // abandoned session has no screen.
  EXPECT_FALSE(gone->has_value());

  // The finish closes the claimed session; the screen then answers that it moved.
  auto out = quiz_finish_job(db_, "a2", "2023-11-14", clock_);
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(std::holds_alternative<FinishMoved>(*out));
  auto moved = quiz_screen_job(db_, "a2", clock_);
  ASSERT_TRUE(moved.has_value() && moved->has_value());
  // The moved answer holds this one key, so code that reads a screen cannot count on `id` or
  // `items` being there.
  EXPECT_EQ(**moved, ordered_json({{"moved", true}}));
}

class QuizFinish : public QuizScreen {};

TEST_F(QuizFinish, PassMarkOfTheSettings) {
  // Whole values from 1 to 100 are used, including 85.0, although it is stored as floating point.
  // Out of range, fractional, text and null values fall back to 70.
  struct Case {
    ordered_json value;
    std::int64_t percent;
  } cases[] = {{0, 70}, {101, 70}, {75.5, 70}, {"x", 70}, {85.0, 85}, {85, 85}, {1, 1}, {100, 100}, {nullptr, 70}};
  for (const auto& c : cases) {
    EXPECT_EQ(finish_passing_percent({{"passingPercent", c.value}}), c.percent) << c.value.dump();
  }
}

TEST_F(QuizFinish, WritesHistoryOnceAndTheLedger) {
  exec("INSERT INTO device_settings(key, value) VALUES ('ledgerLane', 'LANE')");
  Session s = running("s1", {"q1", "q2", "q3"});
  s.answers[0].p = std::vector<std::string>{"q1a"};
  s.answers[0].t = 1234;
  // A pick list that is present but empty counts as unanswered: `answered` is 1 below, and the row
  // for this place has a null selectedOptionId.
  s.answers[2].p = std::vector<std::string>{};
  save(s);
  clock_.advance(90'000);
  const ordered_json first = finish("s1");
  EXPECT_EQ(first["result"]["correct"], 1);
  EXPECT_EQ(first["result"]["answered"], 1);
  EXPECT_EQ(first["result"]["durationMs"], 90'000);
  EXPECT_EQ(count("SELECT COUNT(*) FROM rows WHERE kind = 'sessions'"), 1);
  // Unanswered questions get a row too, so three questions give three rows. Their ids join the
  // session id and the place in three digits, from s1-000 to s1-002.
  EXPECT_EQ(count("SELECT COUNT(*) FROM rows WHERE kind = 'sessionAnswers'"), 3);
  EXPECT_EQ(count("SELECT COUNT(*) FROM rows WHERE kind = 'dailyActivityLedger'"), 1);
  EXPECT_EQ(row("sessionAnswers", "s1-000")["timeTakenMs"], 1234);
  EXPECT_EQ(row("sessionAnswers", "s1-002")["selectedOptionId"], nullptr);
  const Session stored = load("s1");
  EXPECT_EQ(stored.status, "finished");
  EXPECT_EQ(stored.local_date, "2023-11-14");
  EXPECT_EQ(stored.synced_at, clock_.now_millis());

  const auto seq = local_seq();
  // The second finish runs a minute later. An equal screen, with durationMs still at 90,000, shows
  // that the stored result is returned, and the unchanged local_seq that no history row is written
  // again.
  clock_.advance(60'000);
  EXPECT_EQ(finish("s1"), first);
  EXPECT_EQ(local_seq(), seq);
}

TEST_F(QuizFinish, MockAnswersTakeNoTimeAndNothingAnsweredWritesNoLedger) {
  Session mock = running("m1", {"q1", "q2"}, "mock", "end");
  mock.answers[0].p = std::vector<std::string>{"q1a"};
  mock.answers[0].t = 500;
  save(mock);
  finish("m1");
  // The stored 500 ms are not passed on for a mock: an answered question gets 0 and an unanswered
  // one null.
  EXPECT_EQ(row("sessionAnswers", "m1-000")["timeTakenMs"], 0);
  EXPECT_EQ(row("sessionAnswers", "m1-001")["timeTakenMs"], nullptr);

  // Finishing m1 left a ledger row, so it is removed first; the zero at the end then speaks for n1
  // alone.
  exec("DELETE FROM rows WHERE kind = 'dailyActivityLedger'");
  save(running("n1", {"q1"}));
  finish("n1");
  EXPECT_EQ(count("SELECT COUNT(*) FROM rows WHERE kind = 'sessionAnswers' AND id LIKE 'n1-%'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM rows WHERE kind = 'dailyActivityLedger'"), 0);
}

TEST_F(QuizFinish, AQuestionDeletedSinceTheStartScoresNothing) {
  Session s = running("s1", {"q1"});
  s.answers[0].p = std::vector<std::string>{"q1a"};
  save(s);
  // The session still names q1, but its content can no longer be loaded. The place keeps its
  // weight, 0 of 1, and the history row falls back to the type "single" and an option list of "[]"
  // instead of being left out.
  exec("DELETE FROM questions WHERE id = 'q1'");
  const ordered_json shown = finish("s1");
  EXPECT_EQ(shown["result"]["earned"], 0);
  EXPECT_EQ(shown["result"]["possible"], 1);
  const ordered_json a = row("sessionAnswers", "s1-000");
  EXPECT_EQ(a["snapshotQuestionType"], "single");
  EXPECT_EQ(a["snapshotStem"], "");
  EXPECT_EQ(a["snapshotOptions"], "[]");
  EXPECT_EQ(a["isCorrect"], false);
}

TEST_F(QuizFinish, AFailureMidwayLeavesTheSessionActiveAndWritesNothing) {
  exec("INSERT INTO device_settings(key, value) VALUES ('ledgerLane', 'LANE')");
  Session s = running("s1", {"q1", "q2"});
  s.answers[0].p = std::vector<std::string>{"q1a"};
  save(s);
  const auto seq = local_seq();
  // The trigger fails just the insert of the second answer row, which stops the job partway
  // through its writes. The checks below hold only if the history rows, the ledger and the status
  // change are rolled back together.
  exec("CREATE TRIGGER boom BEFORE INSERT ON rows WHEN NEW.kind = 'sessionAnswers' AND NEW.id = 's1-001' "
       "BEGIN SELECT RAISE(ABORT, 'boom'); END");
  auto out = quiz_finish_job(db_, "s1", "2023-11-14", clock_);
  EXPECT_FALSE(out.has_value());
  EXPECT_EQ(load("s1").status, "active");
  EXPECT_EQ(count("SELECT COUNT(*) FROM rows WHERE kind IN ('sessions', 'sessionAnswers', 'dailyActivityLedger')"), 0);
  EXPECT_EQ(local_seq(), seq);
}

}  // namespace
}  // namespace telv::study::testing
