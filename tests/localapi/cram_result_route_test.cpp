// The cram report route through the router with the real quiz and library ports on a real
// account database: the body's checks, the scope, the bound and the one row per round.
#include "localapi/quiz_jobs.h"
#include "router_fixture.h"
#include "store/rows_put_merged.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

using namespace telv;
using namespace telv::localapi;
using namespace telv::localapi::router_testing;

namespace {

using Json = nlohmann::ordered_json;

// Reports built with this id count as one round, whatever their scope or numbers.
constexpr const char* kRound = "0f8fad5b-d9cb-469f-a165-70867728950e";

class CramResultRoute : public RouterTest {
 protected:
  // A failed ASSERT in a helper returns from the helper alone; the test that called it goes on and
  // is marked as failed.
  void put(const std::string& kind, const std::string& id, Json doc) {
    auto r = store::db_call_blocking(env.test_db.db, store::write_job([kind, id, doc](store::Connection& c) {
                                       return store::rows_put_merged(c, kind, id, doc);
                                     }));
    ASSERT_TRUE(r.has_value());
  }
  // An error gives -1, which no count can equal, so the caller's comparison fails as well.
  std::int64_t number(const std::string& text) {
    auto r = store::db_call_blocking(env.test_db.db,
                                     [text](store::Connection& c) { return store::query_int64(c, text); });
    EXPECT_TRUE(r.has_value()) << text;
    return r.value_or(-1);
  }
  // Reads the first column of the first row. "(none)" means that the query ran and found no row,
  // "?" that it failed. Further rows are not read, so a test that expects several must join them
  // in SQL.
  std::string text(const std::string& query) {
    auto r = store::db_call_blocking(env.test_db.db, [query](store::Connection& c) -> common::Result<std::string, store::StoreError> {
      auto s = c.prepare(query);
      if (!s) return common::fail(std::move(s.error()));
      auto has = s->step();
      if (!has) return common::fail(std::move(has.error()));
      if (!*has) return std::string("(none)");
      return s->column_text(0);
    });
    EXPECT_TRUE(r.has_value()) << query;
    return r.value_or("?");
  }
  // The job as the route runs it, on another local date.
  JobAnswer<CramActivityOutcome> job_on(const std::string& date, const CramResultRequest& r) {
    // Two layers of result meet here: the outer one carries an error of the database call, the
    // inner one the job's own answer. An outer error is handed on as JobFailure::failed, so
    // callers have one layer to check.
    auto out = store::db_call_blocking(env.test_db.db, [this, date, r](store::Connection& c) {
      Conn conn(&c);
      return common::Result<JobAnswer<CramActivityOutcome>, store::StoreError>(jobs_.cram_activity_job(conn, r, date));
    });
    EXPECT_TRUE(out.has_value());
    return out ? *out : common::fail(JobFailure::failed);
  }
  void sql(const std::string& text) {
    auto r = store::db_call_blocking(env.test_db.db, [text](store::Connection& c) { return c.exec(text); });
    ASSERT_TRUE(r.has_value()) << text;
  }
  // Cards get ids made from the deck's: deck("d1", 3) writes d1-c0, d1-c1 and d1-c2. With deleted
  // set, the deck alone is marked; its cards stay live rows, so a refusal of such a deck comes
  // from the deck's own mark.
  void deck(const std::string& id, int cards, Json folder = nullptr, bool deleted = false) {
    put("flashcardDecks", id,
        {{"id", id}, {"title", "Deck"}, {"folderId", folder}, {"updatedAt", 1}, {"deletedAt", deleted ? Json(5) : Json()}});
    for (int i = 0; i < cards; ++i) {
      const std::string cid = fmt::format("{}-c{}", id, i);
      put("flashcards", cid, {{"id", cid}, {"deckId", id}, {"state", 1}, {"updatedAt", 1}});
    }
  }
  // Puts the real quiz jobs in place of the default port and leaves the other ports as they are.
  std::string report(const std::string& body) {
    RoutePorts ports = default_ports(scripted.call_ports());
    ports.quiz = &jobs_;
    return call_with(ports, "/api/telv/flashcards/cram", body);
  }
  // The scope is spliced in as raw JSON members without braces, for example "deckId":"d1". A
  // non-empty extra must bring its own leading comma, since nothing is put between the two.
  static std::string body(int answered, int correct, const std::string& scope, const std::string& extra = "") {
    return fmt::format(R"({{"id":"{}","answered":{},"correct":{},"durationMs":60000,{}{}}})", kRound, answered, correct,
                       scope, extra);
  }

  // Must stay above jobs_, which is built from it: members are initialized in the order of their
  // declaration. The odd 250 ms would be lost if created_at were rounded to a second.
  common::FixedClock clock_{1'709'640'000'250};
  QuizJobs jobs_{clock_};
};

TEST_F(CramResultRoute, RefusesBadBodiesBeforeTheDatabase) {
  deck("d1", 3);
  const std::string deck_scope = R"("deckId":"d1")";
  const std::string bad = R"(400 {"error":"invalid_body"})";
  // The deck exists, so each refusal comes from the body itself. The range of answered is checked
  // apart from the deck's size: 10001 answers on 3 cards give invalid_body and not too_many. An id
  // needs its dashes and hex digits, 1.0 is refused although its value is whole, and a scope must
  // name either a deck or a folder, not both and not neither.
  const std::string bodies[] = {
      body(0, 0, deck_scope),
      body(10001, 0, deck_scope),
      body(2, 3, deck_scope),
      body(2, -1, deck_scope),
      R"({"id":"0f8fad5bd9cb469fa16570867728950e","answered":1,"correct":0,"durationMs":1,"deckId":"d1"})",
      R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950g","answered":1,"correct":0,"durationMs":1,"deckId":"d1"})",
      fmt::format(R"({{"id":"{}","answered":1,"correct":0,"durationMs":1.5,"deckId":"d1"}})", kRound),
      fmt::format(R"({{"id":"{}","answered":1,"correct":0,"durationMs":-1,"deckId":"d1"}})", kRound),
      fmt::format(R"({{"id":"{}","answered":1.0,"correct":0,"durationMs":1,"deckId":"d1"}})", kRound),
      body(1, 0, R"("deckId":"d1","folderId":"f1")"),
      body(1, 0, R"("other":1)"),
      body(1, 0, R"("deckId":"a.b")"),
      "[]",
  };
  for (const auto& b : bodies) EXPECT_EQ(report(b), bad) << b;
  EXPECT_EQ(number("SELECT count(*) FROM activity_log"), 0);
  // A scope key that is not text counts as absent.
  EXPECT_EQ(report(body(1, 1, R"("deckId":"d1","folderId":7)")), R"(200 {"ok":true})");
}

// The refusals come first and leave the log empty, so the single row counted at the end can come
// only from the accepted reports.
TEST_F(CramResultRoute, BoundByTheScopesCards) {
  deck("small", 12);
  EXPECT_EQ(report(body(13, 0, R"("deckId":"small")")), R"(400 {"error":"too_many"})");
  put("libraryFolders", "f1", {{"id", "f1"}, {"parentId", nullptr}, {"kind", "deck"}, {"name", "F"}, {"updatedAt", 1}});
  put("libraryFolders", "f2", {{"id", "f2"}, {"parentId", "f1"}, {"kind", "deck"}, {"name", "G"}, {"updatedAt", 1}});
  deck("big1", 600, "f1");
  deck("big2", 400, "f2");
  // Folder f1 holds 600 cards itself and 400 more through f2, yet 301 answers are too many and 300
  // below are accepted. A fixed bound of 300 therefore applies on top of the number of cards; the
  // small deck's bound is its 12 cards.
  EXPECT_EQ(report(body(301, 0, R"("folderId":"f1")")), R"(400 {"error":"too_many"})");
  EXPECT_EQ(number("SELECT count(*) FROM activity_log"), 0);
  deck("gone", 5, nullptr, true);
  EXPECT_EQ(report(body(1, 0, R"("deckId":"gone")")), R"(404 {"error":"not_found"})");
  EXPECT_EQ(report(body(1, 0, R"("folderId":"nope")")), R"(404 {"error":"not_found"})");
  EXPECT_EQ(number("SELECT count(*) FROM activity_log"), 0);
  EXPECT_EQ(report(body(300, 10, R"("folderId":"f1")")), R"(200 {"ok":true})");
  EXPECT_EQ(report(body(12, 10, R"("deckId":"small")")), R"(200 {"ok":true})");  // the same round: no new row
  EXPECT_EQ(number("SELECT count(*) FROM activity_log"), 1);
}

TEST_F(CramResultRoute, OneRowPerRoundDatedByItsFirstReport) {
  deck("d1", 20);
  // The duration of 100000000 ms is longer than a day and is stored as 86400000, the length of one
  // day, instead of being refused.
  const std::string b = fmt::format(R"({{"id":"{}","answered":10,"correct":7,"durationMs":100000000,"deckId":"d1"}})",
                                    kRound);
  EXPECT_EQ(report(b), R"(200 {"ok":true})");
  // The row's date comes from today_local_date(), while created_at comes from the fixed clock, so
  // the two need not name the same day.
  const std::string today = today_local_date();
  EXPECT_EQ(text("SELECT kind || ' ' || local_date || ' ' || ledger_epoch || ' ' || answered || ' ' || correct || ' ' "
                 "|| duration_ms || ' ' || created_at FROM activity_log"),
            "cram " + today + " 0 10 7 86400000 1709640000250");
  // The day's ledger counts the round as one session with its answers.
  EXPECT_EQ(text("SELECT json_extract(data, '$.sessionCount') || ' ' || json_extract(data, '$.questionCount') || ' ' || "
                 "json_extract(data, '$.correctCount') || ' ' || json_extract(data, '$.date') FROM rows WHERE kind = "
                 "'dailyActivityLedger'"),
            "1 10 7 " + today);
  // Sent again the next day, with another epoch in the settings: the first report's row stands.
  put("userSettings", "1", {{"row", {{"progressResetAt", 5}}}});
  // The clock, the epoch and the date have now all changed. Had the second report rewritten the
  // row, at least one of the three columns read below would differ.
  clock_.set(1'709'640'000'250 + 86'400'000);
  const auto again = job_on("2099-01-02", CramResultRequest{Json::parse(b), study::FlashcardScope{study::FlashcardScope::Kind::deck, "d1"}});
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(std::holds_alternative<Done>(*again));
  // group_concat joins the rows with commas, so a second row would lengthen the text: one
  // comparison checks both the number of rows and their content.
  EXPECT_EQ(text("SELECT group_concat(local_date || '/' || ledger_epoch || '/' || created_at) FROM activity_log"),
            today + "/0/1709640000250");
  EXPECT_EQ(number("SELECT count(*) FROM rows WHERE kind = 'dailyActivityLedger' AND json_extract(data, '$.date') = "
                   "'2099-01-02'"),
            0);
}

TEST_F(CramResultRoute, StoreErrorWritesNothing) {
  deck("d1", 20);
  // The trigger stops the ledger's insert and lets the one into activity_log pass. RAISE(ABORT)
  // undoes just the failing statement, so a log row written before it disappears only if the whole
  // job is rolled back. Without that, the round would be logged but missing from the day's ledger.
  sql("CREATE TRIGGER no_ledger BEFORE INSERT ON rows WHEN NEW.kind = 'dailyActivityLedger' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_EQ(report(body(5, 5, R"("deckId":"d1")")), R"(500 {"error":"failed"})");
  EXPECT_EQ(number("SELECT count(*) FROM activity_log"), 0);
}

}  // namespace
