// Documents written by other clients and older versions through every screen and write they
// reach, on the real router with the real ports on a real account database and a fixed clock.
// Each row of the table plants one odd document; the screens must answer as if it were not there
// (or read it as far as it reads), and the writes must answer and keep what they answered.
// History paging and the reset boundary ride on the same small account.
#include "handout_routes_fixture.h"
#include "localapi/handouts_jobs.h"
#include "localapi/library_jobs.h"
#include "localapi/quiz_jobs.h"
#include "localapi/results_jobs.h"
#include "localapi/screens_jobs.h"
#include "localapi/validators.h"
#include "router_fixture.h"
#include "store/rows_put_merged.h"
#include "store/store_functions.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <set>

using namespace telv;
using namespace telv::localapi;
using namespace telv::localapi::router_testing;

namespace {

using Json = nlohmann::ordered_json;

constexpr std::int64_t kNow = 1'709'640'000'250;    // 2024-03-05T12:00:00.250Z
constexpr std::int64_t kSecond = 1'709'640'000'000;  // kNow cut to its second
constexpr const char* kTomorrow = "2024-03-06T12:00:00.000Z";
constexpr const char* kLane = "lane-1";  // this device's lane of the daily ledger

// A small account: one installed exam with three questions and a handout sealed in the content
// store, a deck folder with a deck of two cards, a practice test, a deleted test (so the
// library's liveness looks at card times), one finished session and a known ledger lane.
class StudyRouter : public RouterTest {
 protected:
  void SetUp() override {
    const auto lane = [](store::Connection& c) { return store::device_setting_set(c, "ledgerLane", kLane); };
    ASSERT_TRUE(on_db(store::write_job(lane)).has_value());
    sql("INSERT INTO exams(id, code, name, label_style) VALUES ('e1', 'RN', 'Registered Nurse', 'letter');"
        "INSERT INTO bundles_imported(exam_code, version, major, minor) VALUES ('RN', 1, 1, 0);"
        "INSERT INTO subjects(id, exam_id, name) VALUES ('s1', 'e1', 'Fundamentals');"
        "INSERT INTO topics(id, subject_id, name) VALUES ('t1', 's1', 'Safety');"
        "INSERT INTO subtopics(id, topic_id, name) VALUES ('st1', 't1', 'Hazards');");
    seal_handout();
    for (int q = 1; q <= 3; ++q) {
      sql(fmt::format("INSERT INTO questions(id, topic_id, stem, explanation) VALUES ('q{0}', 't1', 'Stem {0}', 'Why');"
                      "INSERT INTO question_options(id, question_id, option_text, is_correct, display_order)"
                      " VALUES ('q{0}a', 'q{0}', 'A', 1, 1), ('q{0}b', 'q{0}', 'B', 0, 2)",
                      q));
    }
    put("libraryFolders", "fd",
        {{"id", "fd"}, {"kind", "deck"}, {"name", "Biology"}, {"parentId", nullptr}, {"updatedAt", 1000}, {"deletedAt", nullptr}});
    put("flashcardDecks", "d1",
        {{"id", "d1"}, {"title", "Cells"}, {"folderId", "fd"}, {"updatedAt", 1000}, {"deletedAt", nullptr}});
    for (int i = 1; i <= 2; ++i) put("flashcards", fmt::format("c{}", i), card(fmt::format("c{}", i), i - 1));
    const std::string questions =
        R"([{"stem":"a","options":[{"text":"x","is_correct":true},{"text":"y","is_correct":false}]}])";
    put("aiQuizzes", "t1", {{"id", "t1"}, {"title", "Quiz"}, {"questionsJson", questions}, {"updatedAt", 1000}});
    put("aiQuizzes", "gone", {{"id", "gone"}, {"title", "Old"}, {"updatedAt", 2000}, {"deletedAt", 2000}});
    put("sessions", "done",
        {{"id", "done"}, {"examId", "e1"}, {"mode", "practice"}, {"finished", true}, {"startedAt", kSecond - 3'600'000},
         {"updatedAt", kSecond - 3'000'000}});
  }

  static std::string on_today(std::string text) {
    for (auto at = text.find("{today}"); at != std::string::npos; at = text.find("{today}")) {
      text.replace(at, 7, today_local_date());
    }
    return text;
  }
  void seal_handout() {
    auto secrets = vault::unlock_secret_store(keychain_, env.test_db.dir, "dev.ostrevane.telv.test");
    ASSERT_TRUE(secrets.has_value());
    env.content = content::make_content_store(*secrets, env.test_db.dir);
    sql("INSERT INTO handouts(id, kind, subtopic_id, doc_path) VALUES ('" + kHandout +
        "', 'subtopic', 'st1', 'RN/v1/h.json')");
    auto key = content::load_vault_key(*env.content);
    ASSERT_TRUE(key.has_value());
    const common::AesGcm cipher(*key);
    ASSERT_TRUE(vault::vault_write_sealed(cipher, env.content->root() / "RN" / "v1" / "h.json",
                                          common::as_bytes(sample_document().dump()))
                    .has_value());
  }
  static Json card(const std::string& id, int sort_order) {
    return {{"id", id}, {"deckId", "d1"}, {"front", "F " + id}, {"back", "B"}, {"sortOrder", sort_order},
            {"due", 1000}, {"state", 1}, {"step", 0}, {"lastReview", nullptr}, {"updatedAt", 1000}, {"deletedAt", nullptr}};
  }
  void put(const std::string& kind, const std::string& id, const Json& doc) {
    auto r = on_db(store::write_job([=](store::Connection& c) { return store::rows_put_merged(c, kind, id, doc); }));
    ASSERT_TRUE(r.has_value()) << kind << " " << id;
  }
  // A document as another client left it: stored as it is, over whatever was there. "{today}" in
  // its id or text is the day the finish and the cram report date their counts by: the system's.
  void plant(const std::string& kind, const std::string& id_text, const std::string& data) {
    const std::string id = on_today(id_text);
    const Json doc = Json::parse(on_today(data));
    auto r = on_db([=](store::Connection& c) { return store::rows_put(c, kind, id, doc); });
    ASSERT_TRUE(r.has_value()) << kind << " " << id;
  }
  // The first column of the query's first row as text; "<null>" without one. "{today}" as in plant.
  std::string stored(const std::string& query_text) {
    const std::string query = on_today(query_text);
    auto v = on_db([query](store::Connection& c) -> common::Result<std::string, store::StoreError> {
      auto s = TELV_TRY(c.prepare("SELECT CAST((" + query + ") AS TEXT)"));
      if (!TELV_TRY(s.step())) return std::string("<none>");
      return TELV_TRY(s.column_optional_text(0)).value_or("<null>");
    });
    EXPECT_TRUE(v.has_value()) << query;
    return v.value_or("<failed>");
  }

  std::string route(const std::string& path, const std::string& body = "{}") { return call_with(ports(), path, body); }
  Json ok(const std::string& path, const std::string& body = "{}") {
    const std::string reply = route(path, body);
    EXPECT_EQ(reply.substr(0, 4), "200 ") << path << " " << body << " -> " << reply;
    return reply.starts_with("200 ") ? Json::parse(reply.substr(4)) : Json(nullptr);
  }

  // A one-question practice quiz started, answered and finished; the finish's reply.
  std::string quiz() {
    const Json started = ok("/api/telv/quiz/start", R"({"mode":"practice","examId":"e1","topicId":"t1","length":1})");
    if (!started.is_object()) return "start failed";
    const std::string id = started.value("id", "");
    Json screen = ok("local/quiz", Json{{"id", id}}.dump());
    const Json option = screen.is_object() ? screen["items"][0]["options"][0]["id"] : Json(nullptr);
    const std::string answered = route("/api/telv/quiz/answer", Json{{"id", id}, {"index", 0}, {"picks", {option}}, {"submit", true}}.dump());
    if (!answered.starts_with("200 ")) return "answer: " + answered;
    return route("/api/telv/quiz/finish", Json{{"id", id}}.dump()).substr(0, 3);
  }
  // The answers the daily ledger counts since the reset, on any day: the finish dates its quiz by
  // the system's clock, not this one.
  std::string ledger_count() {
    return stored("SELECT CAST(total(json_extract(data, '$.questionCount')) AS INTEGER) FROM rows WHERE kind = 'dailyActivityLedger' "
                  "AND json_extract(data, '$.epoch') >= (SELECT json_extract(data, '$.row.progressResetAt') FROM rows "
                  "WHERE kind = 'userSettings')");
  }
  std::vector<std::string> listed(const Json& history) {
    std::vector<std::string> out;
    for (const auto& s : history["page"]["sessions"]) out.push_back(s["id"].get<std::string>());
    return out;
  }

  platform::MemoryKeychain keychain_;
  RealStudyPorts real_{kNow};
  common::FixedClock& clock_ = real_.clock;

 private:
  RoutePorts ports() { return real_.ports(scripted); }
};

// One call of a table row. A screen marked `same` must answer exactly as it did before the
// document was planted; the special path "quiz" runs a practice quiz to its finish.
struct Call {
  std::string path;
  std::string body = "{}";
  std::string status = "200";
  bool same = false;
};
// A stored value a row's writes must leave: the first column of the query's first row.
struct Kept {
  std::string query;
  std::string value;
};
struct Case {
  std::string name;
  std::string kind, id, data;
  std::vector<Call> calls;
  std::vector<Kept> kept;
};

std::string op(const Json& body) { return body.dump(); }
const std::string kLibraryOp = "/api/telv/library/op";
const std::string kSettings = "/api/telv/settings";
const std::string kReset = R"({"reset_progress":true})";
const std::string kDark = R"({"fields":{"theme":"dark"}})";
const std::string kHandoutMark = "/api/telv/handout-mark";
const std::string kHandoutMarks = "/api/telv/handout-marks";
const std::string kCram = "/api/telv/flashcards/cram";

std::string field(const std::string& kind, const std::string& id, const std::string& path) {
  return fmt::format("SELECT json_extract(data, '$.{}') FROM rows WHERE kind = '{}' AND id = '{}'", path, kind, id);
}
std::string field_type(const std::string& kind, const std::string& id, const std::string& path) {
  return fmt::format("SELECT json_type(data, '$.{}') FROM rows WHERE kind = '{}' AND id = '{}'", path, kind, id);
}

// The deck screens and every route that reads the library's liveness.
std::vector<Call> deck_screens(bool same) {
  return {{"local/home", "{}", "200", same},
          {"local/flashcards/review", "{}", "200", same},
          {"local/flashcards/review", R"({"folder":"fd"})", "200", same},
          {"local/flashcards/cram", R"({"folder":"fd","seed":"fixed"})", "200", same},
          {"local/library", R"({"shelf":"decks","sel":"d1"})", "200", same}};
}
std::vector<Call> with(std::vector<Call> a, const std::vector<Call>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::string settings_doc(const std::string& reset) {
  return R"({"row":{"id":1,"progressResetAt":)" + reset + R"(},"versions":[]})";
}
// A finish under the stored reset, the user's own reset (which must move it) and a finish after.
Case far_reset(const std::string& name, const std::string& reset) {
  return {name, "userSettings", "1", settings_doc(reset),
          {{"quiz"}, {kSettings, kReset}, {"quiz"}, {"local/history", "{}"}},
          {{field("userSettings", "1", "row.progressResetAt"), std::to_string(kSecond)}}};
}

// The screens and the quiz start that read the newest answer of each question.
std::vector<Call> answer_screens() {
  return {{"local/home"},
          {"local/study"},
          {"local/review", R"({"kind":"mistakes"})"},
          {"local/analytics"},
          {"/api/telv/quiz/start", R"({"mode":"mistakes","examId":"e1","length":10})", "409"}};
}
// A wrong answer of q1 in the finished session "done", with `members` added or replacing.
Case answer_case(const std::string& name, const std::string& members) {
  return {name, "sessionAnswers", "done-000",
          R"({"id":"done-000","sessionId":"done","questionId":"q1","selectedOptionId":"q1b","isCorrect":false,)" + members +
              "}",
          answer_screens(), {}};
}

std::vector<Case> cases() {
  const std::string text_time = R"("2024-03-05T11:00:00.000Z")";
  const std::string ahead = std::string("\"") + kTomorrow + "\"";
  const std::string day = std::string("{today} ") + kLane + " 0";  // this device's ledger document of today
  // The screens that read the day and the writes that count into it: a finished quiz, a cram report.
  const std::vector<Call> day_writes = {
      {"local/home"},
      {"local/analytics"},
      {"quiz"},
      {kCram, R"({"id":"0a1b2c3d-0000-4000-8000-00000000000c","answered":1,"correct":1,"durationMs":5000,"folderId":"fd"})"}};
  return {
      // A card time in the sync's own text form, while a deleted library item exists.
      {"CardTimeIsText", "flashcards", "cx",
       R"({"id":"cx","deckId":"d1","front":"F","back":"B","sortOrder":2,"due":1000,"state":1,"step":0,"updatedAt":)" +
           text_time + R"(,"deletedAt":null})",
       with(deck_screens(false),
            {{"local/library", R"({"shelf":"tests"})"},
             {"local/library/test", R"({"id":"t1"})", "200", true},
             {"/api/telv/flashcards/grade", R"({"id":"c1","rating":3})"},
             {kLibraryOp, op({{"op", "item.rename"}, {"kind", "deck"}, {"id", "d1"}, {"title", "Renamed"}})},
             {kLibraryOp, op({{"op", "card.delete"}, {"id", "cx"}})}}),
       {{field_type("flashcards", "cx", "deletedAt"), "integer"}, {field("flashcardDecks", "d1", "title"), "Renamed"}}},
      // Deck and folder members of another type read as missing, live or deleted.
      {"DeckTitleIsANumber", "flashcardDecks", "dn", R"({"id":"dn","title":5,"folderId":"fd","updatedAt":1000})",
       with(deck_screens(false), {{"local/flashcards/review", R"({"deck":"dn"})"}}), {}},
      {"DeckFolderIsAnArray", "flashcardDecks", "dn", R"({"id":"dn","title":"T","folderId":["fd"],"updatedAt":1000})",
       with(deck_screens(false), {{"local/flashcards/review", R"({"deck":"dn"})"}}), {}},
      {"DeletedDeckTitleIsAnArray", "flashcardDecks", "dn",
       R"({"id":"dn","title":[1],"folderId":"fd","updatedAt":500,"deletedAt":500})", deck_screens(true), {}},
      {"FolderNameIsANumber", "libraryFolders", "fn",
       R"({"id":"fn","kind":"deck","name":7,"parentId":null,"updatedAt":1000})", deck_screens(false), {}},
      {"FolderParentIsANumber", "libraryFolders", "fn",
       R"({"id":"fn","kind":"deck","name":"N","parentId":3,"updatedAt":1000})", deck_screens(false), {}},
      // A settings document the merge cannot read: the finish and the save replace what does not
      // read and keep what does.
      {"SettingsRowIsNoObject", "userSettings", "1", R"({"row":[1],"versions":[]})",
       {{"quiz"}, {kSettings, kDark}},
       {{field("userSettings", "1", "row.theme"), "dark"}, {field("userSettings", "1", "row.currentStreak"), "1"}}},
      {"SettingsVersionsIsNoArray", "userSettings", "1", R"({"row":{"id":1,"dailyGoal":30},"versions":{"dailyGoal":1}})",
       {{"quiz"}, {kSettings, kDark}},
       {{field("userSettings", "1", "row.theme"), "dark"}, {field("userSettings", "1", "row.dailyGoal"), "30"}}},
      {"SettingsVersionsHoldNonObjects", "userSettings", "1",
       R"({"row":{"id":1,"dailyGoal":30},"versions":[7,"x",{"fieldName":9,"updatedAt":1},{"fieldName":"dailyGoal","updatedAt":1000}]})",
       {{"quiz"}, {kSettings, kDark}},
       {{field("userSettings", "1", "row.theme"), "dark"}, {field("userSettings", "1", "row.dailyGoal"), "30"}}},
      // A reset beyond what a ledger key holds, or far ahead of this clock.
      far_reset("ResetAtTheTopOfInt64", "9223372036854775807"),
      far_reset("ResetAtTheBottomOfInt64", "-9223372036854775808"),
      far_reset("ResetIsHuge", "1e308"),
      far_reset("ResetIsTextFarAhead", R"("2099-01-01T00:00:00Z")"),
      // Stored times ahead of this clock in the sync's text form: an edit answered "ok" is kept.
      {"DeckTimeIsTextAhead", "flashcardDecks", "d1",
       R"({"id":"d1","title":"Cells","folderId":"fd","updatedAt":)" + ahead + R"(,"deletedAt":null})",
       {{kLibraryOp, op({{"op", "item.rename"}, {"kind", "deck"}, {"id", "d1"}, {"title", "Renamed"}})}},
       {{field("flashcardDecks", "d1", "title"), "Renamed"}}},
      {"CardTimeIsTextAhead", "flashcards", "c1",
       R"({"id":"c1","deckId":"d1","front":"F","back":"B","sortOrder":0,"updatedAt":)" + ahead + R"(,"deletedAt":null})",
       {{kLibraryOp, op({{"op", "card.update"}, {"id", "c1"}, {"front", "New"}, {"back", "B"}})}},
       {{field("flashcards", "c1", "front"), "New"}}},
      {"CardTimeAheadInADeletedDeck", "flashcards", "cx",
       R"({"id":"cx","deckId":"d1","front":"F","back":"B","sortOrder":2,"updatedAt":)" + ahead + R"(,"deletedAt":null})",
       {{kLibraryOp, op({{"op", "item.delete"}, {"kind", "deck"}, {"ids", {"d1"}}})},
        {"local/flashcards/review", R"({"deck":"d1"})", "404"}},
       {}},
      {"CardReviewIsTextAhead", "flashcards", "c1",
       R"({"id":"c1","deckId":"d1","front":"F","back":"B","sortOrder":0,"due":1000,"state":2,"step":null,)"
       R"("stability":5.0,"difficulty":5.0,"lastReview":)" + ahead + R"(,"updatedAt":1000,"deletedAt":null})",
       {{"/api/telv/flashcards/grade", R"({"id":"c1","rating":3})"}},
       {{field_type("flashcards", "c1", "lastReview"), "integer"}}},
      {"SessionTimeIsTextAhead", "sessions", "done",
       R"({"id":"done","examId":"e1","mode":"practice","finished":true,"starred":false,"startedAt":1709636400000,)"
       R"("updatedAt":)" + ahead + "}",
       {{"/api/telv/session-star", R"({"id":"done","on":true})"}},
       {{field("sessions", "done", "starred"), "1"}}},
      {"BookmarkTimeIsTextAhead", "bookmarks", "q1",
       R"({"questionId":"q1","createdAt":1000,"updatedAt":)" + ahead + R"(,"deletedAt":null})",
       {{"/api/telv/bookmark", R"({"questionId":"q1","on":false})"}},
       {{field_type("bookmarks", "q1", "deletedAt"), "integer"}}},
      {"SettingsStampIsTextAhead", "userSettings", "1",
       R"({"row":{"id":1,"theme":"light"},"versions":[{"fieldName":"theme","updatedAt":)" + ahead + "}]}",
       {{kSettings, kDark}},
       {{field("userSettings", "1", "row.theme"), "dark"}}},
      // Rows of another type in the progress analytics are left out of the screen.
      {"MockSubjectIsANumber", "sessions", "m",
       R"({"id":"m","examId":"e1","mode":"mock","finished":true,"startedAt":1709636400000,"subjectId":3})",
       {{"local/analytics", "{}", "200", true}}, {}},
      {"CurriculumStatusIsANumber", "curriculumProgress", "e1:t1",
       R"({"examId":"e1","topicId":"t1","status":3,"nextReviewAt":1709640000000})",
       {{"local/analytics", "{}", "200", true}}, {}},
      {"CurriculumReviewTimeDoesNotRead", "curriculumProgress", "e1:t1",
       R"({"examId":"e1","topicId":"t1","status":"covered","nextReviewAt":"soon"})",
       {{"local/analytics", "{}", "200", true}}, {}},
      // An answer whose points, time or question id another client wrote as another type is left
      // out of the newest answers (there is then no mistake to start a quiz from); the screens
      // that read them answer.
      answer_case("AnswerPointsAreText", R"("pointsEarned":"0","answeredAt":1709636500000)"),
      answer_case("AnswerTimeIsText", R"("answeredAt":)" + text_time),
      answer_case("AnswerQuestionIdIsANumber", R"("questionId":1.0,"answeredAt":1709636500000)"),
      // A card's sort order of another type takes no part in the next one.
      {"CardSortOrderIsText", "flashcards", "cs",
       R"({"id":"cs","deckId":"d1","front":"F","back":"B","sortOrder":"9","updatedAt":1000,"deletedAt":null})",
       {{kLibraryOp, op({{"op", "card.create"}, {"deckId", "d1"}, {"front", "New"}})}},
       {{"SELECT max(json_extract(data, '$.sortOrder')) FROM rows WHERE kind = 'flashcards' AND "
         "json_type(data, '$.sortOrder') = 'integer'",
         "2"}}},
      // A session's score, times and names of other types read as missing in every summary of it,
      // and the session can still be starred.
      {"SessionMembersOfOtherTypes", "sessions", "done",
       R"({"id":"done","examId":"e1","mode":"practice","finished":true,"startedAt":1709636400000,"endedAt":)" + text_time +
           R"(,"scoreCorrect":"1","scoreTotal":[2],"pointsEarned":null,"pointsPossible":{"n":2},"durationMs":"60s",)"
           R"("timerSeconds":"600","starred":"no","subjectId":1,"topicId":true,"updatedAt":)" + text_time + "}",
       {{"local/history"},
        {"local/history", R"({"id":"done","mode":"practice"})"},
        {"local/session", R"({"id":"done"})"},
        {"local/home"},
        {"local/study"},
        {"local/analytics"},
        {"/api/telv/session-star", R"({"id":"done","on":true})"}},
       {{field("sessions", "done", "starred"), "1"}}},
      // A bookmark's creation time of another type reads as a missing one: the screens that list
      // the bookmarks, the quiz over them and every quiz screen answer.
      {"BookmarkCreatedAtIsText", "bookmarks", "q1",
       R"({"questionId":"q1","createdAt":)" + text_time + R"(,"updatedAt":1000,"deletedAt":null})",
       {{"local/study"},
        {"local/review", R"({"kind":"bookmarks"})"},
        {"/api/telv/quiz/start", R"({"mode":"practice","examId":"e1","source":"bookmarks","length":10})"},
        {"quiz"},
        {"/api/telv/bookmark", R"({"questionId":"q1","on":false})"}},
       {{field_type("bookmarks", "q1", "deletedAt"), "integer"}}},
      // A quiz to resume that another device listed with its counts and time as text.
      {"ResumableQuizMembersOfOtherTypes", "inProgressSession", "p1",
       R"({"sessionId":"p1","mode":"mistakes","scopeId":5,"examId":"e1","progressCurrent":"1","progressTotal":"3",)"
       R"("payloadJson":"{\"title\":7,\"questions\":[],\"answers\":[]}","claimDeviceId":"phone","updatedAt":)" +
           text_time + R"(,"deletedAt":null})",
       {{"local/study"}, {"local/home"}}, {}},
      // A highlight whose anchor, colour, note and times another client wrote as other types: the
      // handout lists leave out what does not read, and a colour change still stamps past its time.
      {"HandoutMarkMembersOfOtherTypes", "handoutMarks", "0a1b2c3d-0000-4000-8000-000000000001",
       R"({"id":"0a1b2c3d-0000-4000-8000-000000000001","handoutId":")" + kHandout +
           R"(","blockId":"p1","kind":"highlight","anchorJson":{"start":0},"color":"2","note":5,"snapshot":[1],)"
           R"("createdAt":)" + text_time + R"(,"updatedAt":)" + ahead + R"(,"deletedAt":null})",
       {{"local/handouts"},
        {"local/handouts/notes"},
        {"local/handouts/book", R"({"subject":"s1"})"},
        {kHandoutMarks, Json{{"op", "color"}, {"id", "0a1b2c3d-0000-4000-8000-000000000001"}, {"color", 3}}.dump()}},
       {{field("handoutMarks", "0a1b2c3d-0000-4000-8000-000000000001", "color"), "3"}}},
      // A completion another client wrote as no time is none to the merge: marking the handout read
      // stamps one instead of keeping what the merge then drops.
      {"HandoutCompletionIsNoTime", "handoutReading", kHandout,
       R"({"handoutId":")" + kHandout +
           R"(","lastBlockId":"hd","readBlocksJson":"[]","totalBlocks":7,"completedAt":true,"lastReadAt":1000,"updatedAt":1000})",
       {{"local/handouts"},
        {"local/handouts/book", R"({"subject":"s1"})"},
        {kHandoutMark, Json{{"handoutId", kHandout}, {"read", true}}.dump()}},
       {{field_type("handoutReading", kHandout, "completedAt"), "integer"}}},
      // Counts of this device's day that another version of the program wrote as no number read as
      // missing ones: the finish and the cram report count the day over them.
      {"DayCountsAreNoNumbers", "dailyActivityLedger", day,
       R"({"date":"{today}","deviceId":")" + std::string(kLane) +
           R"(","epoch":0,"questionCount":"3","correctCount":1,"studyMs":[1]})",
       day_writes,
       {{field("dailyActivityLedger", day, "questionCount"), "2"},
        {field("userSettings", "1", "row.currentStreak"), "1"}}},
      // The same document with its day, lane and reset written in other forms than its id's: its
      // id says whose day it is, and the finish and the cram report count that day into it.
      {"DayKeyIsOdd", "dailyActivityLedger", day,
       R"({"date":20240305,"deviceId":7,"epoch":"0","questionCount":1,"correctCount":1})",
       day_writes,
       {{field("dailyActivityLedger", day, "questionCount"), "2"},
        {field("dailyActivityLedger", day, "date"), "{today}"},
        {field("userSettings", "1", "row.currentStreak"), "1"}}},
      {"DayEpochIsNoNumber", "dailyActivityLedger", day,
       R"({"date":"{today}","deviceId":")" + std::string(kLane) + R"(","epoch":[0],"questionCount":1})",
       day_writes,
       {{field("dailyActivityLedger", day, "questionCount"), "2"},
        {field("dailyActivityLedger", day, "epoch"), "0"},
        {field("userSettings", "1", "row.currentStreak"), "1"}}},
  };
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class SyncedRowTolerance : public StudyRouter, public ::testing::WithParamInterface<Case> {};

TEST_P(SyncedRowTolerance, ScreensAndWritesHoldAgainstOneOddDocument) {
  const Case& c = GetParam();
  std::vector<std::string> before(c.calls.size());
  for (std::size_t i = 0; i < c.calls.size(); ++i) {
    if (c.calls[i].same) before[i] = route(c.calls[i].path, c.calls[i].body);
  }
  plant(c.kind, c.id, c.data);
  for (std::size_t i = 0; i < c.calls.size(); ++i) {
    const Call& call = c.calls[i];
    const std::string reply = call.path == "quiz" ? quiz() : route(call.path, call.body);
    EXPECT_EQ(reply.substr(0, 3), call.status) << call.path << " " << call.body << " -> " << reply;
    if (call.same) {
      EXPECT_EQ(reply, before[i]) << call.path << " " << call.body;
    }
  }
  for (const Kept& k : c.kept) EXPECT_EQ(stored(k.query), on_today(k.value)) << k.query;
}

INSTANTIATE_TEST_SUITE_P(Documents, SyncedRowTolerance, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// Sessions of one second that fall on both sides of a page's end are all listed.
using HistoryPaging = StudyRouter;

TEST_F(HistoryPaging, SessionsOfOneSecondAcrossThePageEnd) {
  std::set<std::string> all{"done"};
  on_db(store::write_job([&](store::Connection& c) -> common::Result<void, store::StoreError> {
    for (int i = 0; i < 59; ++i) {
      // Newest first: 40 seconds apart, then 16 in one second, then 3 older.
      const int second = i < 40 ? i : (i < 56 ? 40 : i - 15);
      const std::string id = fmt::format("h{:02}", i);
      all.insert(id);
      TELV_TRY(store::rows_put(c, "sessions", id,
                               Json{{"id", id}, {"examId", "e1"}, {"mode", "practice"}, {"finished", true},
                                    {"startedAt", kSecond - 1000 * (second + 1)}}));
    }
    return {};
  }));
  const Json first = ok("local/history");
  ASSERT_EQ(first["page"]["sessions"].size(), 50u);
  ASSERT_TRUE(first["page"]["next"].is_string()) << first["page"].dump();
  const Json second = ok("local/history", Json{{"before", first["page"]["next"]}}.dump());
  EXPECT_TRUE(second["page"]["next"].is_null());
  std::vector<std::string> ids = listed(first);
  for (auto& id : listed(second)) ids.push_back(id);
  EXPECT_EQ(ids.size(), 60u);
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()), all);

  // The older cursor, a start time, still lists what started strictly before it.
  const std::int64_t shared = kSecond - 41'000;
  const Json older = ok("local/history", Json{{"before", shared}}.dump());
  EXPECT_EQ(listed(older), (std::vector<std::string>{"h56", "h57", "h58", "done"}));
}

// A quiz is listed in the history exactly when it counts in the day's total, at every distance
// from the user's reset.
using ResetBoundary = StudyRouter;

TEST_F(ResetBoundary, AQuizIsListedExactlyWhenItIsCounted) {
  ASSERT_EQ(route(kSettings, kReset), R"(200 {"ok":true})");
  EXPECT_EQ(stored(field("userSettings", "1", "row.progressResetAt")), std::to_string(kSecond));
  struct Step {
    std::int64_t at;  // when the quiz runs
    bool counts;
  };
  const Step steps[] = {{kNow + 300, false}, {kSecond + 1000, true}, {kSecond + 2500, true}};
  std::size_t counted = 0;
  for (const Step& s : steps) {
    clock_.set(s.at);
    ASSERT_EQ(quiz(), "200");
    counted += s.counts ? 1 : 0;
    EXPECT_EQ(ok("local/history")["page"]["sessions"].size(), counted) << s.at;
    EXPECT_EQ(ledger_count(), std::to_string(counted)) << s.at;
  }
}

// A quiz another device took over, its claim stamped a minute after this device's as a number or
// in the sync's text form: this device's next answer finds it moved and leaves the claim alone.
using QuizTakenOver = StudyRouter;

TEST_F(QuizTakenOver, TheNextAnswerLeavesTheClaimToTheOtherDevice) {
  for (const Json& at : {Json(kSecond + 60'000), Json("2024-03-05T12:01:00.000Z")}) {
    const Json started = ok("/api/telv/quiz/start", R"({"mode":"practice","examId":"e1","topicId":"t1","length":2})");
    const std::string id = started.value("id", "");
    const Json screen = ok("local/quiz", Json{{"id", id}}.dump());
    ASSERT_TRUE(screen.is_object()) << at;
    const std::string copy = fmt::format("SELECT data FROM rows WHERE kind = 'inProgressSession' AND id = '{}'", id);
    Json claimed = Json::parse(stored(copy));
    claimed["claimDeviceId"] = "phone";
    claimed["updatedAt"] = at;
    plant("inProgressSession", id, claimed.dump());
    const Json picks = {screen["items"][0]["options"][0]["id"]};
    EXPECT_EQ(route("/api/telv/quiz/answer", Json{{"id", id}, {"index", 0}, {"picks", picks}}.dump()),
              R"(409 {"error":"moved"})")
        << at;
    EXPECT_EQ(Json::parse(stored(copy)), claimed) << at;
  }
}

}  // namespace
