// Study reads over a large history: the daily ledger's refresh against a bare read and parse of
// the same finished sessions (time per refresh), and the latest answer of every question against a bare scan of the
// same answer documents with json_extract. Each pair runs on one database in the same run.
#include "bench_support.h"
#include "store/connection.h"
#include "store/schema.h"
#include "store/store_functions.h"
#include "study/quiz/daily_ledger.h"
#include "study/quiz/question_pools.h"
#include "study/quiz/session_record.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <filesystem>
#include <map>
#include <memory>
#include <random>

using namespace telv;
using telv::bench::BenchDb;
using telv::bench::must;
namespace fs = std::filesystem;

namespace {

// `n` finished sessions of 100 to 250 questions, spread over 30 dates.
BenchDb& sessions_db(int n) {
  // Kept for the life of the process, one database per size. The library calls a benchmark
  // function several times while it settles on an iteration count, and the refresh and its floor
  // both ask for the same sizes, so seeding happens once for each.
  static std::map<int, std::unique_ptr<BenchDb>> dbs;
  auto& slot = dbs[n];
  if (slot) return *slot;
  slot = bench::open_bench_db("ledger");
  store::Connection& c = slot->conn;
  // One transaction around all the saves, so that seeding does not pay for a commit per session.
  must(c.exec("BEGIN").has_value(), "begin");
  // The standard fixes the output of mt19937 for a given seed, and the draws are reduced with %
  // and not with a distribution, so the data is the same on every platform. Adding or reordering
  // draws changes all sessions after that point.
  std::mt19937 gen(7);
  for (int i = 0; i < n; ++i) {
    study::Session s;
    s.id = fmt::format("s{:06}", i);
    s.exam_id = "e1";
    s.mode = "mock";
    s.scope_id = "e1:all";
    s.reveal = "end";
    s.status = "finished";
    s.started_at = 1'700'000'000'000 + i;
    s.finished_at = s.started_at + 600'000;
    // The date comes from the index and not from started_at, which moves by only 1 ms per session:
    // session 29 is on the 30th and session 30 is on the 1st again.
    s.local_date = fmt::format("2026-11-{:02}", 1 + i % 30);
    s.ledger_epoch = 0;
    const int questions = 100 + static_cast<int>(gen() % 151);
    // Initialised by position, so the values must follow the field order of StoredScore. The loop
    // below adds up correct and earned and appends the items.
    study::StoredScore score{0, questions, 0, questions, questions, 600'000, 70, {}};
    for (int q = 0; q < questions; ++q) {
      // Sessions overlap, each starting 7 questions after the one before. The ids wrap at 20,000,
      // far above the 250 of the longest session, so none repeats within a session.
      s.question_ids.push_back(fmt::format("q{:05}", (i * 7 + q) % 20000));
      s.option_order.push_back({fmt::format("o{}a", q), fmt::format("o{}b", q), fmt::format("o{}c", q), fmt::format("o{}d", q)});
      s.answers.push_back(study::AnswerState{std::vector<std::string>{fmt::format("o{}a", q)}, true, s.started_at + q, 1200});
      // About two thirds are right. The chosen option is the first one in either case; the outcome
      // is drawn apart from it. Each question is worth one point, so earned equals correct.
      const bool ok = gen() % 3 != 0;
      score.items.push_back(study::StoredItem{ok ? 1 : 0, 1, ok});
      score.correct += ok ? 1 : 0;
      score.earned += ok ? 1 : 0;
    }
    s.score = std::move(score);
    must(study::save_quiz_session(c, s, 1).has_value(), "save");
  }
  must(c.exec("COMMIT").has_value(), "commit");
  must(store::device_setting_set(c, "ledgerLane", std::string_view("bench-lane")).has_value(), "lane");
  return *slot;
}

// The transaction is part of the measured time, from taking the write lock to the commit. `now`
// grows by 1000 before each call, so successive refreshes in a run get different times.
void BM_LedgerRefresh(benchmark::State& state) {
  store::Connection& c = sessions_db(static_cast<int>(state.range(0))).conn;
  std::int64_t now = 1'800'000'000'000;
  for (auto _ : state) {
    must(c.exec("BEGIN IMMEDIATE").has_value(), "begin");
    must(study::refresh_daily_activity_ledger(c, "2026-11-15", 0, now += 1000).has_value(), "refresh");
    must(c.exec("COMMIT").has_value(), "commit");
  }
}

// The floor: every finished row read and parsed as JSON, nothing else.
void BM_SessionsReadAndParse(benchmark::State& state) {
  store::Connection& c = sessions_db(static_cast<int>(state.range(0))).conn;
  for (auto _ : state) {
    auto stmt = c.prepare_cached("SELECT data FROM quiz_sessions WHERE status = 'finished'");
    // Summing the key counts and passing the total to DoNotOptimize keeps the compiler from
    // dropping the parse.
    std::size_t keys = 0;
    while (stmt->step().value()) keys += nlohmann::ordered_json::parse(stmt->column_text(0).value()).size();
    benchmark::DoNotOptimize(keys);
  }
}

// `n` answer documents in sessions of 100 answers over 2,000 questions of one exam.
BenchDb& answers_db(int n) {
  static std::map<int, std::unique_ptr<BenchDb>> dbs;
  auto& slot = dbs[n];
  if (slot) return *slot;
  slot = bench::open_bench_db("answers");
  store::Connection& c = slot->conn;
  // The rows go in from parent to child, exam, subject, topic and then questions, as each names
  // the one before. The BEGIN here is closed by the COMMIT after the last answer.
  must(c.exec("BEGIN; INSERT INTO exams(id, code, name) VALUES ('e1', 'rn', 'RN');"
              "INSERT INTO subjects(id, exam_id, name) VALUES ('s1', 'e1', 'S');"
              "INSERT INTO topics(id, subject_id, name) VALUES ('t1', 's1', 'T');")
           .has_value(),
       "content");
  for (int q = 0; q < 2000; ++q) {
    must(c.exec(fmt::format("INSERT INTO questions(id, topic_id, stem) VALUES ('q{:05}', 't1', 'S')", q)).has_value(), "q");
  }
  // Rounds the session count up, and the inner loop stops at n, so 250 answers would give sessions
  // of 100, 100 and 50.
  for (int s = 0; s * 100 < n; ++s) {
    const std::string sid = fmt::format("s{:06}", s);
    const nlohmann::ordered_json doc{{"id", sid}, {"mode", s % 2 ? "practice" : "mock"}, {"examId", "e1"},
                                     {"startedAt", 1'700'000'000'000 + s}, {"finished", true}};
    // The string_view points into the temporary made by dump(), which lives until the end of the
    // full expression. Binding and running therefore have to stay in one chain.
    must(c.prepare_cached("INSERT INTO rows(kind, id, data) VALUES ('sessions', ?1, ?2)")
             ->bind(1, std::string_view(sid)).bind(2, std::string_view(doc.dump())).run().has_value(), "session");
    for (int i = 0; i < 100 && s * 100 + i < n; ++i) {
      const std::string aid = fmt::format("{}-{:03}", sid, i);
      // Sessions start 37 questions apart, so session 1 answers questions 37 to 136 and repeats 63
      // of session 0's. Even 10,000 answers reach all 2,000 questions. answeredAt grows by 1000
      // per session and i stays below 100, so a repeated question has its newest answer in the
      // later session.
      const nlohmann::ordered_json a{{"id", aid}, {"sessionId", sid}, {"questionId", fmt::format("q{:05}", (s * 37 + i) % 2000)},
                                     {"orderIndex", i}, {"selectedOptionId", "o1"}, {"isCorrect", i % 3 != 0},
                                     {"selectedOptionIdsJson", "[\"o1\"]"}, {"pointsEarned", i % 3 != 0 ? 1 : 0},
                                     {"pointsPossible", 1}, {"answeredAt", 1'700'000'000'000 + s * 1000 + i},
                                     {"updatedAt", 1'700'000'000'000 + s * 1000}};
      auto put = c.prepare_cached("INSERT INTO rows(kind, id, data) VALUES ('sessionAnswers', ?1, ?2)");
      must(put->bind(1, std::string_view(aid)).bind(2, std::string_view(a.dump())).run().has_value(), "answer");
    }
  }
  must(c.exec("COMMIT").has_value(), "commit");
  return *slot;
}

// The database is fetched, and on first use seeded, before the loop, so that work is not in the
// measured time.
void BM_LatestAnswers(benchmark::State& state) {
  store::Connection& c = answers_db(static_cast<int>(state.range(0))).conn;
  for (auto _ : state) {
    auto latest = study::latest_answers_by_question(c, "e1", 0);
    must(latest.has_value(), "latest");
    benchmark::DoNotOptimize(latest->any_latest.size());
  }
}

// The floor: one pass over the same answer documents extracting the fields the query reads.
void BM_AnswersJsonExtractScan(benchmark::State& state) {
  store::Connection& c = answers_db(static_cast<int>(state.range(0))).conn;
  for (auto _ : state) benchmark::DoNotOptimize(bench::read_all_rows(c, bench::kAnswersScanSql));
}

}  // namespace

// The sizes must match those of the floor below, or the two times would come from different
// databases.
BENCHMARK(BM_LedgerRefresh)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SessionsReadAndParse)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);
// The question count stays at 2,000 for all three sizes, so what grows from 10'000 to 300'000 is
// the number of answers per question, from 5 to 150 on average.
BENCHMARK(BM_LatestAnswers)->Arg(10'000)->Arg(100'000)->Arg(300'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnswersJsonExtractScan)->Arg(10'000)->Arg(100'000)->Arg(300'000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
