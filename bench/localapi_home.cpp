// "local/home"'s job through db_call_blocking on the encrypted account database over a history
// of 3 years of daily ledger from 3 devices, 5,000 sessions with 100,000 answers, 10,000 questions
// and 5,000 flashcards at scale 1, and twice and four times that. The reference in the same run
// is a bare scan of the same ledger and answer rows with one json_extract each; "over_bare" is the
// home job's median over the bare scans' median. The plans of both scans are printed once. A home
// job still running after 30 s is interrupted and reported, so one slow query cannot stall the run.
#include "bench_support.h"
#include "common/bytes.h"
#include "localapi/home_screen.h"
#include "store/account_db.h"
#include "store/connection.h"
#include "store/db_call.h"
#include "home_fixture_db.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

using namespace telv;
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kNow = bench::kHomeNow;
constexpr const char* kLedgerScan =
    "SELECT count(json_extract(data, '$.questionCount')) FROM rows WHERE kind = 'dailyActivityLedger'";
constexpr const char* kAnswerScan =
    "SELECT count(json_extract(data, '$.questionId')) FROM rows WHERE kind = 'sessionAnswers'";

using bench::die;
using bench::home_db;
using bench::HomeDb;

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(at, v.size() - 1)];
}

void print_plans(store::Connection& c) {
  static bool printed = false;
  if (printed) return;
  printed = true;
  for (const char* q : {kLedgerScan, kAnswerScan}) {
    auto s = c.prepare(std::string("EXPLAIN QUERY PLAN ") + q);
    if (!s) continue;
    std::printf("plan of %s\n", q);
    while (s->step().value_or(false)) std::printf("  %s\n", s->column_text(3).value_or("?").c_str());
  }
  std::fflush(stdout);
}

// Interrupts the connection's statement once the steady clock passes the deadline.
int past_deadline(void* deadline) {
  return std::chrono::steady_clock::now() > *static_cast<std::chrono::steady_clock::time_point*>(deadline) ? 1 : 0;
}

void BM_Home(benchmark::State& state) {
  HomeDb& h = home_db(static_cast<int>(state.range(0)));
  std::vector<double> home_ms, bare_ms;
  ::setenv("TZ", "UTC", 1);
  for (auto _ : state) {
    auto r = store::db_call_blocking(h.db, [&](store::Connection& c) -> common::Result<int, store::StoreError> {
      print_plans(c);
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      sqlite3_progress_handler(c.raw(), 10'000, past_deadline, &deadline);
      common::Result<nlohmann::ordered_json, store::StoreError> v;
      const auto home = bench::timed([&] { v = localapi::home_screen(c, std::nullopt, kNow); });
      sqlite3_progress_handler(c.raw(), 0, nullptr, nullptr);
      if (!v) return common::fail(std::move(v.error()));
      const auto bare = bench::timed([&] {
        for (const char* q : {kLedgerScan, kAnswerScan}) {
          auto n = store::query_int64(c, q);
          if (!n) die("scan failed");
          benchmark::DoNotOptimize(n);
        }
      });
      home_ms.push_back(home.count() * 1e3);
      bare_ms.push_back(bare.count() * 1e3);
      return 0;
    });
    if (!r) {
      state.SkipWithError(("home job failed or ran past 30 s: " + store::describe(r.error())).c_str());
      break;
    }
  }
  const double p50 = percentile(home_ms, 0.5), bare50 = percentile(bare_ms, 0.5);
  state.counters["p50_ms"] = p50;
  state.counters["p99_ms"] = percentile(home_ms, 0.99);
  state.counters["bare_p50_ms"] = bare50;
  state.counters["over_bare"] = bare50 > 0 ? p50 / bare50 : 0;
}
BENCHMARK(BM_Home)->Arg(1)->Arg(2)->Arg(4)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
