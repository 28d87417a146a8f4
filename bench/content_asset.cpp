// The "telv-asset" responder under load: 100 requests at once for 200 KB sealed pictures of an
// installed exam, through serve_asset_request (account snapshot, store, version lookup on the
// database worker, key, sealed read), against bare sealed reads of the same files on the same
// blocking pool. Reports requests per second and the 99th percentile latency of each.
#include "account/account_core.h"
#include "account/account_slot.h"
#include "account/session_store.h"
#include "content/asset_scheme.h"
#include "content/content_paths.h"
#include "content/content_store.h"
#include "platform/keychain_memory.h"
#include "store/db_call.h"
#include "store/store_cache.h"
#include "vault/sealed_file.h"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

using namespace telv;
using SteadyClock = std::chrono::steady_clock;

namespace {

// Serves as both the number of pictures on disk and the number of requests in a round: request i
// reads its own file p{i}.png, and Round counts down from the same value.
constexpr int kParallel = 100;
constexpr std::size_t kPictureBytes = 200 * 1024;
constexpr const char* kUser = "0b6f3f58-5a1c-4c55-9a6e-2f4f4c1d7e01";

// Member order matters: the account core inside content is given a pointer to runtime, so runtime
// is declared earlier and destroyed later.
struct Setup {
  std::filesystem::path dir;
  platform::MemoryKeychain keychain;
  platform::Runtime runtime{4, 128};
  store::Slot slot;
  std::shared_ptr<const store::SlotContent> content;
  // Set only by the constructor's last step. Any earlier return leaves it false, and both
  // benchmarks then skip instead of timing a half-built store.
  bool ready = false;

  Setup() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "telv-bench-asset-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    dir = tmpl;
    account::AccountCoreParts parts;
    // No backend: the restored session keeps its user while offline, which is all the scheme needs.
    parts.settings.api_base = parts.settings.auth_base = "http://127.0.0.1:9";
    parts.settings.app_version = "0.1.7";
    parts.http = account::make_account_http_client(parts.settings, std::nullopt);
    parts.runtime = &runtime;
    content = store::open_slot_content(keychain, dir, "dev.ostrevane.telv.bench", account::make_account_factory(parts),
                                       content::make_content_store);
    if (!content) return;
    slot.replace(content);
    const account::AuthSession s{account::User{kUser, {}, {}, {}}, "at", "rt", 4'000'000'000};
    // Persisted first, because the restore below is handed no session of its own.
    if (!account::persist_session(*content->secrets, s)) return;
    auto restored = run(account::account_restore_session(*content->account));
    if (!restored.user) return;
    auto db = run(store::acquire_account_store(*content->store_cache, runtime, kUser));
    if (!db) return;
    // Exam and version match the folder that path_of builds, so a lookup of the installed version
    // leads to the pictures written below.
    if (!store::db_call_blocking(db, [](store::Connection& c) {
          return c.exec("INSERT INTO bundles_imported(exam_code, version) VALUES ('bench', 1)");
        })) {
      return;
    }
    const common::AesGcm cipher(*content::load_vault_key(*content->content));
    common::Bytes picture(kPictureBytes);
    for (int i = 0; i < kParallel; ++i) {
      common::os_random_bytes(picture);
      if (!vault::vault_write_sealed(cipher, path_of(i), picture)) return;
    }
    ready = true;
  }
  // The runtime stops before the folder goes, while the members its tasks use are still alive.
  ~Setup() {
    runtime.shutdown();
    std::filesystem::remove_all(dir);
  }

  std::filesystem::path path_of(int i) const {
    return content::version_dir(content->content->root(), "bench", 1) / fmt::format("p{}.png", i);
  }

  // Blocks the caller until the coroutine ends and rethrows what it threw. Call it from outside
  // the runtime's threads, since a waiting thread cannot run tasks.
  template <class T>
  T run(asio::awaitable<T> aw) {
    return asio::co_spawn(runtime.task_executor(), std::move(aw), asio::use_future).get();
  }
};

// Built on the first call, which each benchmark makes before its timed loop, and shared so that
// both read the same files.
Setup& setup() {
  static Setup s;
  return s;
}

// Waits for `n` answers and keeps each answer's latency.
struct Round {
  std::mutex mu;
  std::condition_variable cv;
  int left = kParallel;
  bool all_ok = true;
  std::vector<double> latencies_ms;

  void answer(SteadyClock::time_point sent, bool ok) {
    // Taken before the lock, so waiting for other answers to be recorded does not count as
    // latency.
    const double ms = std::chrono::duration<double, std::milli>(SteadyClock::now() - sent).count();
    std::lock_guard l(mu);
    latencies_ms.push_back(ms);
    all_ok = all_ok && ok;
    // Notifies with mu held: the waiter cannot see zero, return and destroy the Round until this
    // call is done with cv.
    if (--left == 0) cv.notify_all();
  }
  void wait() {
    std::unique_lock l(mu);
    // The predicate also covers a round whose answers all came before the wait began.
    cv.wait(l, [&] { return left == 0; });
  }
};

// Sorts the caller's vector in place. Ten rounds give 1000 latencies, so the p99 is the element at
// index 990; a single round of 100 gives index 99, the largest.
void report(benchmark::State& state, std::vector<double>& latencies) {
  std::sort(latencies.begin(), latencies.end());
  state.counters["requests_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kParallel, benchmark::Counter::kIsRate);
  if (!latencies.empty()) state.counters["p99_ms"] = latencies[latencies.size() * 99 / 100];
}

void BM_AssetScheme(benchmark::State& state) {
  Setup& s = setup();
  if (!s.ready) {
    state.SkipWithError("setup failed");
    return;
  }
  std::vector<double> all;
  for (auto _ : state) {
    Round round;
    for (int i = 0; i < kParallel; ++i) {
      // Taken before the spawn, so time spent queued behind the round's other requests counts.
      const auto sent = SteadyClock::now();
      s.runtime.spawn(content::serve_asset_request(s.slot, s.runtime, fmt::format("bench/p{}.png", i),
                                                   [&round, sent](platform::SchemeResponse r) {
                                                     round.answer(sent, r.status == 200 && r.body.size() == kPictureBytes);
                                                   }));
    }
    // The callbacks hold a reference to this iteration's round, so it must not go out of scope
    // before the last answer.
    round.wait();
    if (!round.all_ok) state.SkipWithError("a request failed");
    all.insert(all.end(), round.latencies_ms.begin(), round.latencies_ms.end());
  }
  report(state, all);
}

void BM_BareSealedReads(benchmark::State& state) {
  Setup& s = setup();
  if (!s.ready) {
    state.SkipWithError("setup failed");
    return;
  }
  // Each job holds its own share, so the cipher lives until the last closure is gone.
  const auto cipher = std::make_shared<common::AesGcm>(*content::load_vault_key(*s.content->content));
  std::vector<double> all;
  for (auto _ : state) {
    Round round;
    for (int i = 0; i < kParallel; ++i) {
      const auto sent = SteadyClock::now();
      s.runtime.post_blocking([&round, sent, cipher, path = s.path_of(i)] {
        auto bytes = vault::vault_read_sealed(*cipher, path);
        round.answer(sent, bytes.has_value() && bytes->size() == kPictureBytes);
      });
    }
    round.wait();
    if (!round.all_ok) state.SkipWithError("a read failed");
    all.insert(all.end(), round.latencies_ms.begin(), round.latencies_ms.end());
  }
  report(state, all);
}

}  // namespace

// Wall time is needed because the work runs on the runtime's threads while the benchmark thread
// sleeps in wait(); its CPU time would make the rates far too high.
BENCHMARK(BM_AssetScheme)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_BareSealedReads)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_MAIN();
