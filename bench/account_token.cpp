// Many callers asking for the access token while the session expires: exactly one refresh
// goes out, and the others wake once it is in. Reports the refreshes per round (must be 1) and
// how long the waiters take to wake after the refreshing caller has its token.
#include "account/account_core.h"
#include "bench_support.h"
#include "account/backend_client.h"
#include "platform/keychain_memory.h"
#include "support/fake_backend.h"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <vector>

using namespace telv;
using Clock = std::chrono::steady_clock;

namespace {

// Setup joins an AccountCore to a fake backend and an in-memory keychain, with its secret store in
// a temporary directory. Before each round the benchmark plants a nearly expired session in the
// core. It then spawns one coroutine per caller on the shared runtime, and each stamps its finish
// time into its own slot. The benchmark thread waits for every future before it reads those stamps
// and the backend's request log, so the counts and wake times cover finished rounds only.
struct Setup {
  std::filesystem::path dir;
  testing::FakeBackend fake;
  platform::MemoryKeychain keychain;
  platform::Runtime runtime{0, 64};
  std::shared_ptr<account::AccountCore> core;

  Setup() : dir(bench::make_temp_dir()) {
    auto secrets = vault::unlock_secret_store(keychain, dir, "dev.ostrevane.telv.bench");
    if (!secrets) std::abort();
    account::AccountSettings s;
    s.api_base = s.auth_base = fake.origin();
    s.auth_key = fake.auth_key();
    s.redirect_page = fake.sign_in_page();
    s.app_version = "0.1.7";
    account::AccountCoreParts parts;
    parts.http = account::make_account_http_client(s, std::nullopt);
    parts.settings = s;
    parts.secrets = *secrets;
    parts.runtime = &runtime;
    core = std::make_shared<account::AccountCore>(std::move(parts));
  }
  ~Setup() {
    // The core was given a raw pointer to the runtime, so this reference is dropped while the
    // runtime is still up. The directory goes last, and the error_code overload keeps a failed
    // removal from throwing out of the destructor.
    core.reset();
    runtime.shutdown();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  // A session with 30 seconds left, so the next token request refreshes it.
  void expiring_session() {
    fake.set_token_ttl(30);
    auto t = fake.issue_session({});
    fake.set_token_ttl(3600);
    // Writes the core's state directly, which relies on no caller running: the benchmark calls
    // this between rounds, after every future has been collected.
    core->state.session = account::AuthSession{account::User{t.user_id, {}, {}, {}}, t.access_token, t.refresh_token,
                                               t.expires_at};
  }
};


void BM_AccessTokenConcurrentRefresh(benchmark::State& state) {
  const int callers = static_cast<int>(state.range(0));
  Setup setup;
  std::vector<double> wake_us;
  std::size_t refreshes = 0, rounds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    setup.expiring_session();
    setup.fake.clear_log();
    state.ResumeTiming();
    std::vector<Clock::time_point> done(static_cast<std::size_t>(callers));
    std::vector<std::future<void>> futures;
    futures.reserve(done.size());
    for (int i = 0; i < callers; ++i) {
      // co_spawn receives the lambda itself, not an awaitable made from it, so the captures live
      // as long as the coroutine. The references to setup and done hold because all futures are
      // collected within the iteration.
      futures.push_back(asio::co_spawn(
          setup.runtime.task_executor(),
          [&setup, &done, i]() -> asio::awaitable<void> {
            auto token = co_await account::account_access_token(*setup.core);
            if (!token) std::abort();
            done[static_cast<std::size_t>(i)] = Clock::now();
          },
          asio::use_future));
    }
    for (auto& f : futures) f.get();
    state.PauseTiming();
    // The earliest finisher is the zero point and adds no sample. Finishes at 100, 130 and 170 us
    // record 30 and 70.
    const auto first = *std::min_element(done.begin(), done.end());
    for (const auto& t : done) {
      if (t != first) wake_us.push_back(std::chrono::duration<double, std::micro>(t - first).count());
    }
    refreshes += setup.fake.requests_to("/auth/v1/token").size();
    ++rounds;
    state.ResumeTiming();
  }
  state.counters["refreshes_per_round"] = static_cast<double>(refreshes) / static_cast<double>(rounds);
  state.counters["wake_p50_us"] = bench::percentile(wake_us, 0.50);
  state.counters["wake_p99_us"] = bench::percentile(wake_us, 0.99);
}

}  // namespace

BENCHMARK(BM_AccessTokenConcurrentRefresh)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(50);

BENCHMARK_MAIN();
