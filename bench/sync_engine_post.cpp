// One pull through the engine's client on loopback (token, device id, request, reply reading)
// against a bare POST of the same body with the same HTTP client: p50 and p99 of each.
#include "account/account_core.h"
#include "bench_account.h"
#include "bench_support.h"
#include "platform/keychain_memory.h"
#include "support/fake_backend.h"
#include "sync/engine_client.h"
#include "vault/secret_store.h"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>

using namespace telv;
using SteadyClock = std::chrono::steady_clock;

namespace {

// Requests per benchmark iteration. With Iterations(1) below, the library's reported time is that
// of all 400 together, and about 4 samples lie above the p99.
constexpr int kSamples = 400;

// Each benchmark makes its own Setup, so none inherits rows, tokens or connections from another.
// Members are destroyed in reverse order, so the client goes before the runtime and the fake
// backend declared above it.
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
    // The tokens go in empty and are read afterwards: user_id for the rows below, access_token for
    // the bare requests.
    core = bench::signed_in_core(fake, runtime, *secrets, tokens);
    client = sync::engine_http_client(*core);
    // Some rows, so that the reply is a real page.
    for (int i = 0; i < 50; ++i) {
      // The rows belong to the signed-in user, so the pull returns them. Fifty rows stay under the
      // limit of 500 in the pull body.
      fake.sync_put_row(tokens.user_id, "sessions", "s" + std::to_string(i), syncformat::Json{{"id", i}, {"pad", std::string(200, 'p')}});
    }
  }
  // The core is released while the runtime still works, then the runtime is stopped, and only then
  // is the directory under them deleted. The error_code overload keeps a failed removal from
  // throwing out of the destructor.
  ~Setup() {
    core.reset();
    runtime.shutdown();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// All three benchmarks send this one body. The cursor stays at 0, so each request asks for the
// same page again instead of moving on.
const syncformat::Json& pull_body() {
  static const syncformat::Json body = {{"cursor", 0}, {"epoch", 1}, {"limit", 500}};
  return body;
}


void report(benchmark::State& state, const std::vector<double>& us) {
  state.counters["p50_us"] = bench::percentile(us, 0.5);
  state.counters["p99_us"] = bench::percentile(us, 0.99);
}

void BM_EnginePostPull(benchmark::State& state) {
  Setup setup;
  std::vector<double> us;
  for (auto _ : state) {
    for (int i = 0; i < kSamples; ++i) {
      const auto t0 = SteadyClock::now();
      // get() blocks until the reply has been read, so requests run one at a time, and the sample
      // includes the way onto the runtime and back.
      auto r = asio::co_spawn(setup.runtime.task_executor(),
                              sync::engine_post(*setup.core, setup.client, "/v1/premium-sync-pull", pull_body()),
                              asio::use_future)
                   .get();
      us.push_back(std::chrono::duration<double, std::micro>(SteadyClock::now() - t0).count());
      if (!r || !r->body) std::abort();
    }
  }
  report(state, us);
}

void BM_BarePostPull(benchmark::State& state) {
  Setup setup;
  std::vector<double> us;
  for (auto _ : state) {
    for (int i = 0; i < kSamples; ++i) {
      const auto t0 = SteadyClock::now();
      // Building the request and dumping its body fall inside the sample. The send then runs
      // directly on the benchmark's thread, with no coroutine involved.
      common::HttpRequest r;
      r.method = "POST";
      r.url = setup.fake.origin() + "/v1/premium-sync-pull";
      r.headers = {{"Authorization", "Bearer " + setup.tokens.access_token}, {"content-type", "application/json"}};
      r.body = pull_body().dump();
      // The engine's own HTTP client is used, so a difference between the two results does not
      // come from the client.
      auto res = setup.client.http->send(r);
      us.push_back(std::chrono::duration<double, std::micro>(SteadyClock::now() - t0).count());
      if (!res || res->status != 200) std::abort();
    }
  }
  report(state, us);
}

// The bare POST from a coroutine through the blocking pool, as engine_post sends it: what the
// runtime's hops cost apart from the engine's own work.
void BM_BarePostOnRuntime(benchmark::State& state) {
  Setup setup;
  std::vector<double> us;
  // Built once, outside the samples, unlike in BM_BarePostPull. The pool thread reads it by
  // reference, which holds because each request is awaited before the next one starts and before
  // this function returns.
  common::HttpRequest r;
  r.method = "POST";
  r.url = setup.fake.origin() + "/v1/premium-sync-pull";
  r.headers = {{"Authorization", "Bearer " + setup.tokens.access_token}, {"content-type", "application/json"}};
  r.body = pull_body().dump();
  // The closure is kept in a named variable because the coroutine reaches its captures through it;
  // it has to live until the coroutine ends.
  auto send = [&]() -> asio::awaitable<bool> {
    const common::HttpClient& http = *setup.client.http;
    // send blocks its thread, so it runs on the blocking pool while the executor's threads stay
    // free.
    auto res = co_await setup.runtime.spawn_blocking([&http, &r] { return http.send(r); });
    co_return res && res->status == 200;
  };
  for (auto _ : state) {
    for (int i = 0; i < kSamples; ++i) {
      const auto t0 = SteadyClock::now();
      const bool ok = asio::co_spawn(setup.runtime.task_executor(), send(), asio::use_future).get();
      us.push_back(std::chrono::duration<double, std::micro>(SteadyClock::now() - t0).count());
      if (!ok) std::abort();
    }
  }
  report(state, us);
}

// One iteration already yields 400 samples.
BENCHMARK(BM_EnginePostPull)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BarePostPull)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BarePostOnRuntime)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
