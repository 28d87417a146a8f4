// The future-time repair over 100,000 rows of about 1 KB, none in the future, against a plain read
// of the same rows in the same run: the repair's own cost is its narrowing statement.
#include "bench_support.h"
#include "store/store_functions.h"
#include "store/transaction_guard.h"
#include "sync/future_repair.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

using namespace telv;

namespace {

// A fixed moment passed to the repair as the current time, so the rows stay in the past whatever
// the real clock says.
constexpr std::int64_t kNow = 1'700'000'000'000;

std::unique_ptr<bench::BenchDb> filled_db() {
  auto db = bench::open_bench_db("repair");
  // One transaction covers all 100,000 inserts, which avoids a commit for each row.
  auto tx = store::TransactionGuard::begin(db->conn, store::TransactionGuard::Mode::Immediate);
  bench::must(tx.has_value(), "begin");
  for (int i = 0; i < 100'000; ++i) {
    // The two 420-character texts bring a row to about 1 KB. updatedAt runs from 5 s before kNow
    // back to 104,999 ms before it, so none is in the future. Only due lies ahead, by one day, and
    // the repair must leave it alone: the benchmark expects 0 repaired rows.
    nlohmann::ordered_json doc = {{"id", "card-" + std::to_string(i)},
                                  {"deckId", "deck-" + std::to_string(i % 50)},
                                  {"front", std::string(420, static_cast<char>('a' + i % 26))},
                                  {"back", std::string(420, 'b')},
                                  {"createdAt", kNow - 90'000'000},
                                  {"updatedAt", kNow - 5'000 - i},
                                  {"lastReview", kNow - 86'400'000},
                                  {"due", kNow + 86'400'000},
                                  {"fsrsCardId", i}};
    bench::must(store::rows_put(db->conn, "flashcards", "card-" + std::to_string(i), doc).has_value(), "put");
  }
  bench::must(tx->commit().has_value(), "commit");
  return db;
}

bench::BenchDb& shared_db() {
  // Filled once and used by both benchmarks. The repair changes no row, so every iteration and the
  // plain scan see the same data.
  static auto db = filled_db();
  return *db;
}

void BM_RepairFutureTimes(benchmark::State& state) {
  auto& db = shared_db();
  for (auto _ : state) {
    auto n = sync::repair_future_times_job(db.conn, kNow);
    // A result other than 0 would mean that rows were rewritten, and the time would no longer be
    // that of the search alone.
    bench::must(n.has_value() && *n == 0, "repair");
  }
  state.counters["rows"] = 100'000;
}

void BM_PlainRowScan(benchmark::State& state) {
  auto& db = shared_db();
  for (auto _ : state) {
    auto stmt = db.conn.prepare("SELECT kind, id, data FROM rows");
    bench::must(stmt.has_value(), "prepare");
    // Summing the length of column 2, the data text, makes the scan fetch every document, so it is
    // a fair measure of reading the rows without parsing them.
    std::size_t bytes = 0;
    while (*stmt->step()) bytes += stmt->column_text(2)->size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["rows"] = 100'000;
}

BENCHMARK(BM_RepairFutureTimes)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PlainRowScan)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
