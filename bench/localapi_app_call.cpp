// Latency of one local-API call through the router, at 1, 16 and 200 calls in flight: a refusal
// (answered before any job), a light read (one job on the account's worker), and the same read
// while a slow job of the same account sits in front of it (head-of-line blocking).
#include "localapi/router.h"
#include "localapi/store_job_runner.h"
#include "store/account_db.h"
#include "localapi/scripted_ports.h"  // tests/localapi

#include <benchmark/benchmark.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

using namespace telv::localapi;
using Clock = std::chrono::steady_clock;

namespace {

// A real account database in a temporary directory.
struct BenchDb {
  BenchDb() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "telv-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    dir = tmpl;
    auto opened = telv::store::open_account_db_thread(dir / "telv.db", telv::common::Key32(telv::common::Bytes(32, 9)));
    if (!opened) std::abort();
    db = std::make_shared<telv::store::AccountDb>(std::move(*opened));
  }
  ~BenchDb() {
    db.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::filesystem::path dir;
  std::shared_ptr<telv::store::AccountDb> db;
};

class BenchEnv final : public RouterEnv {
 public:
  BenchDb bench_db;
  std::shared_ptr<StoreJobRunner> worker = std::make_shared<StoreJobRunner>(bench_db.db);
  asio::awaitable<std::optional<std::string>> signed_in_user_id() override {
    co_return std::string("123e4567-e89b-42d3-a456-426614174000");
  }
  asio::awaitable<std::shared_ptr<JobRunner>> acquire_account_store(std::string) override { co_return worker; }
  ContentHandle managed_store_handle() override { return nullptr; }
  asio::awaitable<bool> account_reauth_is_fresh() override { co_return true; }
  asio::awaitable<telv::common::Result<RelayAnswer, RelayFailure>> account_api_call(std::string,
                                                                                    std::optional<Json>) override {
    co_return telv::common::fail(RelayFailure::offline);
  }
  asio::awaitable<bool> account_sign_out_session() override { co_return true; }
  std::filesystem::path data_dir() override { return {}; }
};

enum Mode { kRefusal, kLightRead, kBehindSlowJob };

void run(benchmark::State& state, Mode mode) {
  telv::platform::Runtime rt(4, 256);
  BenchEnv env;
  test_support::ScriptedPorts scripted;
  scripted.value = Json{{"theme", "dark"}};
  const RoutePorts ports = scripted.ports();
  const int in_flight = static_cast<int>(state.range(0));
  const std::string path = mode == kRefusal ? "local/session" : "local/settings";
  const Json body = mode == kRefusal ? Json{{"id", ""}} : Json::object();
  std::vector<double> samples;

  for (auto _ : state) {
    std::vector<std::future<double>> calls;
    std::future<void> slow;
    if (mode == kBehindSlowJob) {
      // A 5 ms job of the same account reaches the worker first.
      auto started = std::make_shared<std::promise<void>>();
      auto running = started->get_future();
      slow = std::async(std::launch::async, [&env, started] {
        env.worker->run_blocking([started](Conn&) {
          started->set_value();
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        });
      });
      running.wait();  // the slow job holds the worker now
    }
    for (int i = 0; i < in_flight; ++i) {
      // From the moment the call is handed to the runtime, as the shell hands it over.
      const auto t0 = Clock::now();
      calls.push_back(asio::co_spawn(
          rt.task_executor(),
          [&, t0]() -> asio::awaitable<double> {
            auto pending = route_local_api(path, body, env, ports, rt);
            LocalApiReply reply = co_await std::move(pending);
            benchmark::DoNotOptimize(reply.status);
            co_return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
          },
          asio::use_future));
    }
    for (auto& c : calls) samples.push_back(c.get());
    if (slow.valid()) slow.get();
  }
  std::sort(samples.begin(), samples.end());
  const auto at = [&](double q) { return samples[static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1))]; };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
  state.counters["calls"] = static_cast<double>(samples.size());
}

void BM_AppCallRefusal(benchmark::State& s) { run(s, kRefusal); }
void BM_AppCallLightRead(benchmark::State& s) { run(s, kLightRead); }
void BM_AppCallLightReadBehindSlowJob(benchmark::State& s) { run(s, kBehindSlowJob); }

}  // namespace

BENCHMARK(BM_AppCallRefusal)->Arg(1)->Arg(16)->Arg(200)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AppCallLightRead)->Arg(1)->Arg(16)->Arg(200)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AppCallLightReadBehindSlowJob)->Arg(1)->Arg(16)->Arg(200)->UseRealTime()->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
