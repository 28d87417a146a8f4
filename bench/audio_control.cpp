// Ten minutes of narration played through the control loop, on a made-up device at ten times real
// time with the loop's clock at the same pace: the listening-position writes per minute played,
// and, with a slow database job of 300 ms queued every two seconds in front of the saves, whether
// any status failed to reach the page (the largest step between two statuses it received).
#include "app/app_fixture.h"
#include "audio/episode.h"
#include "platform/keychain_memory.h"
#include "store/db_call.h"
#include "store/store_cache.h"
#include "support/ogg_opus_writer.h"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

using namespace telv;
using json = nlohmann::ordered_json;

namespace {

// The same factor drives the fake device and the monotonic clock handed to the application, so
// playback and the control loop's sense of time stay in step. Each run opens a fresh store,
// installs triggers that count progress writes, sets the current narration by hand and plays it to
// the end. Only then does it read the write count and walk the statuses collected on channel 3.
// The two benchmarks differ only in whether a second thread queues slow database jobs meanwhile.
constexpr double kSpeed = 10.0;
constexpr double kMinutes = 10.0;
const std::string kUser = "0b6f3f58-5a1c-4c55-9a6e-2f4f4c1d7e01";
const std::string kHandout = "c0000000-0000-4000-8000-000000000001";

std::filesystem::path make_dir() {
  // mkdtemp replaces the X's in place, so the path has to sit in a writable string.
  std::string t = (std::filesystem::temp_directory_path() / "telv-bench-control-XXXXXX").string();
  if (mkdtemp(t.data()) == nullptr) std::abort();
  return t;
}

app::StudyClocks fast_clocks() {
  app::StudyClocks c;
  const auto start = std::chrono::steady_clock::now();
  c.monotonic = [start] {
    // Elapsed time is scaled from one fixed start, so 2 s of real time reads as 20 s. Multiplying
    // by a double gives a floating-point duration, hence the cast back to the clock's own.
    return start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                       (std::chrono::steady_clock::now() - start) * kSpeed);
  };
  return c;
}

std::shared_ptr<const audio::Episode> episode() {
  static const auto e = *audio::decode_episode(
      test_support::ogg_opus_file(test_support::sine_pcm(440.0, kMinutes * 60.0, 1, 0.3f)));
  return e;
}

void play_ten_minutes(benchmark::State& state, bool slow_jobs) {
  for (auto _ : state) {
    state.PauseTiming();
    const auto dir = make_dir();
    test_support::FakeDeviceProfile device;
    device.speed = kSpeed;
    app::testing::AppFixture f(device, fast_clocks());
    platform::MemoryKeychain keychain;
    // The slot content must be in place first, because the account store below is acquired from
    // its cache.
    f.app().slot->replace(store::open_slot_content(keychain, dir, "dev.ostrevane.telv.bench"));
    auto db = asio::co_spawn(f.app().runtime.task_executor(),
                             store::acquire_account_store(*f.app().slot->get()->store_cache, f.app().runtime, kUser),
                             asio::use_future)
                  .get();
    (void)store::db_call_blocking(db, [](store::Connection& c) {
      // Temporary tables and triggers exist only on the connection that made them, so the tally
      // covers writes made through this one. Insert and update each need a trigger, so that both a
      // first save and later changes to the row count.
      return c.exec(
          "CREATE TEMP TABLE writes(n INTEGER);"
          "CREATE TEMP TRIGGER w1 AFTER INSERT ON handout_audio_progress BEGIN INSERT INTO writes VALUES (1); END;"
          "CREATE TEMP TRIGGER w2 AFTER UPDATE ON handout_audio_progress BEGIN INSERT INTO writes VALUES (1); END;");
    });
    (void)f.call("audio_events", json{{"events", "__CHANNEL__:3"}});
    auto& n = *f.app().narration;
    {
      std::lock_guard l(n.current_mu);
      n.current = audio::CurrentNarration{kUser, kHandout, {{0, "b1"}}, std::nullopt, 1};
    }
    audio::player_load(n.player, episode(), 1.0f, 0, 1);
    std::atomic<bool> done{false};
    std::thread slow;
    if (slow_jobs) {
      // A cycle is 300 ms of work plus a 2 s pause, about 2.3 s real or 23 s of narration. The 60
      // s run therefore meets roughly 26 such jobs.
      slow = std::thread([&] {
        while (!done) {
          (void)store::db_call_blocking(db, [](store::Connection&) -> common::Result<void, store::StoreError> {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            return {};
          });
          std::this_thread::sleep_for(std::chrono::seconds(2));
        }
      });
    }
    state.ResumeTiming();
    audio::player_resume(n.player);
    while (!audio::player_status(n.player).ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    state.PauseTiming();
    done = true;
    // The thread uses db and done by reference, so it must end before they do. It checks done only
    // at the top of its loop, so this can wait for a whole cycle.
    if (slow.joinable()) slow.join();
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the last statuses and writes land
    const auto writes = store::db_call_blocking(
        db, [](store::Connection& c) { return store::query_int64(c, "SELECT count(*) FROM writes"); });
    std::uint64_t largest_step = 0;
    std::uint64_t last = 0;
    int statuses = 0;
    for (const auto& m : f.on_channel(3)) {
      if (!m.value("loaded", false)) continue;
      const auto pos = m.value("positionMs", std::uint64_t{0});
      // The positions are unsigned, so the comparison keeps a backward move from wrapping into a
      // huge step. Positions 0, 2500, 5000, 9000 give 4000.
      if (pos > last) largest_step = std::max(largest_step, pos - last);
      last = pos;
      ++statuses;
    }
    // A failed count query shows up as -0.1 writes per minute, which no real count can produce.
    state.counters["writes_per_min"] = static_cast<double>(writes ? *writes : -1) / kMinutes;
    state.counters["statuses"] = statuses;
    state.counters["largest_step_ms"] = static_cast<double>(largest_step);
    db.reset();
    state.ResumeTiming();
  }
}

void BM_TenMinutesPlayed(benchmark::State& state) { play_ten_minutes(state, false); }
void BM_TenMinutesPlayedBehindSlowJobs(benchmark::State& state) { play_ten_minutes(state, true); }

}  // namespace

BENCHMARK(BM_TenMinutesPlayed)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_TenMinutesPlayedBehindSlowJobs)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_MAIN();
