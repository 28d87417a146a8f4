/*
 * Pins the stored JSON form of a quiz session: which keys are written, in what order, and what the
 * parser refuses. One literal text serves as the reference; most refusal cases are made from it by
 * replacing a single piece, so each differs in one respect. The database tests then check what
 * saving changes in a row and how a bad row is reported. The order of keys matters throughout,
 * because results are compared as text.
 */
#include "study/quiz/session_record.h"

#include "study_fixture.h"

using namespace telv::study;
using telv::study::testing::StudyDb;

namespace {

Session minimal() {
  Session s = telv::study::testing::session_of("s1", "practice", "t1", "active");
  s.content_version = 3;
  // Questions, option orders and answers run in parallel by index, so a session with one question
  // needs one entry in each.
  s.question_ids = {"q1"};
  s.option_order = {{"o1", "o2"}};
  s.answers = {AnswerState{}};
  s.started_at = 1000;
  return s;
}

// Most unset fields are written as null, but portableId, portable and projectedAt are left out
// entirely, as are unset keys inside config.
constexpr const char* kMinimalJson =
    R"({"id":"s1","examId":"e1","mode":"practice","scopeId":"t1","subjectId":null,"topicId":null,"reveal":"each",)"
    R"("timerSeconds":null,"config":{},"contentVersion":3,"questionIds":["q1"],"optionOrder":[["o1","o2"]],)"
    R"("answers":[{"p":null,"r":false,"a":null,"t":null}],"flagged":[],"currentIndex":0,"status":"active",)"
    R"("startedAt":1000,"deadlineAt":null,"finishedAt":null,"localDate":null,"ledgerEpoch":null,"score":null,)"
    R"("syncedAt":null,"movedAway":false})";

// Changes the first match only. EXPECT is used because ASSERT can't return from a function with a
// result; if the piece is missing, replace() then throws std::out_of_range, so a case can't run on
// unchanged text by mistake.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

}  // namespace

TEST(QuizSessionRecord, MinimalSessionWritesTheGoldenText) {
  EXPECT_EQ(session_json(minimal()).value(), kMinimalJson);
  // And reads back to the same text.
  auto back = parse_session_json(kMinimalJson);
  // The parser's error is its message text, which makes a failure here readable.
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(session_json(*back).value(), kMinimalJson);
}

TEST(QuizSessionRecord, FullSessionRoundTripsInKeyOrder) {
  Session s = minimal();
  s.subject_id = "sub";
  s.timer_seconds = 60;
  s.config.topic_ids = std::vector<std::string>{"t1"};
  s.config.source = "bookmarks";
  s.answers = {AnswerState{std::vector<std::string>{"o2"}, true, 5, 7}};
  s.flagged = {0};
  s.deadline_at = 61000;
  s.score = StoredScore{1, 1, 1, 1, 1, 9, 70, {StoredItem{1, 1, true}}};
  s.portable_id = "p1";
  // "z" before "a" is deliberate: a type that sorts its keys would swap them and break the
  // comparison below.
  s.portable = nlohmann::ordered_json::parse(R"({"z":1,"a":[2]})");
  s.projected_at = 4;
  const std::string text = session_json(s).value();
  EXPECT_NE(text.find(R"("config":{"topicIds":["t1"],"source":"bookmarks"})"), std::string::npos) << text;
  // The optional keys have a fixed place, after syncedAt and before movedAway.
  EXPECT_NE(text.find(R"("score":{"correct":1,"total":1,"earned":1,"possible":1,"answered":1,"durationMs":9,)"
                      R"("passingPercent":70,"items":[{"e":1,"p":1,"f":true}]},"syncedAt":null,"portableId":"p1",)"
                      R"("portable":{"z":1,"a":[2]},"projectedAt":4,"movedAway":false})"),
            std::string::npos)
      << text;
  // Comparing text instead of fields also catches a key that is parsed but not written again.
  EXPECT_EQ(session_json(parse_session_json(text).value()).value(), text);
}

TEST(QuizSessionRecord, StrictReadRefusesWhatALenientReaderWouldTake) {
  struct Case {
    std::string text;
    const char* message_part;  // what the parser's message must name
  };
  const std::string base = kMinimalJson;
  // Covered are a repeated key at the top and inside an answer, missing required keys, a whole
  // number written as 12.0, a number given as a string, 9223372036854775808, which is one above
  // the largest signed 64-bit value, text after the object, and an array in place of the object.
  const Case cases[] = {
      {replaced(base, R"("mode":"practice",)", R"("mode":"practice","mode":"mock",)"), "`mode`"},
      {replaced(base, R"("config":{},)", ""), "`config`"},
      {replaced(base, R"("currentIndex":0,)", R"("currentIndex":12.0,)"), "`currentIndex`"},
      {replaced(base, R"("answers":[{"p":null,"r":false,"a":null,"t":null}])", R"("answers":[{"p":null}])"), "`r`"},
      {replaced(base, R"("answers":[{"p":null,)", R"("answers":[{"p":null,"p":null,)"), "`p`"},
      {replaced(base, R"("startedAt":1000,)", R"("startedAt":"1000",)"), "`startedAt`"},
      {replaced(base, R"("startedAt":1000,)", R"("startedAt":9223372036854775808,)"), "`startedAt`"},
      {base + " {}", "end of input"},
      {base + "x", "end of input"},
      {"[]", "object"},
  };
  for (const auto& c : cases) {
    auto r = parse_session_json(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    // Failing is not enough: the message has to name the offending key, so that a case can't pass
    // for some other reason.
    EXPECT_NE(r.error().find(c.message_part), std::string::npos) << r.error();
  }
  // Whitespace around the object is fine; null optional keys and a missing movedAway read as absent.
  auto spaced = parse_session_json(" \n\t" + replaced(base, R"(,"movedAway":false)", R"(,"portable":null)") + " \r\n");
  ASSERT_TRUE(spaced.has_value()) << spaced.error();
  EXPECT_FALSE(spaced->moved_away);
  EXPECT_FALSE(spaced->portable.has_value());
  auto only_r = parse_session_json(replaced(base, R"({"p":null,"r":false,"a":null,"t":null})", R"({"r":false})"));
  ASSERT_TRUE(only_r.has_value());
  // Within an answer only r is required. The other three keys read as unset and are written again
  // as nulls, which restores the reference text.
  EXPECT_EQ(session_json(*only_r).value(), kMinimalJson);
}

class QuizSessionRecordDb : public StudyDb {};

TEST_F(QuizSessionRecordDb, SaveKeepsTheFirstColumnsAndDropsUnknownKeys) {
  const std::string stored = replaced(kMinimalJson, R"("movedAway":false)", R"("movedAway":false,"later":{"x":[1]})");
  // Pasting the JSON between single quotes works because the text contains none itself.
  exec("INSERT INTO quiz_sessions(id, exam_id, mode, scope_id, status, updated_at, data) VALUES "
       "('s1','e1','practice','t1','active',1,'" + stored + "')");
  auto read = read_quiz_session(db_, "s1");
  ASSERT_TRUE(read.has_value());
  ASSERT_TRUE(read->has_value());
  Session s = **read;
  // These three changes must not reach their columns; only the status set below may.
  s.exam_id = "e2";
  s.mode = "mock";
  s.scope_id = "other";
  s.status = "finished";
  ASSERT_TRUE(save_quiz_session(db_, s, 77).has_value());

  auto st = db_.prepare("SELECT exam_id, mode, scope_id, status, updated_at, data FROM quiz_sessions WHERE id = 's1'");
  ASSERT_TRUE(st.has_value());
  ASSERT_TRUE(st->step().value());
  // An existing row keeps its exam, mode and scope columns from the insert, while status, time and
  // data are replaced.
  EXPECT_EQ(st->column_text(0).value(), "e1");
  EXPECT_EQ(st->column_text(1).value(), "practice");
  EXPECT_EQ(st->column_text(2).value(), "t1");
  EXPECT_EQ(st->column_text(3).value(), "finished");
  EXPECT_EQ(st->column_int64(4).value(), 77);
  const std::string data = st->column_text(5).value();
  // Unknown keys are accepted on reading but not carried in the Session, so saving loses them.
  EXPECT_EQ(data.find("later"), std::string::npos);
  // The data does take the new exam id, so after such a save column and data disagree: "e1"
  // against "e2".
  EXPECT_NE(data.find(R"("examId":"e2")"), std::string::npos);

  // A missing row is a success without a session, unlike the unreadable row in the next test,
  // which is an error.
  EXPECT_FALSE(read_quiz_session(db_, "nope").value().has_value());
}

TEST_F(QuizSessionRecordDb, UnparsableRowFailsTheReadWithTheParserText) {
  // The repeated id is reported even though the other required keys are missing too.
  exec("INSERT INTO quiz_sessions(id, exam_id, mode, scope_id, status, updated_at, data) VALUES "
       "('bad','e1','practice','t1','active',1,'{\"id\":\"bad\",\"id\":\"x\"}')");
  auto read = read_quiz_session(db_, "bad");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().kind, telv::store::StoreError::Kind::Json);
  EXPECT_NE(read.error().message.find("`id`"), std::string::npos) << read.error().message;
}
