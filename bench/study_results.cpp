// Results screens over a large history: the history screen's first page with its outline against
// one bare scan of every answer document by session id, and the mistakes review with the selected
// question's view against the latest-answer query alone. Each pair runs on one database in the
// same run.
#include "bench_support.h"
#include "common/bytes.h"
#include "store/connection.h"
#include "store/schema.h"
#include "study/quiz/question_pools.h"
#include "study/quiz/session_record.h"
#include "study/results/history_screen.h"
#include "study/results/review_lists.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <filesystem>
#include <memory>
#include <random>

using namespace telv;
namespace fs = std::filesystem;

namespace {

constexpr int kSessions = 10'000;
constexpr int kAnswersPerSession = 20;  // 200,000 answers
constexpr int kQuestions = 4'000;
constexpr int kMistakes = 1'500;

using bench::BenchDb;
using bench::must;

// Questions cycle through the sessions every 200 sessions, so the last 200 sessions hold the
// latest answer of every question; there the first 1,500 questions are answered wrongly.
BenchDb& history_db() {
  static std::unique_ptr<BenchDb> db;
  if (db) return *db;
  db = bench::open_bench_db("results");
  store::Connection& c = db->conn;
  const std::string sql = fmt::format(R"sql(
BEGIN;
INSERT INTO exams(id, code, name, display_order) VALUES ('e1', 'RN', 'Registered Nurse', 1);
INSERT INTO bundles_imported(exam_code, version) VALUES ('RN', 1);
INSERT INTO subjects(id, exam_id, name) VALUES ('s1', 'e1', 'Fundamentals');
INSERT INTO topics(id, subject_id, name) VALUES ('t0', 's1', 'Safety'), ('t1', 's1', 'Dosage'), ('t2', 's1', 'Ethics');
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {q} - 1)
INSERT INTO questions(id, topic_id, stem, explanation) SELECT printf('q%05d', i), 't' || (i % 3),
  'Which statement about case ' || i || ' holds?', 'Because.' FROM n;
INSERT INTO question_options(id, question_id, option_text, is_correct, display_order)
  SELECT id || o.k, id, 'Option ' || o.k, o.k = 'a', o.n FROM questions,
  (SELECT 'a' AS k, 1 AS n UNION ALL SELECT 'b', 2 UNION ALL SELECT 'c', 3) o;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {s} - 1)
INSERT INTO rows(kind, id, data) SELECT 'sessions', printf('s%06d', i), json_object('id', printf('s%06d', i),
  'examId', 'e1', 'mode', 'practice', 'subjectId', 's1', 'topicId', 't0', 'startedAt', 1700000000000 + i * 1000,
  'endedAt', 1700000000000 + i * 1000 + 600, 'finished', json('true'), 'scoreCorrect', 15, 'scoreTotal', {a}) FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {s} * {a} - 1),
  x AS (SELECT i / {a} AS s, i % {a} AS k, i % {q} AS q FROM n)
INSERT INTO rows(kind, id, data) SELECT 'sessionAnswers', printf('s%06d-%03d', s, k), json_object(
  'id', printf('s%06d-%03d', s, k), 'sessionId', printf('s%06d', s), 'questionId', printf('q%05d', q),
  'orderIndex', k, 'selectedOptionId', printf('q%05db', q), 'selectedOptionIdsJson', printf('["q%05db"]', q),
  'isCorrect', json(CASE WHEN s >= {s} - {q} / {a} AND q < {m} THEN 'false' ELSE 'true' END),
  'answeredAt', 1700000000000 + s * 1000 + k, 'snapshotStem', 'Stem', 'snapshotOptions', '[]') FROM x;
COMMIT;
)sql",
                                      fmt::arg("q", kQuestions), fmt::arg("s", kSessions),
                                      fmt::arg("a", kAnswersPerSession), fmt::arg("m", kMistakes));
  must(c.exec(sql).has_value(), "seed");
  // Five running quizzes, none of their answers revealed.
  for (int i = 0; i < 5; ++i) {
    study::Session s;
    s.id = fmt::format("live{}", i);
    s.exam_id = "e1";
    s.mode = "practice";
    s.scope_id = fmt::format("t{}", i);
    s.status = "active";
    s.reveal = "each";
    for (int q = 0; q < 20; ++q) s.question_ids.push_back(fmt::format("q{:05}", 2000 + i * 20 + q));
    s.answers.resize(s.question_ids.size());
    must(study::save_quiz_session(c, s, 1).has_value(), "quiz");
  }
  return *db;
}

void BM_HistoryFirstPage(benchmark::State& state) {
  BenchDb& db = history_db();
  for (auto _ : state) {
    auto page = study::history_screen_job(db.conn, {});
    must(page.has_value() && (*page)["page"]["sessions"].size() == 50 && !(*page)["page"]["outline"].is_null(),
         "history");
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_HistoryFirstPage)->Unit(benchmark::kMillisecond);

// The reference: one scan of every answer document by its session id.
void BM_ScanAnswersBySession(benchmark::State& state) {
  BenchDb& db = history_db();
  for (auto _ : state) {
    auto stmt = db.conn.prepare_cached(
        "SELECT data FROM rows WHERE kind = 'sessionAnswers' AND json_extract(data, '$.sessionId') = ?1");
    must(stmt.has_value(), "prepare");
    stmt->bind(1, std::string_view("s009999"));
    int n = 0;
    while (stmt->step().value_or(false)) ++n;
    must(n == kAnswersPerSession, "scan");
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_ScanAnswersBySession)->Unit(benchmark::kMillisecond);

void BM_ReviewMistakesFull(benchmark::State& state) {
  BenchDb& db = history_db();
  for (auto _ : state) {
    auto reply = study::review_screen_job(db.conn, {.kind = "mistakes"});
    must(reply.has_value() && (*reply)["items"].size() == 1000 && !(*reply)["question"].is_null(), "review");
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_ReviewMistakesFull)->Unit(benchmark::kMillisecond);

// The reference: the latest answer of every question alone.
void BM_LatestAnswers(benchmark::State& state) {
  BenchDb& db = history_db();
  for (auto _ : state) {
    auto latest = study::latest_answers_by_question(db.conn, "e1", 0);
    must(latest.has_value() && latest->any_latest.size() == kQuestions, "latest");
    benchmark::DoNotOptimize(latest);
  }
}
BENCHMARK(BM_LatestAnswers)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
