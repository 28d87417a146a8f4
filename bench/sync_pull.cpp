// Pulling 100,000 rows of about 1 KB from the fake backend over HTTPS loopback into a fresh
// account database: the whole main pull, and in the same run the same pages only requested and
// read, which is the share of the pull spent waiting for HTTP; the rest is applying.
#include "bench_account.h"
#include "account/account_core.h"
#include "bench_support.h"
#include "platform/keychain_memory.h"
#include "store/account_db.h"
#include "support/fake_backend.h"
#include "sync/pull.h"
#include "vault/secret_store.h"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

using namespace telv;
using SteadyClock = std::chrono::steady_clock;

namespace {

// Used both to fill the backend and to check that the pull brought in every row.
constexpr int kRows = 100'000;

// Holds the backend with its rows and the signed-in client, but no database: each iteration of the
// benchmark opens its own.
struct Setup {
  std::filesystem::path dir;
  testing::FakeBackend fake{testing::FakeBackendOptions{.https = true}};
  platform::MemoryKeychain keychain;
  platform::Runtime runtime{2, 16};
  std::shared_ptr<account::AccountCore> core;
  sync::EngineHttpClient client;
  testing::FakeTokens tokens;

  Setup() : dir(bench::make_temp_dir()) {
    auto secrets = vault::unlock_secret_store(keychain, dir, "dev.ostrevane.telv.bench");
    if (!secrets) std::abort();
    core = bench::signed_in_core(fake, runtime, *secrets, tokens);
    client = sync::engine_http_client(*core);
    for (int i = 0; i < kRows; ++i) {
      // The 900-character summary makes up most of the row's size. Row 27, for example, has id
      // s-27, updatedAt 1,700,000,000,027 and a summary of 900 times the letter b.
      fake.sync_put_row(tokens.user_id, "sessions", "s-" + std::to_string(i),
                        syncformat::Json{{"id", "s-" + std::to_string(i)}, {"startedAt", 1'700'000'000'000},
                                         {"updatedAt", 1'700'000'000'000 + i},
                                         {"summary", std::string(900, static_cast<char>('a' + i % 26))}});
    }
  }
  ~Setup() {
    core.reset();
    runtime.shutdown();
    bench::remove_when_closed(dir);
  }

  template <class T>
  T run(asio::awaitable<T> aw) {
    // Blocks the caller until the coroutine is done; an exception from it is rethrown here.
    return asio::co_spawn(runtime.task_executor(), std::move(aw), asio::use_future).get();
  }
};

Setup& setup() {
  // Built on the first call and kept until the process exits, so running the benchmark again does
  // not fill the backend again.
  static Setup s;
  return s;
}

double seconds_since(SteadyClock::time_point t) {
  return std::chrono::duration<double>(SteadyClock::now() - t).count();
}

void BM_PullAllFromTheFake(benchmark::State& state) {
  Setup& s = setup();
  double total = 0, http = 0;
  for (auto _ : state) {
    // Each iteration needs an empty database, since one that has already pulled would hold the
    // rows and their cursor.
    const auto where = bench::make_temp_dir();
    {
      common::Bytes key(32, 7);
      auto opened = store::open_account_db_thread(where / "telv.db", common::Key32(key));
      bench::must(opened.has_value(), "open");
      auto db = std::make_shared<store::AccountDb>(std::move(*opened));
      sync::ServerClock clock;
      // Push is switched off, so only the pull is timed.
      const sync::SyncEngineContext ctx{s.client, db, s.core, 1, std::nullopt, sync::SyncPushMode::off, clock};
      sync::SyncPassStats stats;
      auto started = SteadyClock::now();
      bench::must(s.run(sync::pull_all(ctx, stats)).has_value() && stats.pulled == kRows, "pull");
      total += seconds_since(started);

      // The same pages, only requested and read.
      started = SteadyClock::now();
      // Starts at the beginning and passes each page's cursor to the next request until has_more
      // is false. Pages are fetched strictly one after another and their rows are dropped.
      std::int64_t cursor = 0;
      for (bool more = true; more;) {
        auto page = s.run(sync::sync_pull(ctx, 1, cursor, sync::pull_page_size, std::nullopt));
        bench::must(page.has_value(), "page");
        cursor = page->cursor;
        more = page->has_more;
      }
      http += seconds_since(started);
    }
    // Comes after the inner block, whose end releases ctx and db, so this function no longer holds
    // the database when its directory is removed.
    bench::remove_when_closed(where);
  }
  // The apply share is what remains, not a time of its own. If two iterations take 20 s in total
  // and 8 s for pages alone, total_s is 10, http_share 0.4, apply_share 0.6 and rows/s 10,000.
  const double n = static_cast<double>(state.iterations());
  state.counters["total_s"] = total / n;
  state.counters["http_share"] = http / total;
  state.counters["apply_share"] = 1.0 - http / total;
  state.counters["rows/s"] = kRows * n / total;
}

BENCHMARK(BM_PullAllFromTheFake)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
