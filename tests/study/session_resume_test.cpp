// Resuming on this device a quiz that another device offered, with two real account databases.
#include "study/quiz/session_resume.h"

#include "common/saturating.h"
#include "common/clock.h"
#include "study/quiz/in_progress.h"
#include "study/quiz/quiz_answer.h"
#include "study/quiz/quiz_screen.h"
#include "study/quiz/session_record.h"

#include "flashcards_fixture.h"
#include "two_devices_fixture.h"

using namespace telv;
using namespace telv::study;
using namespace telv::study::testing;

namespace {

// Sits 250 ms past a whole second, so stamps derived from it, such as kNow - 10'500 ending in 750
// ms, differ from their value rounded down to the second.
constexpr std::int64_t kNow = 1'709'640'000'250;
constexpr const char* kLaneA = "aaaaaaaa-0000-4000-8000-00000000000a";
constexpr const char* kLaneB = "bbbbbbbb-0000-4000-8000-00000000000b";

// A copy as another client writes it, with `payload` merged over a plain practice payload.
Json copy_doc(const std::string& id, const std::string& mode, const std::string& scope, Json payload,
              std::int64_t updated_at = kNow - 60'000, const std::string& lane = kLaneA) {
  // The defaults come first, then update() replaces whole top-level keys. A caller that passes
  // only questions keeps the timer off, instant feedback on and an empty answer list.
  Json p = {{"v", 1}, {"startedAt", kNow - 600'000}, {"currentIndex", 0}, {"timerMode", "off"},
            {"instantFeedback", true}, {"title", "From A"}, {"questions", Json::array()}, {"answers", Json::array()}};
  p.update(payload);
  // progressTotal is counted from the merged payload, so the update above has to run first; with
  // questions({1, 2}) it becomes 2. The payload travels as a string, which lets a test damage it
  // separately from the fields beside it.
  return {{"sessionId", id},       {"mode", mode},         {"scopeId", scope},
          {"examId", "e1"},        {"payloadJson", p.dump()}, {"progressCurrent", 0},
          {"progressTotal", p["questions"].size()}, {"claimDeviceId", lane}, {"origin", "desktop"},
          {"updatedAt", updated_at}, {"deletedAt", nullptr}};
}

Json questions(std::initializer_list<int> ns) {
  Json out = Json::array();
  for (int n : ns) out.push_back({{"id", question_uuid(n)}, {"options", options_of(n)}});
  return out;
}

// Fixed draws that still differ from call to call, so each new session gets its own id.
class ResumeCountingRandom final : public common::RandomSource {
 public:
  // Byte n of the stream is n * 37 modulo 256: 37, 74, 111 and so on, with the seventh wrapping to
  // 3. The counter runs on between calls; restarting it in each call would give two sessions of
  // one test the same id.
  void fill(std::span<std::uint8_t> out) override {
    for (auto& b : out) b = static_cast<std::uint8_t>(next_++ * 37);
  }

 private:
  std::uint64_t next_ = 1;
};

// Holds two account databases and one random source. The helpers work on b.db, the receiving side;
// a test that needs the offering side uses a.db directly. gtest builds a new fixture for each
// test, so the random sequence starts over and no session carries across.
class QuizResume : public ::testing::Test {
 protected:
  Device a{kLaneA};
  Device b{kLaneB};
  ResumeCountingRandom random;

  // Puts the copy straight into the receiving database, with no second device involved. A failed
  // ASSERT leaves just this helper, and the calling test continues.
  void offer(const std::string& id, const Json& doc) {
    ASSERT_TRUE(store::rows_put_merged(b.db, "inProgressSession", id, doc).has_value());
  }
  // A job error is recorded as a test failure and then turned into ResumeNotFound, so callers can
  // inspect the outcome without checking for the error themselves.
  ResumeOutcome resume(const std::string& id, bool replace = false, std::int64_t now = kNow) {
    auto r = quiz_resume_job(b.db, id, replace, now, random);
    EXPECT_TRUE(r.has_value());
    return r ? *r : ResumeOutcome{ResumeNotFound{}};
  }
  // Two layers are unwrapped: the read can fail, and a read that worked can find no session.
  // Either one fails the test and yields a default Session, so the caller's field checks still
  // run.
  Session local(const std::string& id) {
    auto s = read_quiz_session(b.db, id);
    EXPECT_TRUE(s.has_value() && s->has_value()) << id;
    return s && *s ? **s : Session{};
  }
  // With any other outcome the failure message shows the variant's index and the result is an
  // empty string, which callers can test before looking the session up.
  std::string resumed_id(const ResumeOutcome& o) {
    const auto* r = std::get_if<Resumed>(&o);
    EXPECT_NE(r, nullptr) << o.index();
    return r ? r->id : std::string();
  }
  // Counts sessions of every status, so an abandoned one still adds to the number.
  std::int64_t sessions_on_b() { return b.count("SELECT count(*) FROM quiz_sessions"); }
};

TEST_F(QuizResume, AnotherDeviceTakesTheQuizOver) {
  // A's practice quiz of topic A1, offered the way A's answers offer it.
  Session s = session_of("sa", "practice", kTopicA1, "active");
  s.topic_id = kTopicA1;
  s.subject_id = kSubjectA;
  s.content_version = 3;
  s.question_ids = {question_uuid(1), question_uuid(2)};
  s.option_order = {options_of(1), options_of(2)};
  s.answers = {AnswerState{std::vector<std::string>{question_uuid(1) + "-b"}, true, kNow - 30'000, 4'000}, AnswerState{}};
  s.started_at = kNow - 120'000;
  s.current_index = 1;
  ASSERT_TRUE(project_in_progress_session(a.db, s, kNow - 10'500).has_value());
  ASSERT_TRUE(save_quiz_session(a.db, s, kNow - 10'500).has_value());
  // The offered stamp is read back from the stored copy, since the claim's stamp is checked
  // against what the other device really published.
  const std::int64_t d = a.copy("sa")["updatedAt"].get<std::int64_t>();
  sync_copy(a, b, "sa");

  const std::string id = resumed_id(resume("sa"));
  ASSERT_FALSE(id.empty());
  // The import gets an id of its own; portable_id below keeps the link to the offered quiz, which
  // is how a later resume of "sa" can find it.
  EXPECT_NE(id, "sa");
  const Session here = local(id);
  EXPECT_EQ(here.portable_id, "sa");
  EXPECT_EQ(here.scope_id, kTopicA1);
  EXPECT_EQ(here.subject_id, kSubjectA);
  EXPECT_EQ(here.question_ids, s.question_ids);
  EXPECT_EQ(here.option_order, s.option_order);  // a permutation of the active options is kept
  ASSERT_EQ(here.answers.size(), 2u);
  EXPECT_EQ(here.answers[0].p, std::vector<std::string>{question_uuid(1) + "-b"});
  EXPECT_FALSE(here.answers[0].r);  // never revealed on arrival
  EXPECT_EQ(here.answers[0].t, 4'000);
  EXPECT_EQ(here.answers[0].a, kNow - 30'000);
  EXPECT_EQ(here.current_index, 1);
  EXPECT_EQ(here.started_at, kNow - 120'000);
  EXPECT_EQ(here.reveal, "each");
  EXPECT_FALSE(here.deadline_at.has_value());

  const Json claimed = b.copy("sa");
  EXPECT_EQ(claimed["claimDeviceId"], kLaneB);
  // The claim must fall in a later whole second than the offer. For d = 1'709'639'989'750 the
  // bound is 1'709'639'990'000, so the two stamps stay apart even when compared in whole seconds.
  EXPECT_GE(claimed["updatedAt"].get<std::int64_t>(), common::floor_div(d, 1000) * 1000 + 1000);
  // The session remembers the stamp of its own claim. If the two differed, that claim could pass
  // for news from another device at the next resume.
  EXPECT_EQ(here.projected_at, claimed["updatedAt"].get<std::int64_t>());

  // Back on A the claim shows that the quiz moved away.
  sync_copy(b, a, "sa");
  auto lane_a = store::device_setting_get(a.db, "ledgerLane");
  ASSERT_TRUE(lane_a.has_value());
  EXPECT_TRUE(in_progress_claim_lost(s.projected_at, a.copy("sa"), *lane_a));
  // A's next answer is refused as moved and closes A's session; its screen then says moved too.
  common::FixedClock clock_a(kNow + 1'000);
  QuizAnswerRequest next;
  next.id = "sa";
  next.index = 1;
  next.picks = std::vector<std::string>{question_uuid(2) + "-a"};
  auto answered = quiz_answer_job(a.db, next, clock_a);
  ASSERT_TRUE(answered.has_value());
  EXPECT_TRUE(std::holds_alternative<AnswerMoved>(*answered));
  auto on_a = read_quiz_session(a.db, "sa");
  ASSERT_TRUE(on_a.has_value() && on_a->has_value());
  EXPECT_EQ((*on_a)->status, "abandoned");
  EXPECT_TRUE((*on_a)->moved_away);
  EXPECT_EQ(a.copy("sa")["claimDeviceId"], kLaneB);  // A leaves B's claim alone
  auto screen_a = quiz_screen_job(a.db, "sa", clock_a);
  ASSERT_TRUE(screen_a.has_value());
  ASSERT_TRUE(screen_a->has_value());
  EXPECT_EQ((**screen_a).dump(), R"({"moved":true})");

  // Resuming again here, with nothing newer from A, finds the same session and writes nothing.
  const auto seq = b.count("SELECT max(local_seq) FROM rows");
  // The highest local_seq in rows reveals a write, and the clock is five seconds further on, so a
  // renewed claim would not go unnoticed. The session count rules out a second import.
  EXPECT_EQ(resumed_id(resume("sa", false, kNow + 5'000)), id);
  EXPECT_EQ(b.count("SELECT max(local_seq) FROM rows"), seq);
  EXPECT_EQ(sessions_on_b(), 1);
}

// Each refused copy differs from a resumable one in one respect, such as its id, mode, exam or
// payload. All are tried with replace set, the case in which a refusal that came too late would
// already have closed the local quiz.
TEST_F(QuizResume, RefusalsWriteNothing) {
  offer("space id", copy_doc("space id", "practice", kTopicA1, {{"questions", questions({1})}}));
  offer("guided", copy_doc("guided", "guided", kTopicA1, {{"questions", questions({1})}}));
  offer("other-exam", copy_doc("other-exam", "practice", kTopicA1, {{"questions", questions({1})}}));
  auto other = copy_doc("other-exam", "practice", kTopicA1, {{"questions", questions({1})}});
  other["examId"] = "e2";
  // Offers the same id again, now under exam "e2", so the version the resume sees belongs to
  // another exam.
  offer("other-exam", other);
  auto gone = copy_doc("gone", "practice", kTopicA1, {{"questions", questions({1})}});
  gone["deletedAt"] = kNow;
  offer("gone", gone);
  offer("bad-payload", copy_doc("bad-payload", "practice", kTopicA1, {{"questions", {{{"id", "not-a-uuid"}}}}}));
  offer("v2", copy_doc("v2", "practice", kTopicA1, {{"v", 2}, {"questions", questions({1})}}));
  offer("wrong-topic", copy_doc("wrong-topic", "practice", kSubjectA, {{"questions", questions({1})}}));
  offer("inactive", copy_doc("inactive", "random", kSubjectA, {{"questions", questions({1, 2})}}));
  // Question 1 is in nearly all the copies above, so they lose their active question too. That
  // they still give outcome 2 and not 3 shows that the checks on id, mode, exam, payload and scope
  // take precedence.
  ASSERT_TRUE(b.db.exec("UPDATE questions SET is_active = 0 WHERE id IN ('" + question_uuid(1) + "', '" +
                        question_uuid(2) + "')")
                  .has_value());
  // These ids are well-formed but match no installed question. Outcome 4 instead of 3 therefore
  // shows that the 251 offered questions are counted before unknown ones are dropped.
  Json big = Json::array();
  for (int i = 0; i < 251; ++i) big.push_back({{"id", fmt::format("9f000000-0000-4000-8000-{:012}", i)}});
  offer("mock-251", copy_doc("mock-251", "mock", kSubjectA, {{"questions", big}}));

  struct Case {
    std::string id;
    std::size_t outcome;  // index in ResumeOutcome
  };
  const Case cases[] = {
      {"space id", 2},  {std::string(161, 'x'), 2}, {"missing", 2},    {"guided", 2},   {"other-exam", 2},
      {"gone", 2},      {"bad-payload", 2},          {"v2", 2},        {"wrong-topic", 2},
      {"inactive", 3},  {"mock-251", 4},
  };
  // A local quiz of the same scope as "inactive" stays as it is.
  Session mine = session_of("mine", "random", kSubjectA, "active");
  mine.subject_id = kSubjectA;
  mine.question_ids = {question_uuid(3)};
  ASSERT_TRUE(save_quiz_session(b.db, mine, kNow - 1).has_value());
  const auto seq = b.count("SELECT max(local_seq) FROM rows");
  for (const auto& c : cases) EXPECT_EQ(resume(c.id, true).index(), c.outcome) << c.id;
  EXPECT_EQ(b.count("SELECT max(local_seq) FROM rows"), seq);
  // The one session is "mine", saved above; no refused copy left an import behind.
  EXPECT_EQ(sessions_on_b(), 1);
  EXPECT_EQ(local("mine").status, "active");
}

// Three installed questions and 247 unknown ones make exactly 250, which is accepted where 251 was
// not. The unknown ones are then dropped and the position is mapped to the kept list.
TEST_F(QuizResume, MockOfTwoHundredFiftyPassesWithItsTimer) {
  Json qs = questions({1, 2, 3});
  for (int i = 3; i < 250; ++i) qs.push_back({{"id", fmt::format("9f000000-0000-4000-8000-{:012}", i)}});
  offer("mock", copy_doc("mock", "mock", kSubjectA,
                         {{"questions", qs}, {"timerMode", "total"}, {"timerSeconds", 30}, {"remainingSeconds", 45},
                          {"instantFeedback", true}, {"currentIndex", 200}}));
  const Session s = local(resumed_id(resume("mock")));
  EXPECT_EQ(s.question_ids.size(), 3u);
  // The offered 30 seconds are raised to 60, and the stored portable settings carry the raised
  // value too.
  EXPECT_EQ(s.timer_seconds, 60);
  // The deadline comes from the remaining 45 seconds, not from the timer's full length, so moving
  // to another device grants no extra time.
  EXPECT_EQ(s.deadline_at, kNow + 45'000);
  // A mock reveals at the end even though the copy asks for instant feedback.
  EXPECT_EQ(s.reveal, "end");
  EXPECT_EQ(s.current_index, 2);  // all three kept questions came before position 200
  EXPECT_EQ(s.scope_id, kSubjectA);
  EXPECT_EQ((*s.portable)["timerMode"], "total");
  EXPECT_EQ((*s.portable)["timerSeconds"], 60);
}

// Feeds one damaged or extreme answer per question and checks what survives. A bad part costs as
// little as possible: unknown picks and flags are dropped one by one, and numbers are pulled into
// range instead of failing the import.
TEST_F(QuizResume, AnswersAreImportedByTheQuestionsRules) {
  const std::string q1 = question_uuid(1), q2 = question_uuid(2), q3 = question_uuid(3), q7 = question_uuid(7);
  Json answers = Json::array({
      {{"picks", {q1 + "-a", q1 + "-b", q1 + "-c"}}, {"answeredAt", kNow - 1000}},  // three picks on a single
      {{"picks", {"stranger", q2 + "-c"}}, {"timeTakenMs", 9e12}, {"answeredAt", 1}, {"struck", {q2 + "-a"}}},
      {{"picks", Json::array()}, {"annotations", std::string(50'000, 'n')}},
      {{"picks", {q7 + "-a"}}, {"scratch", std::string(15'000, 's')}, {"struck", {q7 + "-d"}}},
  });
  Json qs = questions({1, 2, 3, 7});
  qs[0]["options"] = {q1 + "-a", q1 + "-a", q1 + "-b", q1 + "-c"};  // a repeat: shuffled anew
  offer("prac", copy_doc("prac", "random", kSubjectA,
                         {{"questions", qs}, {"answers", answers}, {"flagged", {q3, "nope"}}, {"currentIndex", 3},
                          {"startedAt", kNow - 50'000}, {"instantFeedback", false}}));
  const Session s = local(resumed_id(resume("prac")));
  ASSERT_EQ(s.question_ids, (std::vector<std::string>{q1, q2, q3, q7}));
  // Three picks on a single-choice question void the answer as a whole; it is not cut down to the
  // first pick.
  EXPECT_FALSE(s.answers[0].p.has_value());
  EXPECT_EQ(s.answers[1].p, std::vector<std::string>{q2 + "-c"});
  // 9e12 ms is capped at the largest signed 32-bit value.
  EXPECT_EQ(s.answers[1].t, 2'147'483'647);
  EXPECT_EQ(s.answers[1].a, kNow - 50'000);  // clamped up to the start
  EXPECT_FALSE(s.answers[2].p.has_value());
  // This answer came without answeredAt, so it takes the time of the resume.
  EXPECT_EQ(s.answers[3].a, kNow);
  // Flags arrive as question ids and are stored as positions in the kept list: q3 is at 2, and
  // "nope" matches nothing.
  EXPECT_EQ(s.flagged, std::vector<std::int64_t>{2});
  EXPECT_EQ(s.current_index, 3);
  EXPECT_EQ(s.reveal, "end");
  // The shuffled order is not fixed here, so the check sorts it and compares the set. It also
  // shows that option d, absent from the offered list, is back and the repeated a is gone.
  std::vector<std::string> sorted = s.option_order[0];
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, options_of(1));
  const Json& items = (*s.portable)["items"];
  // The first answer has no struck options or notes, so its place holds null; the array still
  // lines up with the questions.
  EXPECT_EQ(items[0], nullptr);
  EXPECT_EQ(items[1].dump(), R"({"struck":[")" + q2 + R"(-a"],"annotations":null,"scratch":null})");
  // The 50,000 characters fit and are kept. The next item's 15,000 are fewer, yet they go, because
  // the budget is shared by the session and brings the sum to 65,000.
  EXPECT_EQ(items[2]["annotations"].get<std::string>().size(), 50'000u);
  // Twice 65,000 bytes of notes would pass the budget: the struck options stay, the texts go.
  EXPECT_EQ(items[3].dump(), R"({"struck":[")" + q7 + R"(-d"],"annotations":null,"scratch":null})");
}

// Follows one scope through three resumes: blocked by a local quiz, replacing it on request, then
// overtaken by a newer copy of the quiz just imported.
TEST_F(QuizResume, TheSessionInTheWay) {
  offer("copy", copy_doc("copy", "practice", kTopicA1, {{"questions", questions({1, 2})}}));
  Session mine = session_of("mine", "practice", kTopicA1, "active");
  mine.topic_id = kTopicA1;
  mine.subject_id = kSubjectA;
  mine.question_ids = {question_uuid(3)};
  // Publishing "mine" first gives it a shared copy, which the replacement below must mark as
  // deleted.
  ASSERT_TRUE(project_in_progress_session(b.db, mine, kNow - 5'000).has_value());
  ASSERT_TRUE(save_quiz_session(b.db, mine, kNow - 5'000).has_value());
  const auto in_the_way = resume("copy");
  ASSERT_TRUE(std::holds_alternative<ResumeInTheWay>(in_the_way));
  EXPECT_EQ(std::get<ResumeInTheWay>(in_the_way).id, "mine");
  EXPECT_EQ(local("mine").status, "active");
  const std::string id = resumed_id(resume("copy", true));
  EXPECT_EQ(local("mine").status, "abandoned");
  EXPECT_FALSE(b.copy("mine")["deletedAt"].is_null());  // withdrawn from the other devices
  EXPECT_EQ(local(id).status, "active");

  // A newer copy from the other device replaces the stale import of the same quiz.
  offer("copy", copy_doc("copy", "practice", kTopicA1, {{"questions", questions({4})}}, kNow + 60'000));
  // Replace is false, yet this goes through: the session in the way is an import of the same quiz
  // and its copy is now newer. The clock is set a second past the copy's stamp.
  const std::string again = resumed_id(resume("copy", false, kNow + 61'000));
  EXPECT_NE(again, id);
  EXPECT_EQ(local(id).status, "abandoned");
  EXPECT_EQ(local(again).question_ids, std::vector<std::string>{question_uuid(4)});
}

// Twelve valid copies, one second apart, meet a list of at most ten, newest first: c11 down to
// c02, with c00 and c01 cut off.
TEST_F(QuizResume, ListsOtherDevicesCopies) {
  for (int i = 0; i < 12; ++i) {
    offer(fmt::format("c{:02}", i), copy_doc(fmt::format("c{:02}", i), "random", kSubjectA,
                                             {{"questions", questions({1, 2})}}, kNow - 100'000 + i * 1000));
  }
  // This copy and the two after it are stamped later than all twelve, so any that slipped through
  // would appear at the top of the list and upset the first check.
  offer("own", copy_doc("own", "random", kSubjectA, {{"questions", questions({1})}}, kNow, kLaneB));
  auto gone = copy_doc("gone", "random", kSubjectA, {{"questions", questions({1})}}, kNow);
  gone["deletedAt"] = kNow;
  offer("gone", gone);
  auto odd = copy_doc("odd", "practice", kTopicA1, {{"questions", questions({1})}}, kNow + 1);
  odd["payloadJson"] = "{not json";
  odd["sessionId"] = 17;
  offer("odd", odd);
  auto listed = list_portable_sessions(b.db, "e1");
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 10u);
  EXPECT_EQ((*listed)[0].dump(), R"({"sessionId":"c11","mode":"random","subjectId":")" + std::string(kSubjectA) +
                                     R"(","topicId":null,"title":"From A","answered":0,"total":2,"updatedAt":)" +
                                     std::to_string(kNow - 89'000) + "}");
  EXPECT_EQ((*listed)[9]["sessionId"], "c02");
}

}  // namespace
