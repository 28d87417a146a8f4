// The study screen with its random block over a large drill history, against bare steps of the
// block's two history statements (the drill answers and the finished drills) on the same
// database in the same run: the time per screen should stay within 1.5 times the statements and
// grow linearly with the answer rows. The latest answers of every question, which the screen also
// reads, are timed alone beside them.
#include "bench_support.h"
#include "store/connection.h"
#include "store/schema.h"
#include "study/quiz/question_pools.h"
#include "study/quiz/random_drill.h"
#include "study/quiz/study_screen.h"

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

// `n` drill answers in finished random drills of 100 answers over 2,000 questions in 10 subjects.
BenchDb& drills_db(int n) {
  static std::map<int, std::unique_ptr<BenchDb>> dbs;
  auto& slot = dbs[n];
  if (slot) return *slot;
  slot = bench::open_bench_db("study-screen");
  store::Connection& c = slot->conn;
  must(c.exec("BEGIN; INSERT INTO exams(id, code, name, is_active) VALUES ('e1', 'rn', 'RN', 1);"
              "INSERT INTO bundles_imported(exam_code, version, major, minor) VALUES ('rn', 1, 1, 0);")
           .has_value(),
       "exam");
  for (int s = 0; s < 10; ++s) {
    must(c.exec(fmt::format("INSERT INTO subjects(id, exam_id, name, display_order) VALUES ('s{0}', 'e1', 'S{0}', {0});"
                            "INSERT INTO topics(id, subject_id, name) VALUES ('t{0}', 's{0}', 'T{0}');",
                            s))
             .has_value(),
         "subject");
  }
  for (int q = 0; q < 2000; ++q) {
    must(c.exec(fmt::format("INSERT INTO questions(id, topic_id, stem) VALUES ('q{:05}', 't{}', 'S')", q, q % 10))
             .has_value(),
         "question");
  }
  for (int s = 0; s * 100 < n; ++s) {
    const std::string sid = fmt::format("r{:06}", s);
    const nlohmann::ordered_json doc{{"id", sid},       {"mode", "random"}, {"examId", "e1"},
                                     {"startedAt", 1'700'000'000'000 + s * 1000}, {"finished", true},
                                     {"endedAt", 1'700'000'000'000 + s * 1000 + 900}};
    must(c.prepare_cached("INSERT INTO rows(kind, id, data) VALUES ('sessions', ?1, ?2)")
             ->bind(1, std::string_view(sid))
             .bind(2, std::string_view(doc.dump()))
             .run()
             .has_value(),
         "session");
    for (int i = 0; i < 100 && s * 100 + i < n; ++i) {
      const std::string aid = fmt::format("{}-{:03}", sid, i);
      const nlohmann::ordered_json a{{"id", aid},
                                     {"sessionId", sid},
                                     {"questionId", fmt::format("q{:05}", (s * 37 + i) % 2000)},
                                     {"orderIndex", i},
                                     {"selectedOptionId", "o1"},
                                     {"isCorrect", i % 3 != 0},
                                     {"pointsEarned", i % 3 != 0 ? 1 : 0},
                                     {"pointsPossible", 1},
                                     {"answeredAt", 1'700'000'000'000 + s * 1000 + i}};
      auto put = c.prepare_cached("INSERT INTO rows(kind, id, data) VALUES ('sessionAnswers', ?1, ?2)");
      must(put->bind(1, std::string_view(aid)).bind(2, std::string_view(a.dump())).run().has_value(), "answer");
    }
  }
  must(c.exec("COMMIT").has_value(), "commit");
  return *slot;
}

void BM_StudyScreenWithRandom(benchmark::State& state) {
  store::Connection& c = drills_db(static_cast<int>(state.range(0))).conn;
  for (auto _ : state) {
    auto screen = study::study_screen_job(c, std::string("e1"), true, "2023-11-20");
    must(screen.has_value(), "screen");
    benchmark::DoNotOptimize(screen->size());
  }
}

// The floor: every row of the block's two history statements stepped, nothing read from them.
void BM_HistoryStatementsBare(benchmark::State& state) {
  store::Connection& c = drills_db(static_cast<int>(state.range(0))).conn;
  for (auto _ : state) {
    std::int64_t rows = 0;
    for (const char* sql : {study::kRandomAnswersSql, study::kFinishedDrillsSql}) {
      auto stmt = c.prepare_cached(sql);
      must(stmt.has_value(), "prepare");
      stmt->bind(1, std::string_view("e1")).bind(2, std::int64_t{0});
      while (stmt->step().value()) ++rows;
    }
    benchmark::DoNotOptimize(rows);
  }
}

// What the screen runs besides the random block: the latest answer of every question over the same
// answer rows, two window sorts included. The screen cannot go below this plus the floor above.
void BM_LatestAnswersAlone(benchmark::State& state) {
  store::Connection& c = drills_db(static_cast<int>(state.range(0))).conn;
  for (auto _ : state) {
    auto latest = study::latest_answers_by_question(c, "e1", 0);
    must(latest.has_value(), "latest");
    benchmark::DoNotOptimize(latest->any_latest.size());
  }
}

}  // namespace

BENCHMARK(BM_StudyScreenWithRandom)->Arg(10'000)->Arg(100'000)->Arg(300'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HistoryStatementsBare)->Arg(10'000)->Arg(100'000)->Arg(300'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LatestAnswersAlone)->Arg(10'000)->Arg(100'000)->Arg(300'000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
