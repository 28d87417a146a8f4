// ring_pop in a 512-frame render loop while a producer thread keeps the ring filled the way the
// player does, against
// reading the same samples from a plain array in the same run (goal: within 3x). Like the render
// callback, which drains far slower than the player fills, a block starts once the producer has
// put 512 samples in; the rare wait for that is not timed.
#include "audio/sample_ring.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace telv::audio;

namespace {

constexpr std::size_t frames = 512;
void BM_RingPopRender(benchmark::State& state) {
  auto [producer, consumer] = ring_new(24000);
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> pushed{0};
  std::thread player([&stop, &pushed, p = std::move(producer)]() mutable {
    float v = 0.0f;
    while (!stop.load(std::memory_order_relaxed)) {
      // As the player does: top the ring up once 8192 slots are free, then wait a while.
      std::size_t room = ring_free(p);
      if (room < 8192) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        continue;
      }
      for (std::size_t i = 0; i < room; ++i) ring_push(p, v += 1.0f);
      pushed.fetch_add(room, std::memory_order_release);
    }
  });
  std::uint64_t taken = 0;
  std::uint64_t waits = 0;
  float sum = 0.0f;
  for (auto _ : state) {
    if (pushed.load(std::memory_order_acquire) - taken < frames) {
      state.PauseTiming();
      ++waits;
      while (pushed.load(std::memory_order_acquire) - taken < frames) {
      }
      state.ResumeTiming();
    }
    for (std::size_t i = 0; i < frames; ++i) {
      float s = 0.0f;
      ring_pop(consumer, s);
      sum += s;
    }
    benchmark::DoNotOptimize(sum);
    taken += frames;
  }
  stop = true;
  player.join();
  state.counters["ns_per_frame"] = benchmark::Counter(static_cast<double>(state.iterations() * frames),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["waits"] = static_cast<double>(waits);
}

// The same loop with the samples already in this core's cache: what the indices themselves cost,
// apart from bringing in the lines that the producer wrote on another core.
void BM_RingPopRenderWarm(benchmark::State& state) {
  auto [producer, consumer] = ring_new(24000);
  std::size_t held = 0;
  float sum = 0.0f;
  for (auto _ : state) {
    if (held < frames) {
      state.PauseTiming();
      for (std::size_t room = ring_free(producer); room > 0; --room) ring_push(producer, 0.5f);
      held = 24000;
      state.ResumeTiming();
    }
    for (std::size_t i = 0; i < frames; ++i) {
      float s = 0.0f;
      ring_pop(consumer, s);
      sum += s;
    }
    held -= frames;
    benchmark::DoNotOptimize(sum);
  }
  state.counters["ns_per_frame"] = benchmark::Counter(static_cast<double>(state.iterations() * frames),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_PlainArrayRender(benchmark::State& state) {
  std::vector<float> samples(24000, 0.5f);
  std::size_t at = 0;
  float sum = 0.0f;
  for (auto _ : state) {
    for (std::size_t i = 0; i < frames; ++i) {
      sum += samples[at];
      at = at + 1 == samples.size() ? 0 : at + 1;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["ns_per_frame"] = benchmark::Counter(static_cast<double>(state.iterations() * frames),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_RingPopRender);
BENCHMARK(BM_RingPopRenderWarm);
BENCHMARK(BM_PlainArrayRender);

}  // namespace

BENCHMARK_MAIN();
