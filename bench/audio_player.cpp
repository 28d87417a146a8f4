// The player thread's CPU time while it plays at rate 1.5 into a 44.1 kHz stereo device that takes
// buffers in real time, against pipeline_fill producing the same audio alone in the same run
// (goal: within 1.2x), and its CPU time while idle. Each lasts TELV_BENCH_PLAYER_SECONDS
// (default 60) of wall time. The loop wakes every 10 ms while it plays; a thread that does nothing
// but those wake-ups runs beside it, so that the figures show what the platform charges for them.
#include "audio/player.h"
#include "audio_bench_support.h"
#include "support/fake_audio_output.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

using namespace telv::audio;
using namespace telv::test_support;

namespace {

using telv::bench::thread_cpu_seconds;

double run_seconds() {
  const char* s = std::getenv("TELV_BENCH_PLAYER_SECONDS");
  const double v = s != nullptr ? std::atof(s) : 0.0;
  return v > 0.0 ? v : 60.0;
}

constexpr float rate = 1.5f;
constexpr double device_rate = 44100.0;

// Every status with the player thread's CPU time when it was published (the callback runs on
// that thread).
struct Published {
  std::mutex mu;
  std::condition_variable changed;
  std::vector<std::pair<PlayerStatus, double>> statuses;

  std::pair<PlayerStatus, double> wait_next(std::size_t n) {
    std::unique_lock l(mu);
    changed.wait(l, [&] { return statuses.size() > n; });
    return statuses[n];
  }
  std::size_t count() {
    std::lock_guard l(mu);
    return statuses.size();
  }
};

// CPU seconds pipeline_fill takes to produce `frames` device frames of the episode at the rate.
double fill_alone_seconds(const std::shared_ptr<const Episode>& e, std::uint64_t frames) {
  auto [producer, consumer] = ring_new(ring_capacity_for(static_cast<unsigned>(device_rate)));
  auto rendered = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto p = std::move(*pipeline_new(e, 0, rate, static_cast<unsigned>(device_rate), std::move(producer), rendered));
  double cpu = 0.0;
  std::uint64_t heard = 0;
  float s = 0.0f;
  while (heard < frames && !(p->finished && p->pending_empty())) {
    const double t0 = thread_cpu_seconds();
    pipeline_fill(*p);
    cpu += thread_cpu_seconds() - t0;
    while (heard < frames && ring_pop(consumer, s)) ++heard;
    rendered->store(heard);
  }
  return cpu;
}

void BM_PlayerThread(benchmark::State& state) {
  const double seconds = run_seconds();
  // Long enough for the whole run at the rate.
  const auto episode = telv::bench::speech_like_episode(seconds * rate + 10.0);
  for (auto _ : state) {
    auto output = std::make_shared<FakeAudioOutput>(FakeDeviceProfile{.rate = device_rate, .channels = 2, .speed = 1});
    auto published = std::make_shared<Published>();
    auto player = player_spawn(
        [published](const PlayerStatus& s) {
          const double cpu = thread_cpu_seconds();
          std::lock_guard l(published->mu);
          published->statuses.emplace_back(s, cpu);
          published->changed.notify_all();
        },
        output);
    player_load(player, episode, rate, 0);
    player_resume(player);
    published->wait_next(0);
    const auto [started, cpu_start] = published->wait_next(1);
    if (!started.playing) throw std::runtime_error("the player did not start");

    // Beside it, for the same time, a thread that only keeps the loop's rhythm: a 10 ms wait on a
    // condition variable, over and over. What the platform charges for the wake-ups alone.
    std::atomic<bool> done{false};
    double rhythm_cpu = 0.0;
    std::thread rhythm([&] {
      std::mutex mu;
      std::condition_variable never;
      const double t0 = thread_cpu_seconds();
      std::unique_lock l(mu);
      while (!done.load()) never.wait_for(l, std::chrono::milliseconds(10));
      rhythm_cpu = thread_cpu_seconds() - t0;
    });
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    done = true;
    rhythm.join();
    std::size_t n = published->count();
    player_pause(player);
    // The pause's own status: the first one after the command that no longer plays.
    std::pair<PlayerStatus, double> paused;
    do paused = published->wait_next(n++);
    while (paused.first.playing);
    const double playing_cpu = paused.second - cpu_start;
    const std::uint64_t frames = output->frames_requested();

    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    n = published->count();
    player_pause(player);  // publishes, and changes nothing
    const double idle_cpu = published->wait_next(n).second - paused.second;

    const double alone = fill_alone_seconds(episode, frames);
    state.counters["player_ms"] = playing_cpu * 1e3;
    state.counters["fill_alone_ms"] = alone * 1e3;
    state.counters["x_fill_alone"] = playing_cpu / alone;
    state.counters["wakes_alone_ms"] = rhythm_cpu * 1e3;
    state.counters["x_fill_and_wakes"] = playing_cpu / (alone + rhythm_cpu);
    state.counters["core_pct"] = 100.0 * playing_cpu / seconds;
    state.counters["idle_ms"] = idle_cpu * 1e3;
    state.counters["audio_s"] = static_cast<double>(frames) / device_rate;
  }
}

BENCHMARK(BM_PlayerThread)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
