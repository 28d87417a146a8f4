// The statements that find synced documents through the document indexes must keep exactly the
// rows of the plain statements they replace, on documents as other clients and older versions
// leave them: members missing, of another type, numbers as text, JSON5, escapes, tombstones,
// other owners and other kinds. Each pair runs over one table of such documents with a list of
// keys, and the rows are compared one for one, in order. Each indexed statement must also be
// answered through its index, or it is no faster than the scan it replaced.
#include "study/common/indexed_queries.h"
#include "study/library/library_listing.h"
#include "study/handouts/exam_choice.h"
#include "study/quiz/daily_ledger.h"
#include "study/quiz/question_pools.h"
#include "study/results/analytics_answers.h"
#include "study/results/progress_queries.h"
#include "common/saturating.h"
#include "store/content_memo.h"
#include "store/schema.h"
#include "store/store_functions.h"
#include "study_fixture.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <fmt/format.h>

#include <optional>
#include <random>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

using namespace telv;
using namespace telv::study;
using namespace telv::study::testing;

namespace {

// Values of the member a statement finds by, as JSON5 text, and the keys the statements are
// asked for. Each key meets some value that equals it only under another type or spelling.
const std::vector<std::string> kMemberValues = {
    "'k1'", "\"k1\"", "\"k\\u0031\"", "5", "5.0", "\"5\"", "true", "1", "null", "{\"a\":1}", "[1,2]", "\"\"",
    "\"K1\"", "\"k1 \"", "-0", "1e2", "\"100\"", "{a:1}", "0x10", "\"16\""};
const std::vector<std::string> kKeys = {"k1", "5", "5.0", "1", "true", "", "{\"a\":1}", "[1,2]", "100",
                                        "1e2", "16", "0x10", "K1", "null"};

// Binds the parameters after ?1, the key.
using BindRest = void (*)(store::Statement&);
void limit_1000(store::Statement& s) { s.bind(2, std::int64_t{1000}); }

// The pass over every card keeps the rows whose deck id is the wanted text.
const std::string kPassOverCardsOfOneDeck =
    "SELECT id, json_extract(data, '$.deckId'),"
    " CASE WHEN json_type(data, '$.sortOrder') = 'integer' THEN json_extract(data, '$.sortOrder') END,"
    " CASE WHEN json_type(data, '$.state') = 'integer' THEN json_extract(data, '$.state') END,"
    " CASE WHEN json_type(data, '$.due') IN ('integer', 'real') THEN json_extract(data, '$.due') END,"
    " CASE WHEN json_type(data, '$.firstReviewedAt') IN ('integer', 'real')"
    " THEN json_extract(data, '$.firstReviewedAt') END,"
    " CASE WHEN json_type(data, '$.stability') IN ('integer', 'real') THEN json_extract(data, '$.stability') END"
    " FROM rows WHERE kind = 'flashcards' AND deleted_at IS NULL AND json_type(data, '$.deckId') = 'text'"
    " AND json_extract(data, '$.deckId') = ?1 ORDER BY id";

struct Pair {
  const char* name;
  const char* kind;    // of the planted documents
  const char* member;  // the member the statements find by
  std::string_view quoted;
  std::string_view indexed;
  const char* index;   // the index the indexed statement must use
  BindRest bind_rest = nullptr;
};

const Pair kPairs[] = {
    {"a session's answers", "sessionAnswers", "sessionId",
     "SELECT data FROM rows WHERE kind = 'sessionAnswers' AND json_extract(data, '$.sessionId') = ?1\n"
     "          ORDER BY COALESCE(json_extract(data, '$.orderIndex'), 0), id LIMIT ?2",
     indexed_sql::kSessionAnswers, "rows_answers_by_session", limit_1000},
    {"a handout's marks", "handoutMarks", "handoutId",
     "SELECT data FROM rows WHERE kind = 'handoutMarks' AND deleted_at IS NULL AND json_extract(data, '$.handoutId') = ?1",
     indexed_sql::kHandoutMarks, "rows_marks_by_handout"},
    {"a handout's ink", "handoutInk", "handoutId",
     "SELECT data FROM rows WHERE kind = 'handoutInk' AND deleted_at IS NULL AND json_extract(data, '$.handoutId') = ?1",
     indexed_sql::kHandoutInk, "rows_ink_by_handout"},
    {"a deck's cards", "flashcards", "deckId",
     "SELECT id, data FROM rows WHERE kind = 'flashcards' AND deleted_at IS NULL AND json_extract(data, '$.deckId') = ?1",
     indexed_sql::kDeckCards, "rows_cards_by_deck"},
    {"a deck's card summaries", "flashcards", "deckId",
     std::string_view(kPassOverCardsOfOneDeck), indexed_sql::kDeckCardSummaries, "card_facts_by_deck"},
};

// One row's first seven columns, each with its storage type, so that 5 and 5.0 and "5" differ.
std::string row_text(const store::Statement& s) {
  std::string row;
  for (int c = 0; c < 7; ++c) {
    switch (s.column_type(c)) {
      case SQLITE_INTEGER: row += fmt::format("i{}|", s.column_int64(c).value_or(-1)); break;
      case SQLITE_FLOAT: row += fmt::format("f{}|", s.column_double(c).value_or(-1)); break;
      case SQLITE_TEXT: row += "t" + s.column_text(c).value_or("?") + "|"; break;
      default: row += "<null>|";
    }
  }
  return row;
}

class QueryEquivalence : public StudyDb {
 protected:
  void plant(const std::string& kind, const std::string& id, const std::string& json5) {
    auto s = db_.prepare("INSERT INTO rows(kind, id, data) VALUES (?1, ?2, ?3)");
    ASSERT_TRUE(s.has_value());
    s->bind(1, std::string_view(kind)).bind(2, std::string_view(id)).bind(3, std::string_view(json5));
    ASSERT_TRUE(s->run().has_value()) << json5;
  }

  // For every member value: a live document, a tombstone, one without the picked option, one of
  // another kind, and documents whose other members are odd, in ids that do not sort like the
  // order members.
  void plant_documents(const Pair& p) {
    int n = 0;
    for (const auto& v : kMemberValues) {
      const std::string m = p.member;
      const auto id = [&](const char* tag) { return fmt::format("{}-{:02}-{}", tag, 97 - n, n % 3); };
      plant(p.kind, id("live"),
            fmt::format("{{{}: {}, orderIndex: {}, selectedOptionId: 'o', deletedAt: null, finished: true, startedAt: {}}}",
                        m, v, n % 4, 1000 - n % 5));
      plant(p.kind, id("gone"), fmt::format("{{\"{}\": {}, \"orderIndex\": 1, \"selectedOptionId\": \"o\", \"deletedAt\": 17}}", m, v));
      plant(p.kind, id("bare"), fmt::format("{{\"{}\": {}, \"orderIndex\": \"2\", \"selectedOptionId\": 3}}", m, v));
      plant(p.kind, id("odd"), fmt::format("{{\"{}\": {}, \"orderIndex\": null, \"deletedAt\": \"\"}}", m, v));
      plant(p.kind, id("json5"),
            fmt::format("{{ {}: {}, orderIndex: -1, selectedOptionId: 'p', finished: 1, startedAt: '{}', mode: 'guided', }}",
                        m, v, n));
      plant(p.kind, id("post"), fmt::format("{{\"{}\": {}, \"finished\": true, \"mode\": \"guided\", \"guidedPhase\": \"post\"}}", m, v));
      plant(std::string_view(p.kind) == "sessions" ? "sessionAnswers" : "sessions", id("other"),
            fmt::format("{{\"{}\": {}, \"selectedOptionId\": \"o\", \"finished\": true}}", m, v));
      ++n;
    }
    plant(p.kind, "missing", R"({"orderIndex": 0, "selectedOptionId": "o"})");
    plant(p.kind, "not-an-object", "[\"k1\"]");
    plant(p.kind, "scalar", "\"k1\"");
  }

  // Every row of the statement for the key, each as its columns joined.
  std::vector<std::string> rows_of(std::string_view sql, const std::string& key, BindRest bind_rest) {
    auto s = db_.prepare(sql);
    EXPECT_TRUE(s.has_value()) << sql;
    if (!s) return {};
    s->bind(1, std::string_view(key));
    if (bind_rest) bind_rest(*s);
    std::vector<std::string> out;
    while (true) {
      auto has = s->step();
      EXPECT_TRUE(has.has_value()) << sql;
      if (!has || !*has) break;
      out.push_back(row_text(*s));
    }
    return out;
  }

  std::string plan_of(std::string_view sql, BindRest bind_rest) {
    auto s = db_.prepare("EXPLAIN QUERY PLAN " + std::string(sql));
    EXPECT_TRUE(s.has_value());
    if (!s) return {};
    s->bind(1, std::string_view("k1"));
    if (bind_rest) bind_rest(*s);
    std::string plan;
    while (s->step().value_or(false)) plan += s->column_text(3).value_or("") + "\n";
    return plan;
  }
};

TEST_F(QueryEquivalence, IndexedStatementsKeepTheRowsOfThePlainOnes) {
  for (const auto& p : kPairs) {
    SCOPED_TRACE(p.name);
    exec("BEGIN; DELETE FROM rows;");
    plant_documents(p);
    exec("COMMIT");
    std::size_t found = 0;
    for (const auto& key : kKeys) {
      const auto want = rows_of(p.quoted, key, p.bind_rest);
      EXPECT_EQ(rows_of(p.indexed, key, p.bind_rest), want) << "key " << key;
      found += want.size();
    }
    // The documents do reach the statements: a table of empty answers would prove nothing.
    EXPECT_GT(found, 0u);
  }
}

TEST_F(QueryEquivalence, IndexedStatementsAreAnsweredThroughTheirIndexes) {
  for (const auto& p : kPairs) {
    SCOPED_TRACE(p.name);
    EXPECT_NE(plan_of(p.indexed, p.bind_rest).find(fmt::format("INDEX {} (", p.index)), std::string::npos)
        << plan_of(p.indexed, p.bind_rest);
  }
}

// The history's page as its statement over the documents found it.
constexpr const char* kHistoryOverDocuments =
    "SELECT r.data, s.name, t.name, r.id FROM rows r\n"
    "  LEFT JOIN subjects s ON s.id = json_extract(r.data, '$.subjectId') AND s.exam_id = ?1\n"
    "  LEFT JOIN topics t ON t.id = json_extract(r.data, '$.topicId')\n"
    "    AND t.subject_id IN (SELECT id FROM subjects WHERE exam_id = ?1)\n"
    " WHERE r.kind = 'sessions' AND json_extract(r.data, '$.examId') = ?1\n"
    "   AND json_extract(r.data, '$.finished') = 1\n"
    "   AND COALESCE(json_extract(r.data, '$.startedAt'), 0) > ?2\n"
    "   AND (COALESCE(json_extract(r.data, '$.mode'), '') <> 'guided' OR json_extract(r.data, '$.guidedPhase') = "
    "'post')\n"
    "   AND (?3 IS NULL OR json_extract(r.data, '$.startedAt') < ?3)\n"
    "   AND (?7 IS NULL OR (json_extract(r.data, '$.startedAt'), r.id) <\n"
    "        (SELECT json_extract(c.data, '$.startedAt'), c.id FROM rows c WHERE c.kind = 'sessions' AND c.id = ?7))\n"
    "   AND (?4 IS NULL OR json_extract(r.data, '$.mode') = ?4)\n"
    "   AND (?5 = 0 OR json_extract(r.data, '$.starred') = 1)\n"
    " ORDER BY json_extract(r.data, '$.startedAt') DESC, r.id DESC LIMIT ?6";

// Sessions as other clients leave them: each member of the page's filters takes every type and
// spelling, start times tie across ids, and tombstones, other kinds and other exams sit beside
// them. Every request of the table (exam, reset, start bound, cursor, mode, starred, page size)
// must list the same rows in the same order.
TEST_F(QueryEquivalence, HistoryPagesListWhatTheStatementOverTheDocumentsLists) {
  exec("INSERT INTO exams(id, code, name, display_order, is_active) VALUES ('e1', 'c1', 'E', 1, 1);"
       "INSERT INTO subjects(id, exam_id, name, display_order) VALUES ('s1', 'e1', 'S', 1);"
       "INSERT INTO topics(id, subject_id, name, display_order) VALUES ('t1', 's1', 'T', 1)");
  const std::vector<std::string> exams = {"'e1'", "\"e\\u0031\"", "\"E1\"", "7", "\"7\"", "null"};
  const std::vector<std::string> starts = {"5000", "5000.0", "4000.5", "\"6000\"", "null", "-1", "9e18", "3000"};
  const std::vector<std::string> finished = {"true", "1", "1.0", "\"1\"", "false", "null"};
  const std::vector<std::string> modes = {"'practice'", "\"guided\", guidedPhase: 'post'", "\"guided\", guidedPhase: 'pre'",
                                          "'guided'", "null", "7", "'mock', starred: true", "'random', starred: 1"};
  exec("BEGIN");
  int n = 0;
  for (const auto& e : exams) {
    for (std::size_t i = 0; i < 24; ++i, ++n) {
      const std::string doc = fmt::format(
          "{{examId: {}, startedAt: {}, finished: {}, mode: {}, subjectId: 's1', topicId: {}, deletedAt: {}}}", e,
          starts[(i + n) % starts.size()], finished[(i / 2 + n) % finished.size()], modes[(i / 3 + n) % modes.size()],
          n % 3 == 0 ? "'t1'" : "'t2'", n % 11 == 0 ? "5" : "null");
      plant("sessions", fmt::format("s{:03}", (n * 53) % 400), doc);
    }
  }
  plant("sessions", "missing-all", "{}");
  plant("sessions", "not-an-object", "[\"e1\"]");
  plant("sessionAnswers", "s-answer", "{examId: 'e1', startedAt: 5000, finished: true, mode: 'practice'}");
  exec("COMMIT");

  struct Request {
    const char* exam;
    std::int64_t reset;
    std::optional<std::int64_t> before;
    std::optional<std::string> before_id;
    std::optional<std::string> mode;
    bool starred;
    std::int64_t limit;
  };
  std::vector<Request> requests = {
      {"e1", 0, {}, {}, {}, false, 51},         {"e1", 0, {}, {}, {}, false, 3},
      {"e1", -5, {}, {}, {}, false, 1000},      {"e1", 4500, {}, {}, {}, false, 1000},
      {"e1", 0, 5000, {}, {}, false, 1000},     {"e1", 0, {}, {}, "practice", false, 1000},
      {"e1", 0, {}, {}, "guided", false, 1000}, {"e1", 0, {}, {}, {}, true, 1000},
      {"7", 0, {}, {}, {}, false, 1000},        {"E1", 0, {}, {}, {}, false, 1000},
      {"e1", 0, {}, "missing-all", {}, false, 1000}, {"e1", 0, {}, "not-there", {}, false, 1000},
      {"e1", 0, {}, "s-answer", {}, false, 1000},
  };
  // Cursors at every listed session of the first exam, whatever its start time's type.
  for (int i = 0; i < 400; i += 7) requests.push_back({"e1", 0, {}, fmt::format("s{:03}", i), {}, false, 4});
  const auto rows = [&](std::string_view sql, const Request& r) {
    auto s = db_.prepare(sql);
    EXPECT_TRUE(s.has_value()) << sql;
    std::vector<std::string> out;
    if (!s) return out;
    s->bind(1, std::string_view(r.exam)).bind(2, r.reset);
    if (r.before) s->bind(3, *r.before);
    if (r.before_id) s->bind(7, std::string_view(*r.before_id));
    if (r.mode) s->bind(4, std::string_view(*r.mode));
    s->bind(5, std::int64_t{r.starred ? 1 : 0}).bind(6, r.limit);
    while (s->step().value_or(false)) out.push_back(row_text(*s));
    return out;
  };
  std::size_t listed = 0;
  for (const auto& r : requests) {
    SCOPED_TRACE(fmt::format("{} {} {} {} {} {}", r.exam, r.reset, r.before.value_or(-1), r.before_id.value_or("-"),
                             r.mode.value_or("-"), r.starred));
    const auto want = rows(kHistoryOverDocuments, r);
    EXPECT_EQ(rows(indexed_sql::kHistoryPage, r), want);
    listed += want.size();
  }
  EXPECT_GT(listed, 100u);
  // The page walks its exam's index instead of every session.
  auto plan = db_.prepare("EXPLAIN QUERY PLAN " + std::string(indexed_sql::kHistoryPage));
  ASSERT_TRUE(plan.has_value());
  plan->bind(1, std::string_view("e1")).bind(2, std::int64_t{0}).bind(5, std::int64_t{0}).bind(6, std::int64_t{51});
  std::string text;
  while (plan->step().value_or(false)) text += plan->column_text(3).value_or("") + "\n";
  EXPECT_NE(text.find("USING COVERING INDEX session_facts_by_exam (exam_id=?)"), std::string::npos) << text;
  EXPECT_EQ(text.find("TEMP B-TREE"), std::string::npos) << text;
}

// The analytics screen reads the answer history once and derives from it what three statements
// used to read: the weighted view below, the newest answers and the score points. On answers as
// other clients leave them, each figure must be the one its statement gives.
constexpr const char* kWeightedView =
    "WITH s AS (SELECT id, COALESCE(json_extract(data, '$.mode'), '') AS mode FROM rows WHERE kind = 'sessions' "
    "AND json_extract(data, '$.examId') = ?1 AND COALESCE(json_extract(data, '$.startedAt'), 0) > ?2 AND "
    "(COALESCE(json_extract(data, '$.mode'), '') <> 'guided' OR json_extract(data, '$.guidedPhase') = 'post')), "
    "a AS (SELECT s.mode AS mode, json_extract(r.data, '$.questionId') AS qid, json_extract(r.data, '$.answeredAt') "
    "AS at, json_type(r.data, '$.isCorrect') = 'true' AS ok, COALESCE(json_extract(r.data, '$.pointsEarned'), "
    "json_type(r.data, '$.isCorrect') = 'true') AS earned, COALESCE(json_extract(r.data, '$.pointsPossible'), 1) AS "
    "possible FROM rows r JOIN s ON s.id = json_extract(r.data, '$.sessionId') WHERE r.kind = 'sessionAnswers' AND "
    "json_type(r.data, '$.isCorrect') IN ('true', 'false') AND json_type(r.data, '$.selectedOptionId') = 'text' AND "
    "COALESCE(json_extract(r.data, '$.answeredAt'), json_extract(r.data, '$.updatedAt'), 0) > ?2), "
    "w AS (SELECT a.*, CASE WHEN a.at >= ?3 THEN 1.0 WHEN a.at >= ?4 THEN 0.5 ELSE 0.25 END AS w FROM a) "
    "SELECT t.subject_id, t.id, a.mode, SUM(a.w), SUM(a.possible * a.w), SUM(a.earned * a.w) FROM w a "
    "JOIN questions q ON q.id = a.qid LEFT JOIN subtopics qst ON qst.id = q.subtopic_id "
    "JOIN topics t ON t.id = COALESCE(q.topic_id, qst.topic_id) JOIN subjects sj ON sj.id = t.subject_id AND "
    "sj.exam_id = ?1 WHERE q.is_active = 1 GROUP BY t.subject_id, t.id, a.mode ORDER BY t.subject_id, t.id, a.mode";

constexpr const char* kNewestAnswers =
    "WITH s AS ( SELECT id, json_extract(data, '$.mode') = 'practice' AS is_pr FROM rows WHERE kind = 'sessions' AND "
    "json_extract(data, '$.examId') = ?1 AND COALESCE(json_extract(data, '$.startedAt'), 0) > ?2 AND "
    "(COALESCE(json_extract(data, '$.mode'), '') <> 'guided' OR json_extract(data, '$.guidedPhase') = 'post') ), a AS "
    "( SELECT json_extract(r.data, '$.questionId') AS qid, s.is_pr, json_extract(r.data, '$.selectedOptionIdsJson') "
    "AS picks_json, json_extract(r.data, '$.selectedOptionId') AS first_pick, COALESCE(json_extract(r.data, "
    "'$.isCorrect'), 0) = 1 AS ok, COALESCE(json_extract(r.data, '$.pointsEarned'), CASE WHEN json_extract(r.data, "
    "'$.isCorrect') = 1 THEN 1 ELSE 0 END) AS earned, COALESCE(json_extract(r.data, '$.pointsPossible'), 1) AS "
    "possible, COALESCE(json_extract(r.data, '$.answeredAt'), json_extract(r.data, '$.updatedAt'), 0) AS at, "
    "json_extract(r.data, '$.answeredAt') AS answered_at, r.id AS rid FROM rows r JOIN s ON s.id = "
    "json_extract(r.data, '$.sessionId') WHERE r.kind = 'sessionAnswers' AND json_type(r.data, '$.selectedOptionId') "
    "= 'text' AND COALESCE(json_extract(r.data, '$.answeredAt'), json_extract(r.data, '$.updatedAt'), 0) > ?2 ), "
    "ranked AS ( SELECT a.*, row_number() OVER (PARTITION BY qid ORDER BY answered_at DESC, rid DESC) AS rn_all, "
    "row_number() OVER (PARTITION BY qid ORDER BY is_pr DESC, answered_at DESC, rid DESC) AS rn_pr FROM a ) SELECT "
    "x.qid, x.picks_json, x.first_pick, x.ok, x.earned, x.possible, x.at, x.rn_all = 1, (x.is_pr = 1 AND x.rn_pr = "
    "1), t.id, t.subject_id FROM ranked x JOIN questions q ON q.id = x.qid LEFT JOIN subtopics st ON st.id = "
    "q.subtopic_id JOIN topics t ON t.id = COALESCE(q.topic_id, st.topic_id) JOIN subjects sj ON sj.id = "
    "t.subject_id AND sj.exam_id = ?1 WHERE (x.rn_all = 1 OR (x.is_pr = 1 AND x.rn_pr = 1)) AND q.is_active = 1 "
    "ORDER BY x.at DESC, x.qid DESC";

// The exam's finished sessions since the reset, as the study screen counted them.
constexpr const char* kFinishedSessions =
    "WITH s AS ( SELECT id, json_extract(data, '$.mode') = 'practice' AS is_pr FROM rows WHERE kind = 'sessions' "
    "AND json_extract(data, '$.examId') = ?1 AND COALESCE(json_extract(data, '$.startedAt'), 0) > ?2 "
    "AND (COALESCE(json_extract(data, '$.mode'), '') <> 'guided' OR json_extract(data, '$.guidedPhase') = 'post') ) "
    "SELECT count(*) FROM s JOIN rows r ON r.kind = 'sessions' AND r.id = s.id "
    "WHERE json_extract(r.data, '$.finished') = 1";

// The answers of the exam's quizzes other than guided ones since the reset, of active questions
// of the exam, with a pick or an answer time: the home screen's count over the documents.
constexpr const char* kTopicActivity =
    "WITH s AS (SELECT id, COALESCE(json_extract(data, '$.mode'), '') AS mode FROM rows WHERE kind = 'sessions' "
    "AND json_extract(data, '$.examId') = ?1 AND COALESCE(json_extract(data, '$.startedAt'), 0) > ?2 AND "
    "COALESCE(json_extract(data, '$.mode'), '') <> 'guided') SELECT count(*) FROM rows r WHERE r.kind = "
    "'sessionAnswers' AND json_extract(r.data, '$.sessionId') IN (SELECT id FROM s) AND "
    "COALESCE(json_extract(r.data, '$.answeredAt'), json_extract(r.data, '$.updatedAt'), 0) > ?2 AND "
    "COALESCE(json_extract(r.data, '$.selectedOptionId'), json_extract(r.data, '$.answeredAt')) IS NOT NULL AND "
    "json_extract(r.data, '$.questionId') IN (SELECT q.id FROM questions q LEFT JOIN subtopics qst ON qst.id = "
    "q.subtopic_id JOIN topics t ON t.id = COALESCE(q.topic_id, qst.topic_id) JOIN subjects sj ON sj.id = "
    "t.subject_id AND sj.exam_id = ?1 WHERE q.is_active = 1)";

// A column of the newest-answers statement as an integer: NULL as 0, a real truncated, text none.
std::optional<std::int64_t> whole(const store::Statement& s, int col) {
  if (s.column_is_null(col)) return std::int64_t{0};
  if (s.column_type(col) == 1 /* SQLITE_INTEGER */) return *s.column_int64(col);
  auto d = s.column_double(col);
  if (!d) return std::nullopt;
  return common::f64_to_i64(*d);
}

std::optional<std::string> text_or_none(const store::Statement& s, int col) {
  if (s.column_type(col) != 3 /* SQLITE_TEXT */) return std::nullopt;
  return *s.column_text(col);
}

std::int64_t count_in(store::Connection& db, const std::string& sql) { return store::query_int64(db, sql).value_or(-1); }

// The newest answers as the statement gives them, less the rows that do not read.
std::optional<LatestAnswers> quoted_newest(store::Connection& db, std::int64_t since) {
  auto s = db.prepare(kNewestAnswers);
  EXPECT_TRUE(s.has_value());
  s->bind(1, std::string_view("e1")).bind(2, since);
  LatestAnswers out;
  while (s->step().value()) {
    LatestAnswer a;
    auto qid = s->column_text(0);
    auto ok = s->column_int64(3);
    auto earned = whole(*s, 4), possible = whole(*s, 5), at = whole(*s, 6);
    auto topic = s->column_text(9), subject = s->column_text(10);
    // A row that does not read (another device's odd member) is left out of both lists.
    if (!qid || !ok || !earned || !possible || !at || !topic || !subject) continue;
    a.question_id = *qid;
    a.picks = latest_answer_picks(text_or_none(*s, 1), text_or_none(*s, 2));
    a.correct = *ok != 0;
    a.earned = *earned;
    a.possible = *possible;
    a.at = *at;
    a.topic_id = *topic;
    a.subject_id = *subject;
    if (*s->column_int64(8) != 0) out.practice_latest.push_back(a);
    if (*s->column_int64(7) != 0) out.any_latest.push_back(std::move(a));
  }
  return out;
}

constexpr std::int64_t kQueryNow = 100'000'000'000;
constexpr std::int64_t kDayMs = 86'400'000;
constexpr std::int64_t kFullFrom = kQueryNow - 30 * kDayMs;
constexpr std::int64_t kHalfFrom = kQueryNow - 90 * kDayMs;
constexpr std::int64_t kPointsFrom = kQueryNow - 84 * kDayMs;

std::string figure_text(double d) { return fmt::format("{:.17g}", d); }

std::vector<std::string> weighted_text(const std::vector<ModeTopicWeights>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) {
    out.push_back(fmt::format("{}|{}|{}|{}|{}|{}", r.subject_id, r.topic_id, r.mode, figure_text(r.weight_sum),
                              figure_text(r.weighted_possible), figure_text(r.weighted_earned)));
  }
  return out;
}

std::vector<std::string> latest_text(const std::vector<LatestAnswer>& answers) {
  std::vector<std::string> out;
  for (const auto& a : answers) {
    std::string picks;
    for (const auto& p : a.picks) picks += p + ",";
    out.push_back(fmt::format("{}|{}|{}|{}|{}|{}|{}|{}", a.question_id, a.topic_id, a.subject_id, picks, a.correct,
                              a.earned, a.possible, a.at));
  }
  return out;
}

// The study screen's tallies as it took them over the ordered lists: per topic of the newest
// practice answers, and the wrong newest answers of any kind.
LatestTallies tallied_from_lists(const LatestAnswers& latest) {
  LatestTallies out;
  for (const auto& a : latest.any_latest) out.wrong += a.correct ? 0 : 1;
  for (const auto& a : latest.practice_latest) {
    auto& t = out.practice_by_topic[a.topic_id];
    ++t.answered;
    t.earned += static_cast<double>(a.earned);
    t.possible += static_cast<double>(a.possible);
    if (!a.correct) ++t.wrong;
  }
  return out;
}

std::vector<std::string> tallies_text(const LatestTallies& t) {
  std::vector<std::string> out{fmt::format("wrong {}", t.wrong)};
  for (const auto& [topic, x] : std::map(t.practice_by_topic.begin(), t.practice_by_topic.end())) {
    out.push_back(fmt::format("{}|{}|{}|{}|{}", topic, x.answered, figure_text(x.earned), figure_text(x.possible), x.wrong));
  }
  return out;
}

std::vector<std::string> points_text(const std::vector<ScorePoint>& points) {
  std::vector<std::string> out;
  for (const auto& p : points) out.push_back(fmt::format("{}|{}|{}", p.at, figure_text(p.earned), figure_text(p.possible)));
  return out;
}

class AnalyticsQueryEquivalence : public QueryEquivalence {
 protected:
  void SetUp() override { plant_exams(); }

  void plant_exams() {
    exec(R"sql(BEGIN;
INSERT INTO exams(id, code, name) VALUES ('e1', 'one', 'One'), ('e2', 'two', 'Two');
INSERT INTO subjects(id, exam_id, name, display_order) VALUES ('sA', 'e1', 'A', 0), ('sB', 'e1', 'B', 1),
  ('sZ', 'e2', 'Z', 0);
INSERT INTO topics(id, subject_id, name, display_order) VALUES ('tA', 'sA', 'A', 0), ('tB', 'sB', 'B', 0),
  ('tZ', 'sZ', 'Z', 0);
INSERT INTO subtopics(id, topic_id, name, display_order) VALUES ('stB', 'tB', 'B1', 0);
INSERT INTO questions(id, topic_id, subtopic_id, stem, is_active) VALUES ('q1', 'tA', NULL, 's', 1),
  ('q2', 'tB', 'stB', 's', 1), ('q3', 'tA', NULL, 's', 0), ('qz', 'tZ', NULL, 's', 1), ('5', 'tA', NULL, 's', 1),
  ('9.0', 'tB', NULL, 's', 1), ('q4', 'tB', NULL, 's', 1), ('q6', 'tA', NULL, 's', 1);
COMMIT;)sql");
  }

  // The three statements' figures, or nothing when one of them fails.
  std::optional<AnalyticsAnswerFigures> quoted(std::int64_t since) {
    AnalyticsAnswerFigures f;
    auto s = db_.prepare(kWeightedView);
    EXPECT_TRUE(s.has_value());
    s->bind(1, std::string_view("e1")).bind(2, since).bind(3, kFullFrom).bind(4, kHalfFrom);
    for (;;) {
      auto row = progress_rows_next(*s);
      if (!row) return std::nullopt;
      if (!*row) break;
      f.weighted_rows.push_back(std::move(**row));
    }
    auto latest = quoted_newest(db_, since);
    auto points = progress_score_points(db_, "e1", since, kPointsFrom);
    if (!latest || !points) return std::nullopt;
    f.latest = std::move(*latest);
    f.score_points = std::move(*points);
    return f;
  }

  std::optional<AnalyticsAnswerFigures> figures(std::int64_t since) {
    auto f = analytics_answer_figures(db_, "e1", since, kFullFrom, kHalfFrom, kPointsFrom);
    if (!f) return std::nullopt;
    return std::move(*f);
  }

  // Sessions of every kind the filters tell apart, and 700 answers over them whose members take
  // every spelling and type other clients leave, in one transaction.
  void plant_history() {
    // Sessions of every kind the filters tell apart, each with its own id spelling.
    const std::vector<std::pair<std::string, std::string>> sessions = {
        {"p", "{examId: 'e1', mode: 'practice', startedAt: 5000}"},
        {"r", "{\"examId\": \"e1\", \"mode\": \"random\", \"startedAt\": 6000.5}"},
        {"m", "{\"examId\": \"e1\", \"mode\": \"mock\", \"startedAt\": \"7000\"}"},
        {"gpre", "{\"examId\": \"e1\", \"mode\": \"guided\", \"guidedPhase\": \"pre\", \"startedAt\": 8000}"},
        {"gpost", "{\"examId\": \"e1\", \"mode\": \"guided\", \"guidedPhase\": \"post\", \"startedAt\": 8000}"},
        {"nomode", "{\"examId\": \"e1\", \"startedAt\": 9000}"},
        {"old", "{\"examId\": \"e1\", \"mode\": \"practice\", \"startedAt\": 100}"},
        {"other", "{\"examId\": \"e2\", \"mode\": \"practice\", \"startedAt\": 9000}"},
        {"gone", "{\"examId\": \"e1\", \"mode\": \"random\", \"startedAt\": 9000, \"deletedAt\": 5}"},
        {"7", "{\"examId\": \"e1\", \"mode\": \"practice\", \"startedAt\": 9000}"},
    };
    exec("BEGIN");
    for (const auto& [id, doc] : sessions) plant("sessions", id, doc);
    const std::vector<std::string> session_refs = {"'p'", "\"r\"", "\"m\"", "\"gpre\"", "\"gpost\"", "\"nomode\"",
                                                   "\"old\"", "\"other\"", "\"gone\"", "7", "7.0", "\"missing\""};
    const std::vector<std::string> questions = {"\"q1\"", "'q2'", "\"q3\"", "\"qz\"", "\"q\\u0031\"", "8", "8.0",
                                                "\"nope\"", "null"};
    const std::vector<std::string> times = {
        std::to_string(kQueryNow - kDayMs),      std::to_string(kQueryNow - 60 * kDayMs), std::to_string(kQueryNow - 200 * kDayMs),
        std::to_string(kQueryNow - 2 * kDayMs) + ".5", "null",                    std::to_string(kFullFrom),
        std::to_string(kHalfFrom),          "3000"};
    const std::vector<std::string> correct = {"true", "false", "1", "0", "null", "\"true\"", "'yes'", "[true]"};
    const std::vector<std::string> points = {"", "pointsEarned: 1, pointsPossible: 2,", "pointsEarned: 0.5,",
                                             "pointsEarned: null, pointsPossible: null,", "pointsPossible: 3.25,",
                                             "pointsEarned: 2, pointsPossible: 1,"};
    const std::vector<std::string> picks = {"selectedOptionId: 'o1',", "selectedOptionId: 'o2', selectedOptionIdsJson: '[\"o2\",\"o3\"]',",
                                            "selectedOptionId: 3,", "", "selectedOptionId: null,",
                                            "selectedOptionId: 'o4', selectedOptionIdsJson: 'not json',"};
    for (int i = 0; i < 700; ++i) {
      const std::string& t = times[i % times.size()];
      // Distinct times within each kind of time, so that no two answers of a question tie.
      const std::string at = t == "null" ? "null" : t.find('.') != std::string::npos ? t : std::to_string(std::stoll(t) - i);
      const std::string doc = fmt::format(
          "{{sessionId: {}, questionId: {}, answeredAt: {}, updatedAt: {}, isCorrect: {}, {} {} orderIndex: {}}}",
          session_refs[i % session_refs.size()], questions[(i / 3) % questions.size()], at, kQueryNow - 5 * kDayMs - i,
          correct[(i / 7) % correct.size()], points[(i / 2) % points.size()], picks[(i / 5) % picks.size()], i);
      plant("sessionAnswers", fmt::format("a{:03}", (i * 37) % 1000), doc);
    }
    plant("sessionAnswers", "not-an-object", "[\"p\"]");
    // Answers of one question that tie on their time (none at all, or the same value as an integer
    // and as a real): the row id decides. And an integer time just above a real one.
    const std::pair<const char*, const char*> ties[] = {
        {"t-b", "{sessionId: 'p', questionId: 'q4', selectedOptionId: 'x', isCorrect: false, updatedAt: 99000000000}"},
        {"t-c", "{sessionId: 'p', questionId: 'q4', selectedOptionId: 'y', isCorrect: true, updatedAt: 99000000001}"},
        {"t-a", "{sessionId: 'r', questionId: 'q4', selectedOptionId: 'z', isCorrect: true, updatedAt: 99000000002}"},
        {"u-b", "{sessionId: 'p', questionId: 'q6', selectedOptionId: 'x', isCorrect: true, answeredAt: 99100000000}"},
        {"u-a", "{sessionId: 'p', questionId: 'q6', selectedOptionId: 'y', isCorrect: false, answeredAt: 99100000000.0}"},
        {"u-c", "{sessionId: 'r', questionId: 'q6', selectedOptionId: 'w', isCorrect: false, answeredAt: 99200000001}"},
        {"u-d", "{sessionId: 'r', questionId: 'q6', selectedOptionId: 'v', isCorrect: true, answeredAt: 99200000000.5}"},
    };
    for (const auto& [id, doc] : ties) plant("sessionAnswers", id, doc);
    exec("COMMIT");
  }

  // The home screen's answer count as its statement over the documents gives it.
  std::int64_t quoted_topic_activity(const char* exam, std::int64_t since, const char* sql = kTopicActivity) {
    auto s = db_.prepare(sql);
    EXPECT_TRUE(s.has_value());
    s->bind(1, std::string_view(exam)).bind(2, since);
    EXPECT_TRUE(s->step().value_or(false));
    return s->column_int64(0).value_or(-1);
  }

  void expect_topic_activity_as_quoted(std::int64_t since) {
    for (const char* exam : {"e1", "e2"}) {
      const auto got = progress_topic_activity(db_, exam, since);
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, quoted_topic_activity(exam, since)) << exam;
      const auto finished = count_finished_exam_sessions(db_, exam, since);
      ASSERT_TRUE(finished.has_value());
      EXPECT_EQ(*finished, quoted_topic_activity(exam, since, kFinishedSessions)) << exam;
    }
  }

  // The kept groups of newest answers and answer counts, each as its values: a number as its
  // value (5 and 5.0 alike, as the group's equality has it), the count key only where the group's
  // answers agree on it.
  static std::vector<std::string> groups_of(store::Connection& db) {
    auto s = db.prepare(
        "SELECT exam_id, CASE WHEN typeof(question_id) IN ('integer', 'real') THEN 'n' || (question_id + 0.0) "
        "ELSE quote(question_id) END, quote(mode_class), newest_id, quote(newest_at), quote(newest_v), quote(pass_max), "
        "quote(n), "
        "CASE WHEN mixed THEN 'mixed' ELSE quote(count_key) END, quote(count_min), quote(count_max), "
        "quote(newest_qid) || quote(newest_latest_at) || quote(newest_picks) || quote(newest_first_pick) || "
        "quote(newest_correct) || quote(newest_earned) || quote(newest_possible) "
        "FROM question_latest ORDER BY 1, 2, 3");
    EXPECT_TRUE(s.has_value());
    std::vector<std::string> out;
    while (s && s->step().value_or(false)) {
      std::string row;
      for (int c = 0; c < 12; ++c) row += s->column_optional_text(c).value_or(std::nullopt).value_or("<null>") + "|";
      out.push_back(std::move(row));
    }
    return out;
  }

  // This database's documents written into `copy`, in the given order, in one transaction.
  void copy_rows_into(store::Connection& copy, const char* order) {
    EXPECT_TRUE(copy.exec("BEGIN").has_value());
    auto read = db_.prepare(std::string("SELECT kind, id, data FROM rows ORDER BY ") + order);
    auto write = copy.prepare("INSERT INTO rows(kind, id, data) VALUES (?1, ?2, ?3)");
    EXPECT_TRUE(read.has_value() && write.has_value());
    while (read->step().value_or(false)) {
      const auto kind = *read->column_text(0), id = *read->column_text(1), data = *read->column_text(2);
      write->bind(1, std::string_view(kind)).bind(2, std::string_view(id)).bind(3, std::string_view(data));
      EXPECT_TRUE(write->run().has_value());
      write->reset();
    }
    EXPECT_TRUE(copy.exec("COMMIT").has_value());
  }

  // A database of its own holding this one's documents, written in the given order.
  store::Connection copy_rows(const std::string& name, const char* order) {
    store::Connection copy = open_study_db(dir_.path() / name);
    copy_rows_into(copy, order);
    return copy;
  }

  // The kept groups are what the same documents give when written afresh, answers before their
  // sessions and the newest first.
  void expect_groups_as_written_afresh() {
    static int copies = 0;
    store::Connection copy = copy_rows(fmt::format("copy{}.db", ++copies), "kind ASC, id DESC");
    EXPECT_EQ(groups_of(db_), groups_of(copy));
  }

  // Every kept group against its answers, however they came and went: the same groups, the same
  // counts, bounds that hold every answer's time, the count key where the group says its answers
  // agree, and the newest answer wherever the group says it knows it.
  void expect_groups_hold_their_answers() {
    const std::string truth =
        "WITH m AS (SELECT s.exam_id AS exam, f.question_id AS qid, CASE WHEN s.mode = 'practice' THEN 1 WHEN "
        "COALESCE(s.mode, '') <> 'guided' THEN 0 WHEN s.guided_phase = 'post' THEN 2 END AS cls, f.id AS id, "
        "f.answered_at AS at, min(COALESCE(s.started_at, 0), f.latest_at) AS v, f.pick_type IS 'text' AS ranked, "
        "COALESCE(f.first_pick, f.answered_at) IS NOT NULL AS picked, CASE WHEN typeof(f.question_id) IN "
        "('integer', 'real') THEN CAST(f.question_id AS TEXT) ELSE f.question_id END AS qt FROM answer_facts f "
        "JOIN session_facts s ON s.id = f.session_id WHERE s.exam_id IS NOT NULL AND f.question_id IS NOT NULL), "
        "c AS (SELECT *, picked AND cls IN (0, 1) AS counted FROM m WHERE cls IS NOT NULL), "
        "t AS (SELECT exam, qid, cls, sum(ranked) AS ranked_n, sum(counted) AS n, max(CASE WHEN ranked THEN v END) "
        "AS pass_max, min(CASE WHEN counted THEN v END) AS lo, max(CASE WHEN counted THEN v END) AS hi, "
        "min(CASE WHEN counted THEN qt END) AS k1, max(CASE WHEN counted THEN qt END) AS k2, (SELECT c2.id FROM c "
        "c2 WHERE c2.exam = c.exam AND c2.qid = c.qid AND c2.cls = c.cls AND c2.ranked ORDER BY c2.at DESC, c2.id "
        "DESC LIMIT 1) AS newest FROM c GROUP BY exam, qid, cls HAVING ranked_n > 0 OR n > 0) ";
    EXPECT_EQ(count(truth + "SELECT count(*) FROM t WHERE NOT EXISTS (SELECT 1 FROM question_latest g WHERE "
                            "g.exam_id = t.exam AND g.question_id = t.qid AND g.mode_class = t.cls)"), 0);
    EXPECT_EQ(count(truth + "SELECT count(*) FROM question_latest g LEFT JOIN t ON t.exam = g.exam_id AND t.qid = "
                            "g.question_id AND t.cls = g.mode_class WHERE t.exam IS NULL OR g.ranked_n <> t.ranked_n "
                            "OR g.n <> t.n OR (t.ranked_n > 0 AND NOT g.pass_max >= t.pass_max) OR (t.n > 0 AND NOT "
                            "(g.count_min <= t.lo AND g.count_max >= t.hi)) OR (t.n > 0 AND g.mixed = 0 AND "
                            "(t.k1 IS NOT g.count_key OR t.k2 IS NOT g.count_key)) OR (t.ranked_n > 0 AND g.stale = "
                            "0 AND g.newest_id IS NOT t.newest)"), 0);
    EXPECT_GT(count(truth + "SELECT count(*) FROM t"), 20);
    // Where a group knows its newest answer, what it keeps of it is that answer's facts as they stand.
    EXPECT_EQ(count("SELECT count(*) FROM question_latest g LEFT JOIN answer_facts f ON f.id = g.newest_id WHERE "
                    "g.stale = 0 AND g.ranked_n > 0 AND (f.id IS NULL OR g.newest_qid IS NOT f.question_id OR "
                    "g.newest_latest_at IS NOT f.latest_at OR g.newest_picks IS NOT f.picks_json OR "
                    "g.newest_first_pick IS NOT f.first_pick OR g.newest_correct IS NOT f.correct OR "
                    "g.newest_earned IS NOT f.points_earned OR g.newest_possible IS NOT f.points_possible)"),
              0);
  }

  // The three statements' figures and the newest answers alone, against the one read.
  void expect_figures_as_quoted(std::int64_t since) {
    const auto want = quoted(since);
    const auto got = figures(since);
    ASSERT_TRUE(want.has_value());
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(weighted_text(got->weighted_rows), weighted_text(want->weighted_rows));
    EXPECT_EQ(latest_text(got->latest.any_latest), latest_text(want->latest.any_latest));
    EXPECT_EQ(latest_text(got->latest.practice_latest), latest_text(want->latest.practice_latest));
    EXPECT_EQ(points_text(got->score_points), points_text(want->score_points));
    const auto newest = latest_answers_by_question(db_, "e1", since);
    ASSERT_TRUE(newest.has_value());
    EXPECT_EQ(latest_text(newest->any_latest), latest_text(want->latest.any_latest));
    EXPECT_EQ(latest_text(newest->practice_latest), latest_text(want->latest.practice_latest));
    // Without picks, or with the wrong answers' alone: the same answers, the picks left where asked.
    for (const auto picks : {AnswerPicks::wrong, AnswerPicks::none}) {
      const auto lean = latest_answers_by_question(db_, "e1", since, picks);
      ASSERT_TRUE(lean.has_value());
      for (auto [list, of] : {std::pair{want->latest.any_latest, lean->any_latest},
                              std::pair{want->latest.practice_latest, lean->practice_latest}}) {
        for (auto& a : list) {
          if (picks == AnswerPicks::none || a.correct) a.picks.clear();
        }
        EXPECT_EQ(latest_text(of), latest_text(list));
      }
    }
    // The mistakes review's wrong answers alone and the study screen's tallies, without the lists.
    auto wrong = want->latest.any_latest;
    std::erase_if(wrong, [](const LatestAnswer& a) { return a.correct; });
    const auto got_wrong = history_latest_wrong(db_, "e1", since);
    ASSERT_TRUE(got_wrong.has_value());
    EXPECT_EQ(latest_text(*got_wrong), latest_text(wrong));
    // A first page is the list's beginning, whatever the answers left out would have taken.
    for (const std::size_t limit : {std::size_t{0}, std::size_t{1}, wrong.size() / 2, wrong.size()}) {
      const auto page = history_latest_wrong(db_, "e1", since, limit);
      ASSERT_TRUE(page.has_value());
      const auto first = wrong.begin() + static_cast<std::ptrdiff_t>(std::min(limit, wrong.size()));
      EXPECT_EQ(latest_text(*page), latest_text({wrong.begin(), first})) << "limit " << limit;
    }
    const auto tallies = history_latest_tallies(db_, "e1", since);
    ASSERT_TRUE(tallies.has_value());
    EXPECT_EQ(tallies_text(*tallies), tallies_text(tallied_from_lists(want->latest)));
  }
};

TEST_F(AnalyticsQueryEquivalence, OneReadOfTheAnswersGivesWhatTheThreeStatementsGive) {
  plant_history();

  for (const std::int64_t since : {std::int64_t{0}, std::int64_t{5500}, kQueryNow - 100 * kDayMs}) {
    SCOPED_TRACE(since);
    expect_figures_as_quoted(since);
  }
  // The answers do reach every figure: a table of empty figures would prove nothing.
  const auto want = quoted(0);
  ASSERT_TRUE(want.has_value());
  EXPECT_GT(want->weighted_rows.size(), 5u);
  EXPECT_GT(want->latest.practice_latest.size(), 1u);
  EXPECT_GT(want->score_points.size(), 10u);
}

TEST_F(AnalyticsQueryEquivalence, LeavesOutWhatTheStatementsCannotRead) {
  struct Case {
    const char* what;
    const char* answer;
    const char* beside = nullptr;  // another answer, when the case needs one
  };
  // Each answer is planted alone beside one plain answer of the same question.
  const Case cases[] = {
      {"a time given as text", "{sessionId: 'p', questionId: 'q1', selectedOptionId: 'o', isCorrect: true, answeredAt: '99'}"},
      {"points given as text, recent", "{sessionId: 'p', questionId: 'q1', selectedOptionId: 'o', isCorrect: true, answeredAt: 99999999000, pointsEarned: '1'}"},
      {"points given as text, newest but old", "{sessionId: 'p', questionId: 'q1', selectedOptionId: 'o', isCorrect: true, answeredAt: 90000000000, pointsPossible: '2'}"},
      {"points given as text, not the newest", "{sessionId: 'p', questionId: 'q1', selectedOptionId: 'o', isCorrect: true, answeredAt: 1000, pointsPossible: '2'}"},
      {"a number for the question id", "{sessionId: 'p', questionId: 5, selectedOptionId: 'o', isCorrect: true, answeredAt: 99999999500}"},
      {"a number for an older question id", "{sessionId: 'p', questionId: 5, selectedOptionId: 'o', isCorrect: true, answeredAt: 99999999000}"},
      {"a number for the mode", "{sessionId: 'n', questionId: 'q1', selectedOptionId: 'o', isCorrect: false, answeredAt: 5000}"},
      {"an unscored number mode", "{sessionId: 'n', questionId: 'q1', selectedOptionId: 'o', answeredAt: 5000}"},
      {"a time given as text, unanswered", "{sessionId: 'p', questionId: 'q1', selectedOptionId: 'o', isCorrect: true, updatedAt: 'x'}"},
      // 9 and 9.0 are one question to the newest-answer ranking, but only "9.0" names a question:
      // the newest of the two decides whether the question is shown (a real id is left out).
      {"the newest of a question names none", "{sessionId: 'p', questionId: 9, selectedOptionId: 'o', isCorrect: true, answeredAt: 99999999900}",
       "{sessionId: 'p', questionId: 9.0, selectedOptionId: 'o', isCorrect: true, answeredAt: 3000}"},
      {"the newest of a question names one", "{sessionId: 'p', questionId: 9, selectedOptionId: 'o', isCorrect: true, answeredAt: 3000}",
       "{sessionId: 'p', questionId: 9.0, selectedOptionId: 'o', isCorrect: true, answeredAt: 99999999900}"},
      // The newest wrong answer cannot be read, the one after it can: a first page of the mistakes
      // review holds the second.
      {"a wrong answer's points given as text, newest", "{sessionId: 'p', questionId: 'q1', selectedOptionId: 'o', isCorrect: false, answeredAt: 99999999950, pointsEarned: '1'}",
       "{sessionId: 'p', questionId: 'q2', selectedOptionId: 'o', isCorrect: false, answeredAt: 99999999100}"},
      // Beside the plain answers' single points, a sum of these is no longer exact: its order counts.
      {"points beyond a double's whole numbers", "{sessionId: 'p', questionId: 'q6', selectedOptionId: 'o', isCorrect: true, answeredAt: 99999999900, pointsEarned: 9007199254740992, pointsPossible: 9007199254740993}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    exec("BEGIN; DELETE FROM rows;");
    plant("sessions", "p", "{examId: 'e1', mode: 'practice', startedAt: 10}");
    plant("sessions", "n", "{examId: 'e1', mode: 4, startedAt: 10}");
    plant("sessionAnswers", "plain", "{sessionId: 'p', questionId: '5', selectedOptionId: 'o', isCorrect: true, answeredAt: 99999999200}");
    plant("sessionAnswers", "plain-q1", "{sessionId: 'p', questionId: 'q1', selectedOptionId: 'o', isCorrect: true, answeredAt: 2000}");
    plant("sessionAnswers", "odd", c.answer);
    if (c.beside) plant("sessionAnswers", "beside", c.beside);
    exec("COMMIT");
    expect_figures_as_quoted(0);
    // The plain answer beside the odd one is always listed: one odd answer hides no other question.
    const auto newest = latest_answers_by_question(db_, "e1", 0);
    ASSERT_TRUE(newest.has_value());
    EXPECT_FALSE(newest->any_latest.empty());
  }
}

// The home screen's answer count and the study screen's count of finished sessions read the
// facts: on the same hostile history, on answers whose question id is a number that names a
// question only in its text form, and on sessions whose "finished" or start is of another type,
// each counts what its statement over the documents counts.
TEST_F(AnalyticsQueryEquivalence, CountsCountWhatTheirStatementsCount) {
  plant_history();
  exec(R"sql(BEGIN;
INSERT INTO rows(kind, id, data) VALUES
  ('sessionAnswers', 'n1', '{sessionId: "p", questionId: 5, selectedOptionId: "o", answeredAt: 99000000000}'),
  ('sessionAnswers', 'n2', '{sessionId: "p", questionId: 9.0, answeredAt: 99000000000}'),
  ('sessionAnswers', 'n3', '{sessionId: "p", questionId: 9, selectedOptionId: 4}'),
  ('sessionAnswers', 'n4', '{sessionId: 7, questionId: "q2", updatedAt: 99000000000}'),
  ('sessionAnswers', 'n5', '{sessionId: "z", questionId: "qz", selectedOptionId: "o", answeredAt: 99000000000}');
INSERT INTO rows(kind, id, data) VALUES ('sessions', 'z', '{"examId": "e2", "mode": "mock", "startedAt": 1}'),
  ('sessions', 'f1', '{examId: "e1", mode: "practice", startedAt: 9000, finished: true}'),
  ('sessions', 'f2', '{examId: "e1", mode: "random", startedAt: 9000.5, finished: 1.0}'),
  ('sessions', 'f3', '{examId: "e1", mode: "guided", guidedPhase: "post", startedAt: "1", finished: true}'),
  ('sessions', 'f4', '{examId: "e1", mode: "guided", guidedPhase: "pre", startedAt: 9000, finished: true}'),
  ('sessions', 'f5', '{examId: "e1", mode: "mock", startedAt: 9000, finished: "true"}'),
  ('sessions', 'f6', '{examId: "e1", startedAt: 9000, finished: false}'),
  ('sessions', 'f7', '{examId: "e2", mode: "mock", startedAt: 9000, finished: true}'),
  ('sessions', 'f8', '{examId: "e1", mode: 3, finished: true}');
COMMIT;)sql");
  for (const std::int64_t since : {std::int64_t{0}, std::int64_t{5500}, kQueryNow - 100 * kDayMs}) {
    SCOPED_TRACE(since);
    expect_topic_activity_as_quoted(since);
  }
  // The planted answers do count: a count of nothing would prove nothing.
  EXPECT_GT(quoted_topic_activity("e1", 0), 100);
  EXPECT_GT(quoted_topic_activity("e2", 0), 0);
  EXPECT_GT(quoted_topic_activity("e1", 0, kFinishedSessions), 1);
}

// The facts follow every way an answer or a session changes: rewritten in place, replaced, moved to another
// kind or id, deleted, or rewritten through the store's own upsert. After each, every figure read
// from them is what the statements over the documents give.
TEST_F(AnalyticsQueryEquivalence, AnswerFactsFollowEveryWriteOfTheDocuments) {
  plant_history();
  const char* const writes[] = {
      "UPDATE rows SET data = json_set(data, '$.answeredAt', 99900000000) WHERE kind = 'sessionAnswers' AND id = 'a037'",
      "UPDATE rows SET data = json_set(data, '$.sessionId', 'p', '$.questionId', 'q2') WHERE kind = 'sessionAnswers' "
      "AND id IN ('a074', 'a111', 'u-c')",
      "UPDATE rows SET data = json_remove(data, '$.selectedOptionId') WHERE kind = 'sessionAnswers' AND id = 'u-b'",
      "INSERT OR REPLACE INTO rows(kind, id, data) VALUES ('sessionAnswers', 't-a', '{sessionId: \"r\", questionId: "
      "\"q4\", selectedOptionId: \"z\", isCorrect: false, updatedAt: 99000000009}')",
      "UPDATE rows SET kind = 'sessionAnswersOld' WHERE kind = 'sessionAnswers' AND id = 'a148'",
      "UPDATE rows SET kind = 'sessionAnswers' WHERE kind = 'sessions' AND id = 'old'",
      "UPDATE rows SET id = 'z185' WHERE kind = 'sessionAnswers' AND id = 'a185'",
      "DELETE FROM rows WHERE kind = 'sessionAnswers' AND id IN ('a222', 'a259', 'u-d')",
      "UPDATE rows SET premium_hash = 'h' WHERE kind = 'sessionAnswers'",
      "UPDATE rows SET data = json_set(data, '$.mode', 'guided', '$.guidedPhase', 'post') WHERE kind = 'sessions' "
      "AND id = 'p'",
      "UPDATE rows SET data = json_set(data, '$.examId', 'e2') WHERE kind = 'sessions' AND id = 'r'",
      "INSERT OR REPLACE INTO rows(kind, id, data) VALUES ('sessions', 'm', '{examId: \"e1\", mode: \"practice\", "
      "startedAt: 6500}')",
      "DELETE FROM rows WHERE kind = 'sessions' AND id = 'nomode'",
  };
  for (const char* write : writes) {
    SCOPED_TRACE(write);
    exec(write);
    for (const std::int64_t since : {std::int64_t{0}, std::int64_t{5500}, kQueryNow - 100 * kDayMs}) {
      SCOPED_TRACE(since);
      expect_figures_as_quoted(since);
      expect_topic_activity_as_quoted(since);
    }
    expect_groups_hold_their_answers();
  }
  const auto put = store::rows_put(db_, "sessionAnswers", "a296",
                                   {{"sessionId", "p"}, {"questionId", "q1"}, {"selectedOptionId", "o9"},
                                    {"isCorrect", false}, {"answeredAt", 99990000000}});
  ASSERT_TRUE(put.has_value());
  expect_figures_as_quoted(0);
  expect_topic_activity_as_quoted(0);
  EXPECT_EQ(count("SELECT count(*) FROM answer_facts"), count("SELECT count(*) FROM rows WHERE kind = 'sessionAnswers'"));
  EXPECT_EQ(count("SELECT count(*) FROM session_facts"), count("SELECT count(*) FROM rows WHERE kind = 'sessions'"));

  // Groups that lost their newest answer on the way are counted again at the next open, and read
  // alone from then on.
  EXPECT_GT(count("SELECT count(*) FROM question_latest WHERE stale = 1"), 0);
  ASSERT_TRUE(store::repair_kept_groups(db_).has_value());
  EXPECT_EQ(count("SELECT count(*) FROM question_latest WHERE stale = 1"), 0);
  expect_groups_hold_their_answers();
  expect_figures_as_quoted(0);
  expect_topic_activity_as_quoted(0);
}

// The newest answers and the answer counts are kept per question as the documents are written.
// However the same documents arrive (answers before their sessions, the newest first) or were
// already there when the program was updated, the kept groups come out the same.
TEST_F(AnalyticsQueryEquivalence, KeptGroupsAreTheSameHoweverTheHistoryArrives) {
  plant_history();
  const auto groups = groups_of(db_);
  EXPECT_GT(groups.size(), 20u);
  expect_groups_as_written_afresh();

  // Written by the version before the groups existed, then opened by this one.
  store::Connection older = *store::Connection::open(dir_.path() / "older.db");
  ASSERT_TRUE(older.apply_raw_key(common::Key32(common::Bytes(32, 3))).has_value());
  constexpr std::size_t kBeforeGroups = 13;
  for (std::size_t step = 0; step < kBeforeGroups; ++step) {
    ASSERT_TRUE(older.exec(std::string(store::schema_steps()[step])).has_value());
  }
  ASSERT_TRUE(older.exec(fmt::format("PRAGMA user_version = {}", kBeforeGroups)).has_value());
  copy_rows_into(older, "id");
  EXPECT_EQ(count_in(older, "SELECT count(*) FROM sqlite_master WHERE name = 'question_latest'"), 0);
  ASSERT_TRUE(store::migrate_account_db(older).has_value());
  EXPECT_EQ(groups_of(older), groups);
}

// Where every answer of a question lies on one side of the progress reset, the kept groups answer
// alone: with the answers' sessions gone from under them, the newest answers and the count stay.
TEST_F(AnalyticsQueryEquivalence, KeptGroupsAnswerWithoutReadingTheHistory) {
  plant_history();
  // A question id given as 8 in some answers and 8.0 in others is counted from the answers; the
  // same documents without the real ones, written afresh, leave no group in doubt.
  exec("DELETE FROM rows WHERE kind = 'sessionAnswers' AND json_type(data, '$.questionId') = 'real'");
  db_ = copy_rows("without-reals.db", "kind, id");
  plant_exams();
  EXPECT_EQ(count("SELECT max(mixed) + max(stale) FROM question_latest"), 0);
  expect_figures_as_quoted(0);
  expect_topic_activity_as_quoted(0);
  const auto newest = latest_answers_by_question(db_, "e1", 0);
  const auto answered = progress_topic_activity(db_, "e1", 0);
  ASSERT_TRUE(newest.has_value() && answered.has_value());
  EXPECT_GT(newest->any_latest.size(), 3u);
  EXPECT_GT(*answered, 100);

  exec("DROP TRIGGER session_facts_latest_delete; DELETE FROM session_facts");
  EXPECT_EQ(quoted_topic_activity("e1", 0), *answered);  // the documents still say so
  const auto kept = latest_answers_by_question(db_, "e1", 0);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(latest_text(kept->any_latest), latest_text(newest->any_latest));
  EXPECT_EQ(latest_text(kept->practice_latest), latest_text(newest->practice_latest));
  EXPECT_EQ(progress_topic_activity(db_, "e1", 0).value_or(-1), *answered);
}

// A reset the kept groups cannot apply alone: a question's newest answer is before it while
// another answer is after it, or its counted answers lie on both sides. Each reply is still what
// the statements over the documents give.
TEST_F(AnalyticsQueryEquivalence, AResetBetweenTheAnswersOfAQuestionIsAppliedToTheAnswers) {
  constexpr std::int64_t kReset = 5000;
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, const char*>> answers;  // id, document
    std::size_t shown;                                         // newest answers the statement shows
    std::int64_t counted;                                      // answers the home screen counts
  };
  const Case cases[] = {
      {"a quiz open across the reset answers last",
       {{"a1", "{sessionId: 'after', questionId: 'q1', selectedOptionId: 'o', isCorrect: true, answeredAt: 7000}"},
        {"a2", "{sessionId: 'before', questionId: 'q1', selectedOptionId: 'o', isCorrect: false, answeredAt: 8000}"}},
       1, 1},
      {"an undated answer updated after the reset, behind a dated one before it",
       {{"b1", "{sessionId: 'after', questionId: 'q1', selectedOptionId: 'o', isCorrect: false, answeredAt: 4000}"},
        {"b2", "{sessionId: 'after', questionId: 'q1', selectedOptionId: 'o', isCorrect: true, updatedAt: 9000}"}},
       1, 1},
      {"answers on both sides of the reset",
       {{"c1", "{sessionId: 'after', questionId: 'q1', selectedOptionId: 'o', isCorrect: true, answeredAt: 4000}"},
        {"c2", "{sessionId: 'after', questionId: 'q1', selectedOptionId: 'o', isCorrect: false, answeredAt: 7000}"},
        {"c3", "{sessionId: 'after', questionId: 'q2', selectedOptionId: 'o', isCorrect: false, answeredAt: 7500}"}},
       2, 2},
      {"every answer before the reset",
       {{"d1", "{sessionId: 'after', questionId: 'q1', selectedOptionId: 'o', isCorrect: true, answeredAt: 3000}"},
        {"d2", "{sessionId: 'before', questionId: 'q1', selectedOptionId: 'o', isCorrect: true, answeredAt: 9000}"}},
       0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    exec("BEGIN; DELETE FROM rows;");
    plant("sessions", "before", "{examId: 'e1', mode: 'practice', startedAt: 1000}");
    plant("sessions", "after", "{examId: 'e1', mode: 'practice', startedAt: 6000}");
    for (const auto& [id, doc] : c.answers) plant("sessionAnswers", id, doc);
    exec("COMMIT");
    const auto want = quoted_newest(db_, kReset);
    const auto got = latest_answers_by_question(db_, "e1", kReset);
    ASSERT_TRUE(want.has_value() && got.has_value());
    EXPECT_EQ(want->any_latest.size(), c.shown);
    EXPECT_EQ(latest_text(got->any_latest), latest_text(want->any_latest));
    EXPECT_EQ(latest_text(got->practice_latest), latest_text(want->practice_latest));
    EXPECT_EQ(quoted_topic_activity("e1", kReset), c.counted);
    EXPECT_EQ(progress_topic_activity(db_, "e1", kReset).value_or(-1), c.counted);
  }
}

// A reading connection keeps what it read of the kept groups and reads again only the questions
// whose groups changed since. After every kind of write another connection makes (answers and
// sessions added, rewritten, moved and deleted, with the members other devices leave; a new bank;
// a write rolled back, whose change numbers the next write takes again; the open that drops the
// changes), and reads on the writing connection inside its own transaction, the mistakes review,
// the study tallies and the answered count read on each connection are what a new connection reads.
TEST_F(AnalyticsQueryEquivalence, KeptFiguresFollowEveryChangeOfTheGroups) {
  // Questions given as reals leave their groups' counts in doubt, which the answers then give, and
  // a write rarely takes them out: the history starts without them, so that the kept figures answer.
  plant_history();
  exec("DELETE FROM rows WHERE kind = 'sessionAnswers' AND json_type(data, '$.questionId') = 'real'");
  db_ = copy_rows("kept.db", "kind, id");
  plant_exams();
  // A topic of one question, whose tally goes when its last shown answer does.
  exec("INSERT INTO topics(id, subject_id, name, display_order) VALUES ('tC', 'sA', 'C', 1); "
       "INSERT INTO questions(id, topic_id, subtopic_id, stem, is_active) VALUES ('q7', 'tC', NULL, 's', 1)");
  exec("PRAGMA journal_mode = WAL");
  const auto path = dir_.path() / "kept.db";
  store::Connection reader = open_study_db(path);
  ASSERT_TRUE(reader.refuse_writes().has_value());
  const std::int64_t resets[] = {0, 5500, kQueryNow - 100 * kDayMs};
  const auto figures_of = [&](store::Connection& c, std::int64_t since) {
    std::vector<std::string> out;
    auto wrong = history_latest_wrong(c, "e1", since);
    auto first = history_latest_wrong(c, "e1", since, 3);
    auto tallies = history_latest_tallies(c, "e1", since);
    auto answered = kept_groups_answered(c, "e1", since);
    EXPECT_TRUE(wrong && first && tallies && answered);
    if (!wrong || !first || !tallies || !answered) return out;
    out = latest_text(*wrong);
    for (auto& line : latest_text(*first)) out.push_back("first " + line);
    for (auto& line : tallies_text(*tallies)) out.push_back("tally " + line);
    out.push_back(answered->has_value() ? fmt::format("answered {}", **answered) : "answered by the answers");
    return out;
  };
  // A third connection walks ahead in short steps, as a reader does while idle, and is read only
  // now and then: its walks stop between questions and go on across writes.
  store::Connection ahead = open_study_db(path);
  ASSERT_TRUE(ahead.refuse_writes().has_value());
  int stopped = 0;
  std::mt19937 budget(7);  // apart from the writes' own picks
  std::set<std::vector<std::string>> seen;
  const auto expect_as_read_afresh = [&](const std::string& after, bool read_ahead = false) {
    SCOPED_TRACE(after);
    store::Connection fresh = open_study_db(path);
    for (const std::int64_t since : resets) {
      SCOPED_TRACE(since);
      const auto want = figures_of(fresh, since);
      EXPECT_EQ(figures_of(reader, since), want);
      EXPECT_EQ(figures_of(db_, since), want);
      if (read_ahead) EXPECT_EQ(figures_of(ahead, since), want);
      seen.insert(want);
    }
  };
  expect_as_read_afresh("the history");

  std::mt19937 pick(20261218);
  const auto one_of = [&](const std::vector<std::string>& from) { return from[pick() % from.size()]; };
  const std::vector<std::string> sessions = {"'p'", "'r'", "'m'", "'gpost'", "'gpre'", "'nomode'", "'old'", "7", "'new'"};
  const std::vector<std::string> questions = {"'q1'", "'q2'", "'q3'", "'q4'", "'q6'", "'q7'", "'q7'", "'5'", "5", "'9.0'", "8", "'nope'"};
  const std::vector<std::string> correct = {"true", "false", "0", "'no'", "null"};
  const std::vector<std::string> points = {"", "pointsEarned: 1, pointsPossible: 2,", "pointsEarned: '1',",
                                           "pointsEarned: 3000000000,", "pointsPossible: 0.5,"};
  const std::vector<std::string> picks = {"selectedOptionId: 'o1',", "selectedOptionId: 4,", "",
                                          "selectedOptionId: 'o2', selectedOptionIdsJson: '[\"o2\"]',"};
  const std::vector<std::string> times = {"answeredAt: 9930000000{}", "answeredAt: 9930000000{}.5", "answeredAt: '9{}'",
                                          "updatedAt: 9940000000{}", "answeredAt: 400{}"};
  int written = 0;
  const auto put = [&](const std::string& id, const std::string& doc) {
    auto st = db_.prepare("INSERT OR REPLACE INTO rows(kind, id, data) VALUES ('sessionAnswers', ?1, ?2)");
    ASSERT_TRUE(st.has_value());
    st->bind(1, std::string_view(id)).bind(2, std::string_view(doc));
    ASSERT_TRUE(st->run().has_value()) << doc;
  };
  const auto answer = [&] {
    return fmt::format("{{sessionId: {}, questionId: {}, isCorrect: {}, {} {} {}}}", one_of(sessions),
                       one_of(questions), one_of(correct), one_of(points), one_of(picks),
                       fmt::format(fmt::runtime(one_of(times)), ++written % 10));
  };
  const auto some_answer = [&] {
    return fmt::format("(SELECT id FROM rows WHERE kind = 'sessionAnswers' ORDER BY id LIMIT 1 OFFSET {})", pick() % 600);
  };
  for (int step = 0; step < 120; ++step) {
    std::string write;
    switch (pick() % 10) {
      case 0:
      case 1:
      case 2:
        put(fmt::format("n{:03}", pick() % 200), answer());
        write = "an answer added or written again";
        break;
      case 3: {
        // In place: the document's update, not a replace.
        auto st = db_.prepare(fmt::format("UPDATE rows SET data = ?1 WHERE kind = 'sessionAnswers' AND id = {}", some_answer()));
        ASSERT_TRUE(st.has_value());
        const std::string doc = answer();
        st->bind(1, std::string_view(doc));
        ASSERT_TRUE(st->run().has_value()) << doc;
        if (pick() % 2 == 0) ASSERT_TRUE(store::repair_kept_groups(db_).has_value());
        write = "an answer rewritten";
        break;
      }
      case 4:
        // A group that loses its newest answer is read from the answers until the next open
        // counts it again.
        exec("DELETE FROM rows WHERE kind = 'sessionAnswers' AND id = " + some_answer());
        if (pick() % 2 == 0) ASSERT_TRUE(store::repair_kept_groups(db_).has_value());
        write = "an answer deleted";
        break;
      case 5:
        write = fmt::format("INSERT OR REPLACE INTO rows(kind, id, data) VALUES ('sessions', {}, '{{examId: {}, mode: "
                            "{}, startedAt: {}}}')",
                            one_of({"'p'", "'r'", "'new'", "'old'"}), one_of({"\"e1\"", "\"e2\"", "1"}),
                            one_of({"\"practice\"", "\"random\"", "\"guided\"", "null"}),
                            one_of({"5000", "9000", "\"6000\""}));
        break;
      case 6:
        write = one_of({"UPDATE questions SET is_active = 1 - is_active WHERE id = 'q2'",
                        "UPDATE questions SET topic_id = CASE topic_id WHEN 'tA' THEN 'tB' ELSE 'tA' END WHERE id = 'q4'",
                        "DELETE FROM rows WHERE kind = 'sessions' AND id = 'm'"});
        break;
      case 7: {
        // Rolled back after the writing connection read inside it; the next write takes its numbers.
        exec("BEGIN IMMEDIATE");
        put("rolled-back", "{sessionId: 'p', questionId: 'q6', selectedOptionId: 'o', isCorrect: false, answeredAt: 99900000000}");
        for (const std::int64_t since : resets) (void)figures_of(db_, since);
        exec("ROLLBACK");
        put(fmt::format("n{:03}", pick() % 200), answer());
        write = "a write rolled back, then another";
        break;
      }
      case 8:
        // The open drops the changes read before it; a log emptied from under the readers (as in a
        // file put back) starts its numbers again.
        if (pick() % 3 == 0) {
          exec("DELETE FROM kept_group_changes");
          write = "the changes emptied, then an answer";
        } else {
          ASSERT_TRUE(store::repair_kept_groups(db_).has_value());
          write = "the open, then an answer";
        }
        put(fmt::format("n{:03}", pick() % 200), answer());
        break;
      default:
        exec("BEGIN");
        for (int i = 0; i < 5; ++i) put(fmt::format("n{:03}", pick() % 200), answer());
        exec("COMMIT");
        write = "five answers at once";
        // Then the open, dropping the changes no reader has read yet.
        if (pick() % 2 == 0) {
          ASSERT_TRUE(store::repair_kept_groups(db_).has_value());
          write += ", then the open";
        }
        break;
    }
    if (write.rfind("UPDATE", 0) == 0 || write.rfind("DELETE", 0) == 0 || write.rfind("INSERT", 0) == 0) exec(write);
    for (const std::int64_t since : resets) {
      int questions = static_cast<int>(budget() % 4);
      const std::function<bool()> interrupted = [&questions] { return questions-- <= 0; };
      const auto done = keep_groups_walked(ahead, "e1", since, interrupted);
      ASSERT_TRUE(done.has_value()) << done.error().message;
      stopped += *done ? 0 : 1;
    }
    expect_as_read_afresh(fmt::format("step {}: {}", step, write), step % 4 == 3);
    if (HasFailure()) return;
  }
  // The writes did reach the figures, time after time, and the walks ahead stopped part-way often.
  EXPECT_GT(seen.size(), 40u);
  EXPECT_GT(stopped, 40);
  // One walk is kept per reset read, a few at most: those of resets no longer asked for go.
  store::Connection fresh = open_study_db(path);
  for (std::int64_t since = 1000; since <= 9000; since += 1000) {
    EXPECT_EQ(figures_of(reader, since), figures_of(fresh, since)) << since;
    EXPECT_LE(reader.memos().kept.size(), 4u) << since;
  }
  EXPECT_EQ(figures_of(reader, 0), figures_of(fresh, 0));
}

// The daily ledger's totals read the ledger's facts. Over documents as other devices leave them
// (dates of other types, counts as text or reals or beyond int64, epochs of other types, JSON5),
// the totals per date, the active dates and the dates from a first date are what the statements
// over the documents give.
constexpr const char* kLedgerDays =
    "WITH x AS (SELECT json_type(data, '$.date') AS t, json_extract(data, '$.date') AS d, "
    "json_extract(data, '$.questionCount') AS q, json_extract(data, '$.studyMs') AS ms, "
    "json_extract(data, '$.epoch') AS e FROM rows WHERE kind = 'dailyActivityLedger' LIMIT -1) "
    "SELECT d, total(COALESCE(q, 0)), total(COALESCE(ms, 0)) FROM x WHERE t = 'text' AND d >= '0000-00-00' "
    "AND COALESCE(e, 0) >= ?1 GROUP BY d";
constexpr const char* kLedgerTotalsByDate =
    "SELECT json_extract(data, '$.date') AS d, total(COALESCE(json_extract(data, '$.questionCount'), 0)), "
    "total(COALESCE(json_extract(data, '$.studyMs'), 0)) FROM rows WHERE kind = 'dailyActivityLedger' AND "
    "json_type(data, '$.date') = 'text' AND json_extract(data, '$.date') >= ?1 AND COALESCE(json_extract(data, "
    "'$.epoch'), 0) >= ?2 GROUP BY d";

// The finished sessions' count and the ledger's days are kept with a reading connection until the
// sessions or the ledger change: after each write another connection makes (a session finished,
// moved to another exam or removed; a day's count written, rewritten or removed; a write rolled
// back after the writing connection read inside it), both connections read what a new one reads.
TEST_F(QueryEquivalence, KeptSessionCountAndLedgerFollowTheirDocuments) {
  exec("PRAGMA journal_mode = WAL");
  store::Connection reader = open_study_db(dir_.path() / "telv.db");
  ASSERT_TRUE(reader.refuse_writes().has_value());
  const auto figures_of = [](store::Connection& c) {
    std::vector<std::string> out;
    for (const std::int64_t since : {std::int64_t{0}, std::int64_t{5000}}) {
      out.push_back(fmt::format("finished {}", count_finished_exam_sessions(c, "e1", since).value_or(-1)));
      const auto days = progress_ledger_days_kept(c, since);
      EXPECT_TRUE(days.has_value());
      if (!days) continue;
      for (const auto& [date, n] : (*days)->questions) {
        out.push_back(fmt::format("{} {} {}", date, n, (*days)->active.count(date)));
      }
    }
    return out;
  };
  const char* const writes[] = {
      "INSERT INTO rows(kind, id, data) VALUES ('sessions', 's1', '{examId: \"e1\", mode: \"practice\", "
      "startedAt: 6000, finished: true}'), ('dailyActivityLedger', 'l1', '{date: \"2024-03-01\", questionCount: 4}')",
      "INSERT INTO rows(kind, id, data) VALUES ('sessions', 's2', '{examId: \"e1\", mode: \"mock\", startedAt: 4000, "
      "finished: true}')",
      "UPDATE rows SET data = '{examId: \"e2\", mode: \"practice\", startedAt: 6000, finished: true}' WHERE id = 's1'",
      "INSERT OR REPLACE INTO rows(kind, id, data) VALUES ('dailyActivityLedger', 'l1', '{date: \"2024-03-01\", "
      "questionCount: 9, epoch: 6000}')",
      "INSERT INTO rows(kind, id, data) VALUES ('dailyActivityLedger', 'l2', '{date: \"2024-03-02\", studyMs: 400000}')",
      "BEGIN IMMEDIATE; INSERT INTO rows(kind, id, data) VALUES ('sessions', 's3', '{examId: \"e1\", startedAt: 7000, "
      "finished: true}'), ('dailyActivityLedger', 'l3', '{date: \"2024-03-03\", questionCount: 2}')",
      "ROLLBACK",
      "DELETE FROM rows WHERE id IN ('s2', 'l2')",
  };
  for (const char* write : writes) {
    SCOPED_TRACE(write);
    exec(write);
    // Read where it was written, inside its transaction too.
    const auto on_writer = figures_of(db_);
    if (db_.in_transaction()) continue;
    store::Connection fresh = open_study_db(dir_.path() / "telv.db");
    const auto want = figures_of(fresh);
    EXPECT_EQ(figures_of(reader), want);
    EXPECT_EQ(on_writer, want);
  }
  EXPECT_EQ(figures_of(reader),
            (std::vector<std::string>{"finished 0", "2024-03-01 9 1", "finished 0", "2024-03-01 9 1"}));
}

TEST_F(QueryEquivalence, LedgerTotalsAreWhatTheStatementsOverTheDocumentsGive) {
  const std::vector<std::string> dates = {"'2024-03-01'", "\"2024-03-02\"", "\"2024-02-29\"", "20240301", "null",
                                          "\"\"", "\"2024-03-01 \"", "[\"2024-03-01\"]"};
  const std::vector<std::string> counts = {"3", "0", "\"7\"", "2.5", "9223372036854775807", "1e300", "null", "-4",
                                           "true", "'x'"};
  const std::vector<std::string> study = {"0", "300000", "299999.5", "\"400000\"", "null", "1e19"};
  const std::vector<std::string> epochs = {"0", "5000", "5000.5", "\"1\"", "null", "-1", "[5000]"};
  exec("BEGIN");
  for (int i = 0; i < 300; ++i) {
    const std::string doc = fmt::format("{{date: {}, questionCount: {}, studyMs: {}, epoch: {}, deviceId: 'd{}'}}",
                                        dates[i % dates.size()], counts[(i / 2) % counts.size()],
                                        study[(i / 3) % study.size()], epochs[(i / 5) % epochs.size()], i);
    plant("dailyActivityLedger", fmt::format("l{:03}", (i * 7) % 300), doc);
  }
  plant("dailyActivityLedger", "missing", "{\"questionCount\": 5}");
  plant("dailyActivityLedger", "array", "[1]");
  plant("sessions", "not-ledger", "{\"date\": \"2024-03-01\", \"questionCount\": 5}");
  exec("COMMIT");
  // A device's document rewritten and one removed: the facts follow.
  exec("UPDATE rows SET data = json_set(data, '$.questionCount', 40) WHERE kind = 'dailyActivityLedger' AND id = 'l007'");
  exec("DELETE FROM rows WHERE kind = 'dailyActivityLedger' AND id = 'l014'");

  const auto quoted_rows = [&](const char* sql, const std::string& from, std::int64_t epoch) {
    auto s = db_.prepare(sql);
    EXPECT_TRUE(s.has_value());
    if (std::string_view(sql) == kLedgerDays) {
      s->bind(1, epoch);
    } else {
      s->bind(1, std::string_view(from)).bind(2, epoch);
    }
    LedgerDays days;
    while (s->step().value_or(false)) {
      const std::string d = s->column_text(0).value();
      const double q = s->column_double(1).value(), ms = s->column_double(2).value();
      if (ledger_day_active(q, ms)) days.active.insert(d);
      days.questions[d] = common::f64_to_i64(q);
    }
    return days;
  };
  for (const std::int64_t epoch : {std::int64_t{0}, std::int64_t{5000}, std::int64_t{6000}, common::i64_max}) {
    SCOPED_TRACE(epoch);
    const auto want = quoted_rows(kLedgerDays, "", epoch);
    const auto got = progress_ledger_days(db_, epoch);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->questions, want.questions);
    EXPECT_EQ(got->active, want.active);
    for (const std::string from : {"0000-00-00", "2024-03-01", "2024-03-02"}) {
      const auto dated = ledger_totals_by_date(db_, from, epoch);
      ASSERT_TRUE(dated.has_value());
      EXPECT_EQ(*dated, quoted_rows(kLedgerTotalsByDate, from, epoch).active) << from;
    }
    if (epoch == 0) {
      EXPECT_GT(want.active.size(), 1u);
      EXPECT_GT(want.questions.size(), 2u);
    }
  }
}

// The library's deck counts as its statement over the documents and its pass over the rows gave
// them: every live card whose deck id is text, counted per deck by state, stability, review and
// due time.
constexpr const char* kCardCountsOverDocuments =
    "SELECT json_extract(data, '$.deckId'),"
    " CASE WHEN json_type(data, '$.state') = 'integer' THEN json_extract(data, '$.state') END,"
    " CASE WHEN json_type(data, '$.stability') IN ('integer', 'real') THEN json_extract(data, '$.stability') END,"
    " COALESCE(json_type(data, '$.firstReviewedAt') IN ('integer', 'real'), 0),"
    " CASE WHEN json_type(data, '$.due') IN ('integer', 'real') THEN json_extract(data, '$.due') END"
    " FROM rows WHERE kind = 'flashcards' AND deleted_at IS NULL AND json_type(data, '$.deckId') = 'text'"
    " AND (?1 IS NULL OR json_extract(data, '$.deckId') = ?1)";

std::map<std::string, std::string> counts_over_documents(store::Connection& db, std::int64_t learning_limit,
                                                         std::int64_t review_limit, const std::set<std::string>& dead,
                                                         const std::optional<std::string>& deck) {
  auto s = db.prepare(kCardCountsOverDocuments);
  EXPECT_TRUE(s.has_value());
  if (deck) s->bind(1, std::string_view(*deck));
  std::map<std::string, DeckCardStats> per_deck;
  while (s->step().value_or(false)) {
    std::string id = s->column_text(0).value();
    if (dead.contains(id)) continue;
    const auto state = s->column_is_null(1) ? std::nullopt : std::optional<std::int64_t>(s->column_int64(1).value());
    const auto stability = s->column_is_null(2) ? std::nullopt : std::optional<double>(s->column_double(2).value());
    const bool reviewed = s->column_int64(3).value() != 0;
    const auto due = s->column_is_null(4) ? std::nullopt
                                          : std::optional<std::int64_t>(common::f64_to_i64(s->column_double(4).value()));
    DeckCardStats& st = per_deck[id];
    st.total += 1;
    if (state == 2) {
      (stability && *stability >= 21.0 ? st.mastered : st.review) += 1;
    } else {
      (reviewed ? st.learning : st.fresh) += 1;
    }
    const bool is_due = !reviewed || (state == 2 && due && *due <= review_limit) ||
                        ((state == 1 || state == 3) && due && *due <= learning_limit);
    if (is_due) st.due += 1;
  }
  std::map<std::string, std::string> out;
  for (const auto& [id, st] : per_deck) {
    out[id] = fmt::format("{} {} {} {} {} {}", st.total, st.fresh, st.learning, st.review, st.mastered, st.due);
  }
  return out;
}

std::map<std::string, std::string> counts_of(store::Connection& db, std::int64_t learning_limit,
                                             std::int64_t review_limit, const std::set<std::string>& dead,
                                             const std::optional<std::string>& deck) {
  auto got = library_deck_card_stats(db, learning_limit, review_limit, dead, deck);
  EXPECT_TRUE(got.has_value());
  std::map<std::string, std::string> out;
  if (!got) return out;
  for (const auto& [id, st] : *got) {
    out[id] = fmt::format("{} {} {} {} {} {}", st.total, st.fresh, st.learning, st.review, st.mastered, st.due);
  }
  return out;
}

// Cards as other clients leave them: deck ids of every type and spelling, states, stabilities,
// review stamps and due times as text, reals, out of range or missing, tombstones and other
// kinds. The deck counts and the review queue's summaries read from the cards' facts must be
// what the statements over the documents give, and must stay so through every way a card is
// written: rewritten, replaced by a tombstone, moved to another deck, kind or id, or deleted.
TEST_F(QueryEquivalence, CardCountsAndSummariesFollowTheCardsAsWritten) {
  constexpr std::int64_t kLearning = 50'000, kReview = 90'000;
  const std::vector<std::string> decks = {"'d1'", "\"d\\u0031\"", "\"d2\"", "1", "null", "{a: 1}", "\"D1\"", "'d3'"};
  const std::vector<std::string> states = {"0", "1", "2", "3", "\"2\"", "2.0", "null", "-1"};
  const std::vector<std::string> stabilities = {"21", "20.99", "\"30\"", "21.0", "null", "1e3", "-5"};
  const std::vector<std::string> reviewed = {"null", "5", "5.5", "\"5\"", "0", "true"};
  const std::vector<std::string> dues = {"49999", "50000", "50000.9", "50001", "90000", "90000.5", "90001",
                                         "\"10\"", "null", "-1e300", "1e300", "-0.5", "86400000", "172800001",
                                         "-86400000", "-86400001", "259199999.5", "172800000"};
  exec("BEGIN");
  for (int i = 0; i < 600; ++i) {
    const std::string doc = fmt::format(
        "{{deckId: {}, state: {}, stability: {}, firstReviewedAt: {}, due: {}, sortOrder: {}, deletedAt: {}}}",
        decks[i % decks.size()], states[(i / 2) % states.size()], stabilities[(i / 3) % stabilities.size()],
        reviewed[(i / 5) % reviewed.size()], dues[(i / 7) % dues.size()], i % 4 == 0 ? "'3'" : std::to_string(i % 9),
        i % 13 == 0 ? "4" : i % 17 == 0 ? "''" : "null");
    plant("flashcards", fmt::format("c{:03}", (i * 37) % 1000), doc);
  }
  plant("flashcards", "bare", "{}");
  plant("flashcards", "not-an-object", "[\"d1\"]");
  plant("flashcardDecks", "d1-card", "{deckId: 'd1', state: 2, due: 1}");
  exec("COMMIT");

  const auto expect_as_over_documents = [&] {
    for (const auto& [learning, review] :
         {std::pair{kLearning, kReview}, std::pair{std::int64_t{0}, std::int64_t{0}},
          std::pair{std::int64_t{172'800'000}, std::int64_t{259'199'999}}, std::pair{std::int64_t{-86'400'000}, std::int64_t{-1}},
          std::pair{std::int64_t{86'400'000}, std::int64_t{172'800'001}}}) {
      for (const std::optional<std::string>& deck : {std::optional<std::string>{}, std::optional<std::string>{"d1"},
                                                     std::optional<std::string>{"1"}}) {
        for (const std::set<std::string>& dead : {std::set<std::string>{}, std::set<std::string>{"d2"}}) {
          SCOPED_TRACE(fmt::format("{} {} {} {}", learning, review, deck.value_or("-"), dead.size()));
          EXPECT_EQ(counts_of(db_, learning, review, dead, deck), counts_over_documents(db_, learning, review, dead, deck));
        }
      }
    }
    const std::string all_over_documents =
        kPassOverCardsOfOneDeck.substr(0, kPassOverCardsOfOneDeck.find(" AND json_extract(data, '$.deckId') = ?1")) +
        " ORDER BY id";
    const auto all_rows = [&](std::string_view sql) {
      auto st = db_.prepare(sql);
      EXPECT_TRUE(st.has_value()) << sql;
      std::vector<std::string> out;
      while (st && st->step().value_or(false)) out.push_back(row_text(*st));
      return out;
    };
    EXPECT_EQ(all_rows(indexed_sql::kCardSummaries), all_rows(all_over_documents));
  };
  expect_as_over_documents();
  // Only the cards due on the limit's own day are counted one by one, through the due index; the
  // days before it come from their kept counts.
  auto plan = db_.prepare("EXPLAIN QUERY PLAN " + std::string(indexed_sql::kDeckCardCounts));
  ASSERT_TRUE(plan.has_value());
  std::string text;
  while (plan->step().value_or(false)) text += plan->column_text(3).value_or("") + "\n";
  EXPECT_NE(text.find("USING COVERING INDEX card_facts_due (deck_id=? AND due_limit=? AND due_at>? AND due_at<?)"),
            std::string::npos) << text;
  EXPECT_NE(text.find("USING PRIMARY KEY (deck_id=? AND due_limit=? AND day<?)"), std::string::npos) << text;
  const auto all = counts_over_documents(db_, kLearning, kReview, {}, std::nullopt);
  ASSERT_EQ(all.size(), 4u);  // d1 (in both spellings), D1, d2, d3
  EXPECT_GT(std::stoi(all.at("d1")), 100);

  const char* const writes[] = {
      "UPDATE rows SET data = json_set(data, '$.deckId', 'd3') WHERE kind = 'flashcards' AND id = 'c037'",
      "UPDATE rows SET data = json_set(data, '$.state', 2, '$.firstReviewedAt', 1, '$.due', 10) WHERE kind = "
      "'flashcards' AND id IN ('c074', 'c111')",
      "INSERT OR REPLACE INTO rows(kind, id, data) VALUES ('flashcards', 'c148', '{deckId: \"d1\", deletedAt: 9}')",
      "INSERT OR REPLACE INTO rows(kind, id, data) VALUES ('flashcards', 'c185', '{deckId: \"d2\", state: 1, "
      "firstReviewedAt: 3, due: 7}')",
      "UPDATE rows SET data = json_set(data, '$.deletedAt', null) WHERE kind = 'flashcards'",
      "UPDATE rows SET kind = 'flashcardsOld' WHERE kind = 'flashcards' AND id = 'c222'",
      "UPDATE rows SET kind = 'flashcards' WHERE kind = 'flashcardDecks' AND id = 'd1-card'",
      "UPDATE rows SET id = 'z259' WHERE kind = 'flashcards' AND id = 'c259'",
      "DELETE FROM rows WHERE kind = 'flashcards' AND id IN ('c296', 'c333')",
      "UPDATE rows SET premium_hash = 'h' WHERE kind = 'flashcards'",
  };
  for (const char* write : writes) {
    SCOPED_TRACE(write);
    exec(write);
    expect_as_over_documents();
  }
  ASSERT_TRUE(store::rows_put(db_, "flashcards", "c370", {{"deckId", "d3"}, {"state", 3}, {"firstReviewedAt", 1},
                                                          {"due", 40'000}}).has_value());
  expect_as_over_documents();
}

}  // namespace
