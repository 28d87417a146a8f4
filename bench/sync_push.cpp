// The push step over 100,000 stored rows of about 1 KB: a full push of every row to the fake
// backend over HTTPS loopback (rows/s, requests, peak RSS) against the same request bodies posted
// by a bare HTTP client loop; then a full push whose rows the backend already holds, which sends
// nothing, against canonical text and SHA-256 of the same documents alone.
#include "account/account_core.h"
#include "bench_account.h"
#include "bench_support.h"
#include "platform/keychain_memory.h"
#include "store/account_db.h"
#include "store/db_call.h"
#include "store/store_functions.h"
#include "support/fake_backend.h"
#include "sync/engine_store.h"
#include "sync/push.h"
#include "sync/push_select.h"
#include "syncformat/blob_refs.h"
#include "vault/secret_store.h"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

using namespace telv;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr int kRows = 100'000;

// Used both to fill the database and to build the list for the hash-only loop, so both sides of
// that comparison work on equal documents.
syncformat::Json document(int i) {
  return syncformat::Json{{"id", "s-" + std::to_string(i)}, {"startedAt", 1'700'000'000'000},
                          {"updatedAt", 1'700'000'000'000 + i},
                          {"summary", std::string(900, static_cast<char>('a' + i % 26))}};
}

// Unlike a pull, a push needs a filled database, so one is kept here for both benchmarks. State
// left by one benchmark is seen by the next, which is why each resets the columns and keys it
// depends on.
struct Setup {
  std::filesystem::path dir;
  testing::FakeBackend fake{testing::FakeBackendOptions{.https = true}};
  platform::MemoryKeychain keychain;
  platform::Runtime runtime{2, 16};
  std::shared_ptr<account::AccountCore> core;
  sync::EngineHttpClient client;
  testing::FakeTokens tokens;
  std::shared_ptr<store::AccountDb> db;
  sync::ServerClock clock;

  Setup() : dir(bench::make_temp_dir()) {
    auto secrets = vault::unlock_secret_store(keychain, dir, "dev.ostrevane.telv.bench");
    if (!secrets) std::abort();
    core = bench::signed_in_core(fake, runtime, *secrets, tokens);
    client = sync::engine_http_client(*core);

    common::Bytes key(32, 7);
    auto opened = store::open_account_db_thread(dir / "telv.db", common::Key32(key));
    bench::must(opened.has_value(), "open");
    db = std::make_shared<store::AccountDb>(std::move(*opened));
    auto filled = store::db_call_blocking(db, [](store::Connection& c) {
      return store::write_job([](store::Connection& w) -> common::Result<void, store::StoreError> {
        // All rows and the epoch are written in one job. The epoch has to be stored, because a
        // full push depends on it differing from the baseline.
        for (int i = 0; i < kRows; ++i) TELV_TRY(store::rows_put(w, "sessions", "s-" + std::to_string(i), document(i)));
        return store::sync_state_set(w, "premium_epoch", 1);
      })(c);
    });
    bench::must(filled.has_value(), "fill");
  }
  // The database and core references are released before the runtime stops, and the directory is
  // removed last.
  ~Setup() {
    db.reset();
    core.reset();
    runtime.shutdown();
    bench::remove_when_closed(dir);
  }

  template <class T>
  T run(asio::awaitable<T> aw) {
    return asio::co_spawn(runtime.task_executor(), std::move(aw), asio::use_future).get();
  }
  void exec(const std::string& sql) {
    bench::must(store::db_call_blocking(db, [&](store::Connection& c) { return c.exec(sql); }).has_value(), "exec");
  }
  // A full push: the epoch differs from the baseline.
  common::Result<void, sync::SyncApiError> full_push(sync::SyncPassStats& stats) {
    // With the baseline and the last pushed sequence gone, the push has to go through every row
    // again instead of only the recent changes. This statement runs inside the callers' timed
    // section.
    exec("DELETE FROM sync_state WHERE key IN ('premium_baseline', 'premium_pushed_seq')");
    const sync::SyncEngineContext ctx{client, db, core, 1, std::nullopt, sync::SyncPushMode::on, clock};
    return run(sync::push_changes(ctx, 1, stats, sync::SyncPushMode::on));
  }
};

Setup& setup() {
  // Shared by both benchmarks, so the 100,000 rows are written only once per process.
  static Setup s;
  return s;
}

double seconds_since(SteadyClock::time_point t) {
  return std::chrono::duration<double>(SteadyClock::now() - t).count();
}

double peak_rss_mib() {
  // On Linux ru_maxrss is in kB and is the highest value since the process started. It never
  // falls, so filling the database counts in it too.
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

void BM_FullPushOfChangedRows(benchmark::State& state) {
  Setup& s = setup();
  double push = 0, bare = 0;
  std::size_t requests = 0;
  for (auto _ : state) {
    // Forgets the hashes recorded by an earlier push. Without this the second iteration would find
    // every row already held by the backend and push none.
    s.exec("UPDATE rows SET premium_hash = NULL");
    // Emptied so that the log read after the push holds this push's requests only.
    s.fake.clear_log();
    sync::SyncPassStats stats;
    auto started = SteadyClock::now();
    bench::must(s.full_push(stats).has_value() && stats.pushed == kRows, "push");
    push += seconds_since(started);
    // Copied before the bare posts start, since those reach the same backend. The reported request
    // count is that of the last iteration.
    const auto sent = s.fake.requests_to(sync::push_path);
    requests = sent.size();

    // The same bodies, posted one after another by the HTTP client alone.
    started = SteadyClock::now();
    // The fake answers these posts as well, so its own work is in both times and the ratio shows
    // what the push step adds around the requests.
    for (const auto& r : sent) {
      common::HttpRequest req;
      req.method = "POST";
      req.url = s.fake.origin() + std::string(sync::push_path);
      req.headers = {{"Authorization", "Bearer " + s.tokens.access_token}, {"content-type", "application/json"}};
      req.body = r.body;
      auto reply = s.client.http->send(req);
      bench::must(reply.has_value() && reply->status == 200, "bare post");
    }
    bare += seconds_since(started);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["rows/s"] = kRows * n / push;
  state.counters["bare_rows/s"] = kRows * n / bare;
  // Bare time over push time: 6 s bare against 8 s for the push gives 0.75, and 1.0 would mean the
  // push costs nothing beyond its requests.
  state.counters["vs_bare"] = bare / push;
  state.counters["requests"] = static_cast<double>(requests);
  state.counters["peak_rss_MiB"] = peak_rss_mib();
}

void BM_FullPushSendingNothing(benchmark::State& state) {
  Setup& s = setup();
  // Every row as the backend holds it.
  s.exec("UPDATE rows SET premium_hash = NULL");
  sync::SyncPassStats first;
  bench::must(s.full_push(first).has_value(), "first push");
  double push = 0, hashing = 0;
  std::vector<syncformat::Json> docs;
  docs.reserve(kRows);
  // Built before the loop, so the hashing time does not include making the documents.
  for (int i = 0; i < kRows; ++i) docs.push_back(document(i));
  for (auto _ : state) {
    s.fake.clear_log();
    sync::SyncPassStats stats;
    auto started = SteadyClock::now();
    // Every row is examined again because full_push drops the baseline, yet none may count as
    // pushed, since the backend already holds them all.
    bench::must(s.full_push(stats).has_value() && stats.pushed == 0, "push");
    push += seconds_since(started);
    // Checks the whole log and not just the push path, so a request of any other kind would fail
    // the run too.
    bench::must(s.fake.requests().empty(), "nothing sent");

    started = SteadyClock::now();
    std::size_t bytes = 0;
    // Adding up the sizes and handing the sum to DoNotOptimize gives the hashes a use, so the
    // compiler cannot drop the work.
    for (const auto& d : docs) bytes += syncformat::wire_hash(d).size();
    benchmark::DoNotOptimize(bytes);
    hashing += seconds_since(started);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["rows/s"] = kRows * n / push;
  state.counters["hash_only_rows/s"] = kRows * n / hashing;
  // Hashing time over push time: 0.25 would mean that a push sending nothing takes four times as
  // long as the hashing alone.
  state.counters["vs_hash_only"] = hashing / push;
}

BENCHMARK(BM_FullPushOfChangedRows)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_FullPushSendingNothing)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
