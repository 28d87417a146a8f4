// Starting quizzes: the body reader, the scopes and the start job over a real account database.
#include "quiz_flow_fixture.h"
#include "study/quiz/quiz_start.h"

namespace telv::study::testing {
namespace {

using nlohmann::ordered_json;

// A practice body of topic t1, with `extra` laid over it (null removes nothing: it means absent).
ordered_json body_of(const ordered_json& extra = ordered_json::object()) {
  ordered_json b = {{"mode", "practice"}, {"examId", "e1"}, {"topicId", "t1"}, {"length", 10}};
  for (const auto& [k, v] : extra.items()) b[k] = v;
  return b;
}
// Random and mock bodies are scoped by subject, so this sets subjectId and clears topicId. `extra`
// is laid on last and can override both.
ordered_json random_of(const ordered_json& extra = ordered_json::object()) {
  ordered_json b = body_of({{"mode", "random"}, {"subjectId", "s1"}, {"topicId", nullptr}});
  for (const auto& [k, v] : extra.items()) b[k] = v;
  return b;
}

// Gives the refused key, or an empty string when the reader accepts the body.
std::string start_refusal(const ordered_json& body) {
  auto r = read_quiz_start_request(body);
  return r ? std::string() : r.error();
}

TEST(QuizStartRequest, RefusesTheFirstFailingKey) {
  // 201 distinct ids, so dropping repeats cannot bring the list under the limit.
  ordered_json many = ordered_json::array();
  for (int i = 0; i < 201; ++i) many.push_back("t" + std::to_string(i));
  // Several limits depend on the mode. A length of 250 is refused for random but accepted for a
  // mock, where 251 fails. durationMin belongs to the mock, which takes 5 but not 4 or 361; in
  // practice even 30 is refused. A questionId goes with length 1, and pool "wrong" fits practice
  // but not mistakes. The bookmarks source passes once topicId is null.
  struct Case {
    ordered_json body;
    std::string key;
  } cases[] = {
      {body_of({{"extra", 1}}), "body"},
      {ordered_json::array(), "body"},
      {body_of({{"mode", "guided"}}), "mode"},
      {body_of({{"examId", "e 1"}}), "examId"},
      {body_of({{"length", 0}}), "length"},
      {body_of({{"length", 10.0}}), "length"},
      {body_of({{"length", 201}}), "length"},
      {random_of({{"length", 250}}), "length"},
      {random_of({{"mode", "mock"}, {"length", 250}}), ""},
      {random_of({{"mode", "mock"}, {"length", 251}}), "length"},
      {random_of({{"mode", "mock"}, {"durationMin", 4}}), "durationMin"},
      {random_of({{"mode", "mock"}, {"durationMin", 361}}), "durationMin"},
      {random_of({{"mode", "mock"}, {"durationMin", 5}}), ""},
      {body_of({{"durationMin", 30}}), "durationMin"},
      {body_of({{"source", "bookmarks"}}), "source"},
      {body_of({{"source", "bookmarks"}, {"topicId", nullptr}}), ""},
      {body_of({{"mode", "mistakes"}, {"questionId", "q1"}}), "questionId"},
      {body_of({{"mode", "mistakes"}, {"questionId", "q1"}, {"length", 1}}), ""},
      {random_of({{"subjectId", nullptr}}), "subjectId"},
      {body_of({{"topicId", nullptr}}), "topicId"},
      {body_of({{"mode", "mistakes"}, {"pool", "wrong"}}), "pool"},
      {body_of({{"pool", "wrong"}}), ""},
      {body_of({{"mode", "mistakes"}, {"topicIds", many}}), "topicIds"},
      {body_of({{"mode", "mistakes"}, {"fromSession", "x"}, {"subjectId", "s1"}}), "fromSession"},
      {body_of({{"mode", "mistakes"}, {"fromSession", std::string(161, 'a')}}), "fromSession"},
      {body_of({{"mode", "mistakes"}, {"fromSession", ""}}), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(start_refusal(c.body), c.key) << c.body.dump();
}

TEST(QuizStartRequest, NormalisesByMode) {
  // The mock overrides its body: reveal "each" becomes "end". Without a durationMin it gets an
  // hour, 3600 seconds, and the repeated t1 is kept once.
  auto mock = read_quiz_start_request(random_of({{"mode", "mock"}, {"reveal", "each"}, {"topicIds", {"t1", "t1"}}}));
  ASSERT_TRUE(mock.has_value());
  EXPECT_EQ(mock->reveal, "end");
  EXPECT_EQ(mock->timer_seconds, 3600);
  EXPECT_EQ(mock->topic_ids, std::vector<std::string>{"t1"});
  // Practice is scoped by its topicId; a topicIds list is accepted without a refusal but dropped
  // from the request.
  auto practice = read_quiz_start_request(body_of({{"topicIds", {"t2"}}}));
  ASSERT_TRUE(practice.has_value());
  EXPECT_TRUE(practice->topic_ids.empty());
  EXPECT_FALSE(practice->timer_seconds.has_value());
}

TEST(QuizStartRequest, SessionScopeIsTheDigestsFirstFortyDigits) {
  // "abc" has a well-known SHA-256 digest, and its first 40 hex digits follow the "r:" prefix. The
  // id is stored as the session's scope, which a later start is matched against, so changing its
  // form would cut the link to sessions already saved.
  EXPECT_EQ(session_scope_id("abc"), "r:ba7816bf8f01cfea414140de5dae2223b00361a3");
}

class QuizStart : public QuizFlowDb {
 protected:
  // gtest builds a new fixture for each test, so each one begins from seed 7 whatever ran before
  // it. Several starts inside one test share this generator.
  common::SeededRandom random_{7};

  // Reads the body and runs the start job. A store error is recorded as a failure and then
  // replaced by StartNotFound, so callers have an outcome to inspect.
  StartOutcome start(const ordered_json& body) {
    auto r = read_quiz_start_request(body);
    EXPECT_TRUE(r.has_value()) << body.dump();
    auto out = quiz_start_job(db_, *r, clock_, random_);
    EXPECT_TRUE(out.has_value());
    return out ? *out : StartOutcome{StartNotFound{}};
  }

  std::string created(const ordered_json& body) {
    auto out = start(body);
    auto* c = std::get_if<StartCreated>(&out);
    EXPECT_NE(c, nullptr) << body.dump();
    return c ? c->id : std::string();
  }

  std::int64_t sessions() { return count("SELECT COUNT(*) FROM quiz_sessions"); }
};

TEST_F(QuizStart, APracticeTopicRepeatsItsQuestionsUpToTheLength) {
  const Session s = load(created(body_of()));
  // Topic t1 has fewer than ten questions, so the places are filled by repeating them. q4 must not
  // appear, since it belongs to topic t2.
  ASSERT_EQ(s.question_ids.size(), 10u);
  for (std::size_t i = 0; i < 10; ++i) {
    EXPECT_NE(s.question_ids[i], "q4");
    // The option order of a place is drawn at random, so the copy is sorted and the check covers
    // which options are there and not their order.
    std::vector<std::string> order = s.option_order[i];
    std::sort(order.begin(), order.end());
    const auto& q = s.question_ids[i];
    EXPECT_EQ(order, (std::vector<std::string>{q + "a", q + "b", q + "c"}));
  }
  EXPECT_EQ(s.scope_id, "t1");
  EXPECT_EQ(s.subject_id, "s1");
  EXPECT_EQ(s.content_version, 3);
  EXPECT_EQ(s.answers.size(), 10u);
  EXPECT_FALSE(s.deadline_at.has_value());
  EXPECT_EQ(s.config.pool, "all");
}

TEST_F(QuizStart, QuestionsWithoutTwoToTenActiveOptionsAreNeverDrawn) {
  // This leaves q2 with one active option, below the minimum of two. The loop then adds eight
  // options to the three of q3, giving 11, one above the maximum of ten. Within the topic just q1
  // can still be asked.
  exec("UPDATE question_options SET is_active = 0 WHERE id IN ('q2b', 'q2c')");
  for (int i = 0; i < 8; ++i) {
    exec("INSERT INTO question_options(id, question_id, option_text, is_correct, display_order) VALUES ('q3x" +
         std::to_string(i) + "', 'q3', 'X', 0, " + std::to_string(10 + i) + ")");
  }
  // The pool is drawn before the option check, so the dropped draws shorten the session.
  const Session s = load(created(body_of()));
  EXPECT_FALSE(s.question_ids.empty());
  // How many draws were dropped depends on the random order, so the expected list takes its size
  // from the session instead of assuming ten.
  EXPECT_EQ(s.question_ids, std::vector<std::string>(s.question_ids.size(), "q1"));
}

TEST_F(QuizStart, ASecondStartPointsAtTheFirstUnlessItReplacesIt) {
  const std::string first = created(body_of());
  // A different length does not make it a different quiz: the start still finds the first session
  // and adds no row.
  auto again = start(body_of({{"length", 3}}));
  auto* existing = std::get_if<StartExisting>(&again);
  ASSERT_NE(existing, nullptr);
  EXPECT_EQ(existing->id, first);
  EXPECT_EQ(sessions(), 1);

  // With `replace` the first session is not deleted; it stays readable as abandoned next to the
  // new active one.
  const std::string second = created(body_of({{"replace", true}}));
  EXPECT_NE(second, first);
  EXPECT_EQ(load(first).status, "abandoned");
  EXPECT_EQ(load(second).status, "active");
}

TEST_F(QuizStart, AMockRunsAnHourAndRevealsAtTheEnd) {
  // 250 questions are asked for and the session gets 4: a mock does not repeat questions to reach
  // its length, as a practice topic does. The deadline is the timer in milliseconds after the
  // start, 3600 * 1000 = 3,600,000.
  const Session s = load(created(random_of({{"mode", "mock"}, {"length", 250}})));
  EXPECT_EQ(s.timer_seconds, 3600);
  EXPECT_EQ(s.deadline_at, clock_.now_millis() + 3'600'000);
  EXPECT_EQ(s.reveal, "end");
  EXPECT_EQ(s.question_ids.size(), 4u);
  EXPECT_EQ(s.scope_id, "s1");
}

TEST_F(QuizStart, MistakesOfOneFinishedSessionShareItsScope) {
  // q1 was wrong, q2 right and q3 left unanswered. An unanswered question counts as a mistake as
  // well, so the drill draws q1 and q3.
  write_history(db_, "h1", {{"mode", "practice"}, {"topicId", "t1"}},
                {{"q1", false}, {"q2", true}, {"q3", nullptr}});
  const ordered_json body = body_of({{"mode", "mistakes"}, {"topicId", nullptr}, {"fromSession", "h1"}});
  const Session s = load(created(body));
  EXPECT_EQ(s.scope_id, session_scope_id("h1"));
  // The body has a null topicId, so t1 comes from the history of h1.
  EXPECT_EQ(s.topic_id, "t1");
  EXPECT_FALSE(s.subject_id.has_value());
  std::vector<std::string> ids = s.question_ids;
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"q1", "q3"}));
  EXPECT_EQ(s.config.source, "session");
  // The scope id is derived from "h1" alone, so the same body leads to the same scope and finds
  // the running session.
  auto again = start(body);
  auto* existing = std::get_if<StartExisting>(&again);
  ASSERT_NE(existing, nullptr);
  EXPECT_EQ(existing->id, s.id);
}

TEST_F(QuizStart, NotFoundAndEmptyPoolWriteNothing) {
  // q1 was answered wrong, but in a guided session, and that mistake is not drawn on: neither by
  // the drill over g1, nor by the practice pool "wrong", nor by the single-question drill on q1.
  write_history(db_, "g1", {{"mode", "guided"}, {"guidedPhase", "pre"}}, {{"q1", false}});
  // An unknown session, exam, topic or subject is not found. When the scope exists but leaves
  // nothing to ask, as with a topicIds filter that matches no topic, the outcome is an empty pool.
  struct Case {
    ordered_json body;
    bool empty_pool;
  } cases[] = {
      {body_of({{"mode", "mistakes"}, {"topicId", nullptr}, {"fromSession", "g1"}}), true},
      {body_of({{"mode", "mistakes"}, {"topicId", nullptr}, {"fromSession", "nope"}}), false},
      {body_of({{"examId", "other"}}), false},
      {body_of({{"topicId", "t9"}}), false},
      {random_of({{"subjectId", "s9"}}), false},
      {random_of({{"topicIds", {"t9"}}}), true},
      {body_of({{"pool", "wrong"}}), true},
      {body_of({{"mode", "mistakes"}, {"topicId", nullptr}, {"questionId", "q1"}, {"length", 1}}), false},
  };
  for (const auto& c : cases) {
    const auto out = start(c.body);
    EXPECT_EQ(std::holds_alternative<StartEmptyPool>(out), c.empty_pool) << c.body.dump();
    // Checked as well as the empty pool, because a session that was created or already existed
    // would pass the first check in the rows where empty_pool is false.
    EXPECT_EQ(std::holds_alternative<StartNotFound>(out), !c.empty_pool) << c.body.dump();
  }
  EXPECT_EQ(sessions(), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM rows WHERE kind = 'inProgressSession'"), 0);
}

TEST_F(QuizStart, ARandomDrillStartsWithTheQuestionsItShowedLeast) {
  // q1, q2 and q4 have each been shown once in a random session and q3 not at all. With a length
  // of 1 the draw has a single least-shown candidate, so q3 is expected whatever the seed.
  write_history(db_, "r1", {{"mode", "random"}}, {{"q1", true}, {"q2", true}, {"q4", false}});
  const Session s = load(created(random_of({{"length", 1}})));
  EXPECT_EQ(s.question_ids, std::vector<std::string>{"q3"});
  EXPECT_EQ(s.config.topic_ids, std::vector<std::string>{});
}

}  // namespace
}  // namespace telv::study::testing
