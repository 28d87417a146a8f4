// The settings change through the router with the real handouts and screens ports on a real
// account database and a fixed clock.
#include "localapi/handouts_jobs.h"
#include "localapi/screens_jobs.h"
#include "router_fixture.h"
#include "store/rows_put_merged.h"
#include "study/quiz/session_record.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace telv;
using namespace telv::localapi;
using namespace telv::localapi::router_testing;

namespace {

using Json = nlohmann::ordered_json;

// Fills every buffer with zeros, so whatever the handouts port draws from it is the same on each
// run.
class NoRandom final : public common::RandomSource {
 public:
  void fill(std::span<std::uint8_t> out) override { std::memset(out.data(), 0, out.size()); }
};

// Drives the settings route and then reads the stored row back by SQL, so a test checks both the
// reply and what reached the database. The ports share one clock, which a test moves between saves
// to choose the next stamp.
class UserSettings : public RouterTest {
 protected:
  std::string text(const std::string& query) {
    auto v = on_db([query](store::Connection& c) -> common::Result<std::string, store::StoreError> {
      auto s = c.prepare(query);
      if (!s) return common::fail(s.error());
      auto has = s->step();
      if (!has) return common::fail(has.error());
      if (!*has) return std::string("<none>");
      return s->column_text(0);
    });
    EXPECT_TRUE(v.has_value()) << query;
    return v.value_or("<failed>");
  }
  std::string stored() { return text("SELECT data FROM rows WHERE kind = 'userSettings' AND id = '1'"); }
  // Builds the ports anew for each call and swaps in the fixture's own handouts and screens. The
  // reply comes back as the status, a space and the body, which the tests compare whole.
  std::string save(const std::string& body) {
    RoutePorts ports = default_ports(scripted.call_ports());
    ports.handouts = &handouts_;
    ports.screens = &screens_;
    return call_with(ports, "/api/telv/settings", body);
  }
  // Stores a quiz with status "active", the state a progress reset has to end. The ASSERT leaves
  // only this helper when it fails, not the test that called it.
  void active_quiz(const std::string& id) {
    study::Session s;
    s.id = id;
    s.exam_id = "e1";
    s.mode = "practice";
    s.scope_id = "all";
    s.status = "active";
    s.reveal = "each";
    s.started_at = 1000;
    auto r = on_db(store::write_job([s](store::Connection& c) { return study::save_quiz_session(c, s, 1000); }));
    ASSERT_TRUE(r.has_value());
  }
  std::string status_of(const std::string& id) {
    return text("SELECT status FROM quiz_sessions WHERE id = '" + id + "'");
  }

  // A quarter second past a whole second, so the expected 1709640000000 shows that stamps are cut
  // to the second. The clock and the random source stand before the two ports because members are
  // built in this order and the ports take them.
  common::FixedClock clock_{1'709'640'000'250};
  NoRandom random_;
  HandoutsJobs handouts_{clock_, random_};
  ScreensJobs screens_{clock_};
};

TEST_F(UserSettings, EachSaveStampsOnlyTheFieldsItNames) {
  EXPECT_EQ(save(R"({"fields":{"theme":"dark","dailyGoal":25}})"), R"(200 {"ok":true})");
  // The row keeps its fields in the order they were sent, while the versions are listed by field
  // name, so dailyGoal comes first here.
  EXPECT_EQ(stored(), R"({"row":{"id":1,"theme":"dark","dailyGoal":25},"versions":[)"
                      R"({"fieldName":"dailyGoal","updatedAt":1709640000000},)"
                      R"({"fieldName":"theme","updatedAt":1709640000000}]})");
  // The clock goes from 250 to 550 ms, which still cuts to 1709640000000, the stamp theme already
  // has. The new stamp must be later, so it becomes 1709640001000, and dailyGoal, not named in
  // this save, keeps its old one.
  clock_.advance(300);  // the same second
  EXPECT_EQ(save(R"({"fields":{"theme":"light"}})"), R"(200 {"ok":true})");
  EXPECT_EQ(stored(), R"({"row":{"id":1,"theme":"light","dailyGoal":25},"versions":[)"
                      R"({"fieldName":"dailyGoal","updatedAt":1709640000000},)"
                      R"({"fieldName":"theme","updatedAt":1709640001000}]})");
  // A clock gone back still moves the stamp on by a second.
  clock_.set(1'000'000'000'000);
  EXPECT_EQ(save(R"({"fields":{"theme":"dark"}})"), R"(200 {"ok":true})");
  EXPECT_NE(stored().find(R"({"fieldName":"theme","updatedAt":1709640002000})"), std::string::npos) << stored();
}

TEST_F(UserSettings, TextScaleIsRoundedToHundredths) {
  // 1.125 is exact in binary, so it is a true half and rounds up to 1.13. The double nearest to
  // 1.005 lies just below it, so it rounds down to 1.0.
  for (const auto& [sent, kept] : std::vector<std::pair<std::string, std::string>>{
           {"1.234", "1.23"}, {"1.125", "1.13"}, {"1.005", "1.0"}, {"0.85", "0.85"}, {"1.4", "1.4"}}) {
    EXPECT_EQ(save(R"({"fields":{"textScale":)" + sent + "}}"), R"(200 {"ok":true})") << sent;
    // Compared as dumped text, because a number comparison would not tell 1.0 from 1.
    EXPECT_EQ(Json::parse(stored())["row"]["textScale"].dump(), kept) << sent;
    clock_.advance(1000);
  }
}

TEST_F(UserSettings, RefusedFieldsChangeNothing) {
  ASSERT_EQ(save(R"({"fields":{"theme":"dark"}})"), R"(200 {"ok":true})");
  const std::string before = stored();
  // Kept along with the text, since equal text alone would not rule out a write of the same data.
  const std::int64_t seq = number("SELECT local_seq FROM rows WHERE kind = 'userSettings'");
  // Each pair is a fields object and the member the error must name. One bad member refuses the
  // whole save: dailyGoal 3 is valid, but theme "blue" beside it is named. The long name has 26 +
  // 7 = 33 letters, one over the limit, and the names made of blanks only have nothing left once
  // trimmed. progressResetAt cannot be set as a field; reset_progress is the way to move it.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {R"({"dailyGoal":0})", "dailyGoal"},
      {R"({"dailyGoal":12.5})", "dailyGoal"},
      {R"({"dailyGoal":1001})", "dailyGoal"},
      {R"({"dailyGoal":"5"})", "dailyGoal"},
      {R"({"textScale":2})", "textScale"},
      {R"({"textScale":0.84})", "textScale"},
      {R"({"theme":"blue"})", "theme"},
      {R"({"flashcardDirection":"sideways"})", "flashcardDirection"},
      {R"({"theme":"dark","shoeSize":42})", "shoeSize"},
      {R"({"dailyGoal":3,"theme":"blue","textScale":9})", "theme"},
      {R"({"progressResetAt":5})", "progressResetAt"},
      {R"({"targetExamDate":"2023-02-29"})", "targetExamDate"},
      {R"({"targetExamDate":"2024-04-31"})", "targetExamDate"},
      {R"({"targetExamDate":"2024-13-01"})", "targetExamDate"},
      {R"({"targetExamDate":"2024-00-10"})", "targetExamDate"},
      {R"({"targetExamDate":"2024-01-00"})", "targetExamDate"},
      {R"({"targetExamDate":"2024-1-01"})", "targetExamDate"},
      {R"({"targetExamDate":"24-01-01"})", "targetExamDate"},
      {R"({"targetExamDate":"2024+01-01"})", "targetExamDate"},
      {R"({"displayNameOverride":"abcdefghijklmnopqrstuvwxyzabcdefg"})", "displayNameOverride"},
      {R"({"displayNameOverride":"   "})", "displayNameOverride"},
      {R"({"displayNameOverride":"\u3000\u00a0"})", "displayNameOverride"},
      {R"({"displayNameOverride":"Ann\tLee"})", "displayNameOverride"},
      {R"({"displayNameOverride":"Ann\u007f"})", "displayNameOverride"},
      {R"({"displayNameOverride":7})", "displayNameOverride"},
  };
  for (const auto& [fields, member] : refused) {
    EXPECT_EQ(save(R"({"fields":)" + fields + "}"), R"(400 {"error":"invalid_field","reason":")" + member + R"("})")
        << fields;
  }
  // These fail on the shape of the body, before a single field can be blamed, so the reply has no
  // reason. reset_progress is accepted only as true: false is refused even beside a valid theme.
  for (const char* body : {R"({"fields":[]})", R"({"fields":{}})", R"({"reset_progress":false,"fields":{"theme":"light"}})",
                           R"({"reset_progress":"yes"})", "[]"}) {
    EXPECT_EQ(save(body), R"(400 {"error":"invalid_body"})") << body;
  }
  EXPECT_EQ(stored(), before);
  EXPECT_EQ(number("SELECT local_seq FROM rows WHERE kind = 'userSettings'"), seq);
}

TEST_F(UserSettings, AcceptedEdgesAreStoredInTheirOwnForm) {
  // 16 characters beyond the Basic Multilingual Plane are 32 UTF-16 units.
  std::string wide;
  // Each round adds one character of four UTF-8 bytes, so the name is 64 bytes long and still fits
  // the limit of 32, which counts UTF-16 units.
  for (int i = 0; i < 16; ++i) wide += "\xF0\x9F\x98\x80";
  const Json body = {{"fields",
                      {{"targetExamDate", "2024-02-29"},
                       {"displayNameOverride", wide},
                       {"flashcardDirection", "reverse"},
                       {"dailyGoal", 1000.0}}}};
  EXPECT_EQ(save(body.dump()), R"(200 {"ok":true})");
  const Json row = Json::parse(stored())["row"];
  EXPECT_EQ(row["targetExamDate"], "2024-02-29");
  EXPECT_EQ(row["displayNameOverride"], wide);
  // 1000.0 is a whole number at the top of the range, so it is taken and stored as the integer
  // 1000.
  EXPECT_EQ(row["dailyGoal"].dump(), "1000");
  clock_.advance(1000);
  // The em space and the no-break space are trimmed like plain ones. A null clears the exam date,
  // and the field stays in the row as null.
  EXPECT_EQ(save(R"({"fields":{"displayNameOverride":"\u2003 Ann \u00a0","targetExamDate":null}})"), R"(200 {"ok":true})");
  const Json after = Json::parse(stored())["row"];
  EXPECT_EQ(after["displayNameOverride"], "Ann");
  EXPECT_TRUE(after["targetExamDate"].is_null());
}

TEST_F(UserSettings, ResetKeepsSettingsAndAbandonsActiveQuizzes) {
  ASSERT_EQ(save(R"({"fields":{"theme":"dark","dailyGoal":25}})"), R"(200 {"ok":true})");
  active_quiz("q1");
  active_quiz("q2");
  // Sets the reset five seconds after the first save, so its time can be told from the field
  // stamps, which must not move.
  clock_.advance(5'000);
  // Without a fresh sign-in the reset is refused before it touches a quiz.
  env.reauth_fresh = false;
  EXPECT_EQ(save(R"({"reset_progress":true})"), R"(403 {"error":"reauth_required"})");
  EXPECT_EQ(status_of("q1"), "active");
  env.reauth_fresh = true;
  EXPECT_EQ(save(R"({"reset_progress":true})"), R"(200 {"ok":true})");
  // progressResetAt is written into the row but gets no entry in the versions, unlike the fields a
  // user sets.
  EXPECT_EQ(stored(), R"({"row":{"id":1,"theme":"dark","dailyGoal":25,"progressResetAt":1709640005000},"versions":[)"
                      R"({"fieldName":"dailyGoal","updatedAt":1709640000000},)"
                      R"({"fieldName":"theme","updatedAt":1709640000000}]})");
  EXPECT_EQ(status_of("q1"), "abandoned");
  EXPECT_EQ(status_of("q2"), "abandoned");
}

TEST_F(UserSettings, AFailedSaveWritesNothing) {
  active_quiz("q1");
  // A quiz that cannot be ended rolls the settings back with it, the repair of a stored row that
  // the merge cannot read included.
  sql(R"(INSERT INTO rows (kind, id, data, local_seq) VALUES ('userSettings', '1', '{"row":"text","versions":[]}', 7))");
  // The trigger aborts every update of a quiz session, so the reset fails at the step that
  // abandons q1. The settings and the quizzes must therefore share one transaction.
  sql("CREATE TRIGGER no_abandon BEFORE UPDATE ON quiz_sessions BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_EQ(save(R"({"reset_progress":true,"fields":{"theme":"dark"}})"), R"(500 {"error":"failed"})");
  EXPECT_EQ(stored(), R"({"row":"text","versions":[]})");
  EXPECT_EQ(status_of("q1"), "active");
  // The second round starts without a settings row: the failed reset must not leave a newly made
  // one behind.
  sql("DELETE FROM rows WHERE kind = 'userSettings'");
  EXPECT_EQ(save(R"({"reset_progress":true})"), R"(500 {"error":"failed"})");
  EXPECT_EQ(stored(), "<none>");
  EXPECT_EQ(status_of("q1"), "active");
}

TEST_F(UserSettings, AnUnreadableStoredPartIsReplacedAndTheRestKept) {
  active_quiz("q1");
  sql(R"(INSERT INTO rows (kind, id, data, local_seq) VALUES ('userSettings', '1', '{"row":"text","versions":[]}', 7))");
  // The stored row is text, so a new one is begun with id 1 and takes the theme and the reset
  // time.
  EXPECT_EQ(save(R"({"reset_progress":true,"fields":{"theme":"dark"}})"), R"(200 {"ok":true})");
  EXPECT_EQ(stored(), R"({"row":{"id":1,"theme":"dark","progressResetAt":1709640000000},"versions":[)"
                      R"({"fieldName":"theme","updatedAt":1709640000000}]})");
  EXPECT_EQ(status_of("q1"), "abandoned");
  // Only the third entry of the versions can be read; the number 7 and the entry whose name is a
  // number are dropped by the next save. This also removes theme's earlier stamp, so the save
  // below stamps it with the plain clock time although the clock has not moved.
  sql(R"(UPDATE rows SET data = '{"row":{"id":1,"dailyGoal":30},"versions":[7,{"fieldName":3},{"fieldName":"dailyGoal","updatedAt":1000}]}' WHERE kind = 'userSettings')");
  EXPECT_EQ(save(R"({"fields":{"theme":"light"}})"), R"(200 {"ok":true})");
  EXPECT_EQ(stored(), R"({"row":{"id":1,"dailyGoal":30,"theme":"light"},"versions":[)"
                      R"({"fieldName":"dailyGoal","updatedAt":1000},{"fieldName":"theme","updatedAt":1709640000000}]})");
}

TEST_F(UserSettings, StoredStampsSaturateAndTextStampsAreRead) {
  // Both stored stamps lie far ahead of the clock: one is the largest 64-bit integer, the other a
  // date written as text.
  sql(R"(INSERT INTO rows (kind, id, data, local_seq) VALUES ('userSettings', '1', '{"row":{"id":1,"theme":"dark","dailyGoal":3},"versions":[{"fieldName":"theme","updatedAt":9223372036854775807},{"fieldName":"dailyGoal","updatedAt":"2099-01-01T00:00:00Z"}]}', 1))");
  EXPECT_EQ(save(R"({"fields":{"theme":"light","dailyGoal":9}})"), R"(200 {"ok":true})");
  const Json doc = Json::parse(stored());
  // theme's stored stamp is at the top of the range: the new one saturates instead of wrapping.
  EXPECT_EQ(doc["versions"][1].dump(), R"({"fieldName":"theme","updatedAt":9223372036854775807})");
  // The text stamp reads as the merge reads it, so the new one follows it and the change is kept.
  EXPECT_EQ(doc["versions"][0].dump(), R"({"fieldName":"dailyGoal","updatedAt":4070908801000})");
  EXPECT_EQ(doc["row"]["dailyGoal"], 9);
}

}  // namespace
