// Applying pulled rows: 100,000 rows of about 1 KB in pages of 500, (a) into an empty table and
// (b) over a local copy of each that the merge replaces, against rows_put of the same documents
// in 500-row transactions in the same run; and what one failing row costs its 500-row batch.
#include "bench_support.h"
#include "store/store_functions.h"
#include "store/transaction_guard.h"
#include "sync/apply_pulled.h"
#include "syncformat/wire_row.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

using namespace telv;
using syncformat::Json;

namespace {

constexpr int kRows = 100'000;
constexpr int kPage = 500;
constexpr std::int64_t kNow = 1'700'000'000'000;

Json doc(int i, std::int64_t updated) {
  return Json{{"id", "s-" + std::to_string(i)}, {"examId", "exam-1"}, {"mode", "practice"},
              {"summary", std::string(880, static_cast<char>('a' + i % 26))},
              {"startedAt", kNow - 90'000'000}, {"updatedAt", updated}, {"score", i % 100}};
}

std::vector<syncformat::WireRow> page(int first, std::int64_t updated) {
  std::vector<syncformat::WireRow> rows;
  for (int i = first; i < first + kPage; ++i) rows.push_back({"sessions", "s-" + std::to_string(i), doc(i, updated), i});
  return rows;
}

double peak_rss_mib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// The database side of one pulled page as the pass runs it: the rows made ready, then the batch job.
void apply_page(store::Connection& conn, const std::vector<syncformat::WireRow>& rows) {
  std::vector<sync::PulledRow> ready;
  std::vector<store::RowKey> keys;
  ready.reserve(rows.size());
  for (const auto& r : rows) {
    ready.push_back(sync::pulled_row(r, {}));
    keys.emplace_back(r.kind, r.id);
  }
  if (!sync::apply_rows_job(conn, ready, keys, kNow)) {
    bench::must(sync::apply_rows_singly_job(conn, ready, keys, kNow).has_value(), "apply singly");
  }
}

void fill_local(bench::BenchDb& db, std::int64_t updated) {
  for (int p = 0; p < kRows; p += kPage) {
    auto tx = store::TransactionGuard::begin(db.conn, store::TransactionGuard::Mode::Immediate);
    bench::must(tx.has_value(), "begin");
    for (int i = p; i < p + kPage; ++i) {
      bench::must(store::rows_put(db.conn, "sessions", "s-" + std::to_string(i), doc(i, updated)).has_value(), "put");
    }
    bench::must(tx->commit().has_value(), "commit");
  }
}

void BM_ApplyPulledNoLocalCopies(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto db = bench::open_bench_db("apply-a");
    state.ResumeTiming();
    for (int p = 0; p < kRows; p += kPage) apply_page(db->conn, page(p, kNow));
  }
  state.counters["rows/s"] = benchmark::Counter(kRows, benchmark::Counter::kIsRate);
  state.counters["peak_rss_MiB"] = peak_rss_mib();
}

void BM_ApplyPulledOverLocalCopies(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto db = bench::open_bench_db("apply-b");
    fill_local(*db, kNow - 1000);
    state.ResumeTiming();
    for (int p = 0; p < kRows; p += kPage) apply_page(db->conn, page(p, kNow));
  }
  state.counters["rows/s"] = benchmark::Counter(kRows, benchmark::Counter::kIsRate);
  state.counters["peak_rss_MiB"] = peak_rss_mib();
}

void BM_ReferenceRowsPut(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto db = bench::open_bench_db("apply-ref");
    state.ResumeTiming();
    fill_local(*db, kNow);
  }
  state.counters["rows/s"] = benchmark::Counter(kRows, benchmark::Counter::kIsRate);
  state.counters["peak_rss_MiB"] = peak_rss_mib();
}

// Arg 1: one row of the batch meets a stored copy this program cannot read, so the batch fails
// and every row is applied again on its own.
void BM_BatchOf500(benchmark::State& state) {
  const bool failing = state.range(0) == 1;
  for (auto _ : state) {
    state.PauseTiming();
    auto db = bench::open_bench_db("apply-fallback");
    if (failing) {
      const std::string deep = "{\"a\":" + std::string(600, '[') + std::string(600, ']') + "}";
      bench::must(db->conn.exec("INSERT INTO rows(kind, id, data, local_seq) VALUES ('sessions', 's-250', '" + deep +
                                "', 1)").has_value(),
                  "unreadable row");
    }
    const auto rows = page(0, kNow);
    state.ResumeTiming();
    apply_page(db->conn, rows);
  }
  state.counters["rows"] = kPage;
}

BENCHMARK(BM_ApplyPulledNoLocalCopies)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ApplyPulledOverLocalCopies)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReferenceRowsPut)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BatchOf500)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
