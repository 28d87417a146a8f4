// The answer route's body reader and job over a real account database.
#include "quiz_flow_fixture.h"
#include "study/quiz/quiz_answer.h"

namespace telv::study::testing {
namespace {

using nlohmann::ordered_json;

// Gives the key the reader refused, or an empty string when it accepted the body, so a table row
// with an empty key expects success.
std::string refusal(const ordered_json& body) {
  auto r = read_quiz_answer_request(body);
  return r ? std::string() : r.error();
}

// The key "body" covers faults of the whole: a body that is not an object, or one with an unknown
// key. Numbers must be JSON integers, so 1.0 fails like 1.5. The eleven picks hold four distinct
// values and are still refused, so the limit applies to the list as sent, before repeats are
// dropped. `current` passes at the largest signed 64-bit value, 9223372036854775807, and fails one
// above it.
TEST(QuizAnswerRequest, RefusesTheFirstFailingKey) {
  struct Case {
    ordered_json body;
    std::string key;
  } cases[] = {
      {ordered_json::array(), "body"},
      {{{"id", "s1"}, {"index", 0}, {"extra", 1}}, "body"},
      {{{"index", 0}}, "id"},
      {{{"id", "a b"}, {"index", 0}}, "id"},
      {{{"id", "s1"}, {"index", 1.5}}, "index"},
      {{{"id", "s1"}, {"index", -1}}, "index"},
      {{{"id", "s1"}, {"index", 1.0}}, "index"},
      {{{"id", "s1"}, {"index", 0}, {"picks", {"a", "b", "c", "d", "a", "b", "c", "d", "a", "b", "c"}}}, "picks"},
      {{{"id", "s1"}, {"index", 0}, {"picks", {"a", 1}}}, "picks"},
      {{{"id", "s1"}, {"index", 0}, {"submit", "yes"}}, "submit"},
      {{{"id", "s1"}, {"index", 0}, {"flagged", 1}}, "flagged"},
      {{{"id", "s1"}, {"index", 0}, {"current", -1}}, "current"},
      {{{"id", "s1"}, {"index", 0}, {"current", 9223372036854775808ULL}}, "current"},
      {{{"id", "s1"}, {"index", 0}, {"current", 9223372036854775807LL}}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.body), c.key) << c.body.dump();
}

TEST(QuizAnswerRequest, DropsRepeatedPicksKeepingTheFirstPlace) {
  auto r = read_quiz_answer_request({{"id", "s1"}, {"index", 0}, {"picks", {"b", "a", "b"}}});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r->picks, (std::vector<std::string>{"b", "a"}));
}

// Sends a body through the reader and then the job, on the fixture's database and clock. Bodies
// used with these helpers must pass the reader; its own refusals are tested through refusal()
// above.
class QuizAnswer : public QuizFlowDb {
 protected:
  common::Result<QuizAnswerResult, store::StoreError> answer(const ordered_json& body) {
    auto r = read_quiz_answer_request(body);
    EXPECT_TRUE(r.has_value()) << body.dump();
    return quiz_answer_job(db_, *r, clock_);
  }

  // Gives the key refused by the job, whose checks need the stored session and its questions and
  // so cannot be made by the reader. Another outcome yields "(no refusal)", which then fails the
  // caller's comparison with a readable text.
  std::string bad_field(const ordered_json& body) {
    auto out = answer(body);
    EXPECT_TRUE(out.has_value());
    auto* bad = out ? std::get_if<AnswerBadField>(&*out) : nullptr;
    return bad ? bad->key : "(no refusal)";
  }
};

TEST_F(QuizAnswer, StoresPicksAndSubmitRevealsWithTimeSinceTheStart) {
  save(running("s1", {"q1", "q2"}));
  // No answer has been given before, so the time counts from started_at: 40 * 60 * 1000 =
  // 2,400,000 ms, the value expected in `t` below.
  clock_.advance(40 * 60 * 1000);
  auto out = answer({{"id", "s1"}, {"index", 0}, {"picks", {"q1a", "q1a"}}, {"submit", true}});
  ASSERT_TRUE(out.has_value());
  auto* item = std::get_if<AnswerItem>(&*out);
  ASSERT_TRUE(item && item->item);
  const auto& view = *item->item;
  EXPECT_EQ(view["revealed"], true);
  EXPECT_EQ(view["key"]["correctIds"], ordered_json({"q1a"}));
  EXPECT_EQ(view["key"]["earned"], 1);
  EXPECT_EQ(view["key"]["fullMarks"], true);
  // running() stores the option order b, a, c, and the view must follow that stored order, so q1b
  // comes first.
  EXPECT_EQ(view["options"][0]["id"], "q1b");
  const Session s = load("s1");
  EXPECT_EQ(*s.answers[0].p, std::vector<std::string>{"q1a"});
  EXPECT_TRUE(s.answers[0].r);
  EXPECT_EQ(s.answers[0].t, 2'400'000);

  // The next reveal counts from the previous answer; one stamped in the future is passed over.
  Session later = load("s1");
  // Question 1 gets an answer time ahead of the clock. Counting from it would give a negative
  // time, so the reveal must count from question 0's answer, 5000 ms earlier.
  later.answers[1].a = clock_.now_millis() + 999'999;
  save(later);
  clock_.advance(5000);
  ASSERT_TRUE(answer({{"id", "s1"}, {"index", 1}, {"picks", {"q2b"}}, {"submit", true}}).has_value());
  EXPECT_EQ(load("s1").answers[1].t, 5000);
}

TEST_F(QuizAnswer, RefusesPicksAKindDoesNotAllow) {
  // q2 now asks for exactly two picks. Three are refused even without a submit, while a single
  // pick is refused when it comes with one. q1 keeps its sample type and does not take two.
  exec("UPDATE questions SET question_type = 'select_n', select_count = 2 WHERE id = 'q2'");
  save(running("s1", {"q1", "q2"}));
  EXPECT_EQ(bad_field({{"id", "s1"}, {"index", 0}, {"picks", {"q1a", "q1b"}}}), "picks");
  EXPECT_EQ(bad_field({{"id", "s1"}, {"index", 0}, {"picks", {"q2a"}}}), "picks");  // not among this question's
  EXPECT_EQ(bad_field({{"id", "s1"}, {"index", 1}, {"picks", {"q2a", "q2b", "q2c"}}}), "picks");
  EXPECT_EQ(bad_field({{"id", "s1"}, {"index", 1}, {"picks", {"q2a"}}, {"submit", true}}), "picks");
  EXPECT_EQ(bad_field({{"id", "s1"}, {"index", 0}, {"submit", true}}), "picks");
  // The session has two questions, at index 0 and 1, so 2 is the first index past the end. The
  // reader cannot know this and lets it through.
  EXPECT_EQ(bad_field({{"id", "s1"}, {"index", 2}}), "index");
  EXPECT_FALSE(load("s1").answers[0].p.has_value());
}

TEST_F(QuizAnswer, SubmitUnderRevealAtTheEndChangesNothing) {
  // Under reveal "end" the submit is accepted but gives an AnswerItem without a view, and `r`
  // stays false. It is not refused for its missing picks, as the same body is under reveal "each"
  // in the test before.
  save(running("s1", {"q1"}, "practice", "end"));
  auto out = answer({{"id", "s1"}, {"index", 0}, {"submit", true}});
  ASSERT_TRUE(out.has_value());
  auto* item = std::get_if<AnswerItem>(&*out);
  ASSERT_NE(item, nullptr);
  EXPECT_FALSE(item->item.has_value());
  EXPECT_FALSE(load("s1").answers[0].r);
}

TEST_F(QuizAnswer, ARevealedAnswerIsLocked) {
  exec("UPDATE questions SET question_type = 'sata' WHERE id = 'q1'");
  save(running("s1", {"q1"}));
  ASSERT_TRUE(answer({{"id", "s1"}, {"index", 0}, {"picks", {"q1a", "q1b"}}, {"submit", true}}).has_value());
  // stored_data joins the data with updated_at, so even a save of identical data would show once
  // the clock has moved on by the 1000 ms below. The highest local_seq does the same for the
  // `rows` table.
  const std::string before = stored_data("s1");
  const auto seq = local_seq();
  clock_.advance(1000);

  // The same picks in another order count as the same answer, so the job returns the stored view
  // instead of a refusal. The flag sent along is not applied either, as the unchanged data shows.
  auto same = answer({{"id", "s1"}, {"index", 0}, {"picks", {"q1b", "q1a"}}, {"flagged", true}});
  ASSERT_TRUE(same.has_value());
  auto* item = std::get_if<AnswerItem>(&*same);
  ASSERT_TRUE(item && item->item);
  EXPECT_EQ((*item->item)["picks"], ordered_json({"q1a", "q1b"}));
  EXPECT_EQ(stored_data("s1"), before);
  EXPECT_EQ(local_seq(), seq);

  auto other = answer({{"id", "s1"}, {"index", 0}, {"picks", {"q1a"}}});
  ASSERT_TRUE(other.has_value());
  EXPECT_TRUE(std::holds_alternative<AnswerLocked>(*other));
  EXPECT_EQ(stored_data("s1"), before);
}

TEST_F(QuizAnswer, PastTheDeadlineOnlyFlagsAndMovesApply) {
  Session s = running("s1", {"q1", "q2"}, "mock", "end");
  s.timer_seconds = 60;
  s.deadline_at = s.started_at + 60'000;
  save(s);
  // The deadline lies 60,000 ms after the start, so this is one millisecond past it. Picks and a
  // submit then give AnswerTimeUp, while the flag and the move in the later body still apply.
  clock_.advance(60'001);
  for (const auto& body : {ordered_json{{"id", "s1"}, {"index", 0}, {"picks", {"q1a"}}},
                           ordered_json{{"id", "s1"}, {"index", 0}, {"submit", true}}}) {
    auto out = answer(body);
    ASSERT_TRUE(out.has_value());
    EXPECT_TRUE(std::holds_alternative<AnswerTimeUp>(*out)) << body.dump();
  }
  auto out = answer({{"id", "s1"}, {"index", 1}, {"flagged", true}, {"current", 1}});
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(std::holds_alternative<AnswerItem>(*out));
  const Session after = load("s1");
  EXPECT_EQ(after.flagged, std::vector<std::int64_t>{1});
  EXPECT_EQ(after.current_index, 1);
  EXPECT_FALSE(after.answers[0].p.has_value());
}

TEST_F(QuizAnswer, FlagsStayAscendingAndACurrentOutOfRangeAppliesNothing) {
  save(running("s1", {"q1", "q2", "q3"}));
  // Question 2 is flagged twice, with 0 in between; the stored list must come out sorted and
  // without the repeat, as {0, 2}.
  for (int i : {2, 0, 2}) ASSERT_TRUE(answer({{"id", "s1"}, {"index", i}, {"flagged", true}}).has_value());
  EXPECT_EQ(load("s1").flagged, (std::vector<std::int64_t>{0, 2}));
  const std::string before = stored_data("s1");
  // The flag and the picks are valid for question 1, but `current` 3 is one past the last of three
  // questions. The job must check all of the body before it saves, or the flag would stay behind
  // after the refusal.
  EXPECT_EQ(bad_field({{"id", "s1"}, {"index", 1}, {"flagged", true}, {"picks", {"q2a"}}, {"current", 3}}), "current");
  EXPECT_EQ(stored_data("s1"), before);
}

TEST_F(QuizAnswer, EmptyPicksClearTheAnswer) {
  save(running("s1", {"q1"}));
  // A pick without a submit already sets the answer time `a`. Clearing the picks must take `a`
  // away along with `p`, so that the question reads as unanswered again.
  ASSERT_TRUE(answer({{"id", "s1"}, {"index", 0}, {"picks", {"q1b"}}}).has_value());
  EXPECT_TRUE(load("s1").answers[0].a.has_value());
  ASSERT_TRUE(answer({{"id", "s1"}, {"index", 0}, {"picks", ordered_json::array()}}).has_value());
  const Session s = load("s1");
  EXPECT_FALSE(s.answers[0].p.has_value());
  EXPECT_FALSE(s.answers[0].a.has_value());
}

TEST_F(QuizAnswer, UnknownEndedOrUninstalledSessionsAreNotLocal) {
  Session done = running("s2", {"q1"});
  done.status = "finished";
  save(done);
  Session other = running("s3", {"q1"});
  other.exam_id = "gone";
  save(other);
  // Three different causes give one outcome: no such session, a session no longer active, and one
  // whose exam is not installed. Each is a successful Result holding AnswerNotFound, not a store
  // error.
  for (const char* id : {"nope", "s2", "s3"}) {
    auto out = answer({{"id", id}, {"index", 0}, {"flagged", true}});
    ASSERT_TRUE(out.has_value());
    EXPECT_TRUE(std::holds_alternative<AnswerNotFound>(*out)) << id;
  }
}

TEST_F(QuizAnswer, ASessionClaimedElsewhereIsClosedAsMoved) {
  // The setting says MINE while the claim row below names OTHER, and the claim's updatedAt of 5000
  // is later than the session's projected_at of 1000. The job takes the session as moved to the
  // other device.
  exec("INSERT INTO device_settings(key, value) VALUES ('ledgerLane', 'MINE')");
  Session s = running("s1", {"q1"});
  s.projected_at = 1000;
  save(s);
  ASSERT_TRUE(store::rows_put(db_, "inProgressSession", "s1",
                              {{"id", "s1"}, {"claimDeviceId", "OTHER"}, {"updatedAt", 5000}, {"deletedAt", nullptr}})
                  .has_value());
  auto out = answer({{"id", "s1"}, {"index", 0}, {"picks", {"q1a"}}});
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(std::holds_alternative<AnswerMoved>(*out));
  // The call does more than refuse the picks: it closes the session here, as abandoned with
  // moved_away set. That mark sets it apart from a session the user abandoned.
  const Session after = load("s1");
  EXPECT_EQ(after.status, "abandoned");
  EXPECT_TRUE(after.moved_away);
  EXPECT_FALSE(after.answers[0].p.has_value());
}

}  // namespace
}  // namespace telv::study::testing
