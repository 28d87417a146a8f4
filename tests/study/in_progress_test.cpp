/*
 * Checks how an active quiz session is copied into an "inProgressSession" row that other devices
 * can take over. Projecting writes the session as a portable payload under a whole-second stamp
 * and remembers that stamp in the session. Later writes compare it with the stored copy: if
 * another lane has claimed the copy since, or it has been deleted, neither projecting nor
 * withdrawing touches it. Abandoning a session withdraws its copy by marking it deleted, so the
 * row itself stays.
 */
#include "study/quiz/in_progress.h"

#include "study/quiz/abandon.h"

#include "content_fixture.h"

using namespace telv::study;
using namespace telv::study::testing;
using Json = nlohmann::ordered_json;

namespace {

class InProgress : public StudyDb {
 protected:
  // The lane "MINE" is what this device writes as claimDeviceId, and what a stored claim is
  // compared with.
  void SetUp() override {
    install_sample_exam(db_);
    exec("INSERT INTO device_settings(key, value) VALUES ('ledgerLane', 'MINE')");
  }

  // Three questions, but option orders and answers for only two, so the tests also see how the
  // gaps are filled: "q3" must come out with no options and an unanswered entry.
  static Session active() {
    Session s = session_of("s1", "practice", "t1", "active");
    s.topic_id = "t1";
    s.subject_id = "s1";
    s.content_version = 3;
    s.question_ids = {"q1", "q2", "q3"};
    s.option_order = {{"q1b", "q1a"}, {"q2a"}};
    s.answers = {AnswerState{std::vector<std::string>{"q1a"}, true, 1500, 800}, AnswerState{}};
    s.started_at = 1000;
    return s;
  }

  void put_copy(const Json& doc) { ASSERT_TRUE(telv::store::rows_put(db_, "inProgressSession", "s1", doc).has_value()); }
};

}  // namespace

TEST_F(InProgress, ProjectsTheSessionInPortableForm) {
  Session s = active();
  // The time 9400 is rounded down to the whole second, 9000, and the same value lands in the
  // session and in the row.
  ASSERT_TRUE(project_in_progress_session(db_, s, 9'400).has_value());
  EXPECT_EQ(s.projected_at, 9'000);
  const Json doc = row("inProgressSession", "s1");
  // The payload is stored as text inside the document, so it is dumped once more here to get the
  // quotes and escapes right; its content is compared on its own below. Progress is 1 of 3 because
  // only the first question has been answered.
  EXPECT_EQ(doc.dump(),
            R"({"sessionId":"s1","mode":"practice","scopeId":"t1","examId":"e1","payloadJson":)" +
                Json(doc["payloadJson"]).dump() +
                R"(,"progressCurrent":1,"progressTotal":3,"claimDeviceId":"MINE","origin":"desktop","updatedAt":9000,"deletedAt":null})");
  EXPECT_EQ(doc["payloadJson"].get<std::string>(),
            R"({"v":1,"startedAt":1000,"currentIndex":0,"remainingSeconds":0,"timerMode":"off","timerSeconds":0,)"
            R"("instantFeedback":true,"contentVersion":3,"subjectId":"s1","topicId":"t1","kicker":"Practice · Safety",)"
            R"("title":"Safety","subtitle":"3 questions","flagged":[],"questions":[{"id":"q1","options":["q1b","q1a"]},)"
            R"({"id":"q2","options":["q2a"]},{"id":"q3","options":[]}],"answers":[{"picks":["q1a"],"revealed":true,)"
            R"("timeTakenMs":800,"answeredAt":1500},{"revealed":false,"timeTakenMs":0},{"revealed":false,"timeTakenMs":0}]})");

  // A session drawn from bookmarks is skipped without an error: no row is written, and no stamp is
  // set.
  Session from_bookmarks = active();
  from_bookmarks.id = "s2";
  from_bookmarks.config.source = "bookmarks";
  ASSERT_TRUE(project_in_progress_session(db_, from_bookmarks, 9'400).has_value());
  EXPECT_TRUE(row("inProgressSession", "s2").is_null());
  EXPECT_FALSE(from_bookmarks.projected_at.has_value());
}

TEST_F(InProgress, TimerFlagsAndImportedTexts) {
  Session s = active();
  s.timer_seconds = 60;
  s.deadline_at = 100'000;
  // With two questions left, index 3 points at nothing and is dropped; index 0 becomes "q1".
  s.flagged = {3, 0};
  s.question_ids = {"q1", "q2"};
  auto payload = portable_session_json(db_, s, 97'500);
  ASSERT_TRUE(payload.has_value());
  // Remaining time is rounded up: 100000 - 97500 leaves 2500 ms, which gives 3 seconds. At the
  // deadline and after it the value is 0, never negative.
  EXPECT_EQ((*payload)["remainingSeconds"], 3);
  EXPECT_EQ((*payload)["timerMode"], "total");
  EXPECT_EQ((*payload)["flagged"], Json::parse(R"(["q1"])"));
  EXPECT_EQ(portable_session_json(db_, s, 100'000).value()["remainingSeconds"], 0);
  EXPECT_EQ(portable_session_json(db_, s, 100'001).value()["remainingSeconds"], 0);

  // With no timer of its own, the session passes on the mode and seconds it was imported with.
  s.timer_seconds.reset();
  s.portable = Json::parse(R"({"timerMode":"perQuestion","timerSeconds":45,"subtopicId":"st1","kicker":")" +
                           std::string(600, 'k') + R"(","title":7,"items":[{"struck":["z","a",1],"annotations":"n","scratch":""}]})");
  payload = portable_session_json(db_, s, 0);
  EXPECT_EQ((*payload)["timerMode"], "perQuestion");
  EXPECT_EQ((*payload)["timerSeconds"], 45);
  EXPECT_EQ((*payload)["subtopicId"], "st1");
  // Imported texts are cut at 500 characters, and a title that is not text becomes empty.
  EXPECT_EQ((*payload)["kicker"].get<std::string>().size(), 500u);
  EXPECT_EQ((*payload)["title"], "");
  // The struck options come out sorted and without the number, and the empty scratch text is left
  // out.
  EXPECT_EQ((*payload)["answers"][0].dump(),
            R"({"picks":["q1a"],"revealed":true,"timeTakenMs":800,"answeredAt":1500,"struck":["a","z"],"annotations":"n"})");
}

TEST_F(InProgress, WriteStampAndClaim) {
  // The stamp must be later than the stored copy's, even when this device's clock is behind: 10500
  // moves it to the next whole second, 11000, although the clock says 9000.
  EXPECT_EQ(in_progress_write_stamp(9'000, Json{{"updatedAt", 10'500}}), 11'000);
  EXPECT_EQ(in_progress_write_stamp(9'000, std::nullopt), 9'000);
  EXPECT_EQ(in_progress_write_stamp(9'000, Json{{"updatedAt", 10'500.9}}), 11'000);
  // At the top of the range the stamp stays where it is and does not overflow.
  EXPECT_EQ(in_progress_write_stamp(0, Json{{"updatedAt", 9223372036854775807LL}}), 9223372036854775807LL);
  // Negative times round down as well, so -2500 gives -3000. The smallest value is written as a
  // subtraction because its positive counterpart does not fit the type.
  EXPECT_EQ(in_progress_write_stamp(-2'500, Json{{"updatedAt", -9223372036854775807LL - 1}}), -3'000);

  const std::optional<std::string> mine = "MINE";
  const Json other{{"updatedAt", 5'001}, {"claimDeviceId", "OTHER"}, {"deletedAt", nullptr}};
  const Json own{{"updatedAt", 5'001}, {"claimDeviceId", "MINE"}, {"deletedAt", nullptr}};
  const Json gone{{"updatedAt", 5'001}, {"claimDeviceId", "MINE"}, {"deletedAt", 5'001}};
  // A claim is lost only to a copy newer than the last projection, and then only if another lane
  // holds it or it is deleted. An equal time, a missing copy, or no lane on either side leaves it
  // in place.
  EXPECT_TRUE(in_progress_claim_lost(5'000, other, mine));
  EXPECT_FALSE(in_progress_claim_lost(5'000, own, mine));
  EXPECT_TRUE(in_progress_claim_lost(5'000, gone, mine));
  EXPECT_FALSE(in_progress_claim_lost(5'001, other, mine));
  EXPECT_FALSE(in_progress_claim_lost(5'000, std::nullopt, mine));
  EXPECT_FALSE(in_progress_claim_lost(5'000, Json{{"updatedAt", 5'001}}, std::nullopt));
}

TEST_F(InProgress, LostClaimStopsBothWriters) {
  Session s = active();
  s.projected_at = 5'000;
  put_copy(Json{{"sessionId", "s1"}, {"updatedAt", 5'001}, {"claimDeviceId", "OTHER"}, {"deletedAt", nullptr}});
  const std::string before = row("inProgressSession", "s1").dump();
  // Both calls report success although they write nothing; the unchanged row and the old stamp are
  // what show that they stopped.
  ASSERT_TRUE(project_in_progress_session(db_, s, 9'000).has_value());
  ASSERT_TRUE(withdraw_in_progress_session(db_, s, 9'000).has_value());
  EXPECT_EQ(row("inProgressSession", "s1").dump(), before);
  EXPECT_EQ(s.projected_at, 5'000);

  // With this device's own lane as the claim, the projection goes on.
  put_copy(Json{{"sessionId", "s1"}, {"updatedAt", 5'001}, {"claimDeviceId", "MINE"}, {"deletedAt", nullptr}});
  ASSERT_TRUE(project_in_progress_session(db_, s, 9'000).has_value());
  EXPECT_EQ(s.projected_at, 9'000);
}

TEST_F(InProgress, WithdrawKeepsTheOtherKeysAndAbandonWithdraws) {
  Session s = active();
  put_copy(Json{{"sessionId", "s1"}, {"origin", "web"}, {"extra", 1}, {"updatedAt", 10'500}, {"claimDeviceId", "MINE"},
                {"deletedAt", nullptr}});
  // Equal to the copy's time, so the claim still counts as this device's and the withdrawal may go
  // ahead.
  s.projected_at = 10'500;
  ASSERT_TRUE(save_quiz_session(db_, s, 1).has_value());
  // The copy is at 10500, ahead of the 9000 passed in, so updatedAt and deletedAt both become
  // 11000. Keys this device never wrote itself, such as "extra", survive.
  EXPECT_TRUE(abandon_quiz_session(db_, "s1", 9'000).value());
  EXPECT_EQ(row("inProgressSession", "s1").dump(),
            R"({"sessionId":"s1","origin":"web","extra":1,"updatedAt":11000,"claimDeviceId":"MINE","deletedAt":11000})");
  auto stored = read_quiz_session(db_, "s1").value();
  EXPECT_EQ(stored->status, "abandoned");
  EXPECT_FALSE(stored->moved_away);

  // Abandoning what is not active writes nothing.
  Session done = active();
  done.id = "s3";
  done.status = "finished";
  ASSERT_TRUE(save_quiz_session(db_, done, 1).has_value());
  // SQLite's running count of rows changed on this connection; if it is the same afterwards, none
  // of the three calls inserted, updated or deleted a row. "s1" is among them because it was
  // abandoned above.
  const std::int64_t changes = count("SELECT total_changes()");
  EXPECT_FALSE(abandon_quiz_session(db_, "s3", 9'000).value());
  EXPECT_FALSE(abandon_quiz_session(db_, "s1", 9'000).value());
  EXPECT_FALSE(abandon_quiz_session(db_, "missing", 9'000).value());
  EXPECT_EQ(count("SELECT total_changes()"), changes);
}
