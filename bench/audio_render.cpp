// render_output's cost per frame for 512-frame stereo buffers in 32-bit float and 16-bit signed,
// while another thread keeps filling the ring, next to filling the same buffer from a plain array
// in the same run. Goal: within 4x the array. The program counts the allocations and mutex
// acquisitions made inside the render calls (goal: none) by wrapping the global allocator and
// pthread_mutex_lock.
#include "audio/output_stream.h"

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

using namespace telv::audio;

namespace {

thread_local bool in_render = false;
std::atomic<std::uint64_t> allocations{0};
std::atomic<std::uint64_t> lock_acquisitions{0};

void* counted_alloc(std::size_t n) {
  if (in_render) allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}

using MutexFn = int (*)(pthread_mutex_t*);
MutexFn real_lock = nullptr;
MutexFn real_trylock = nullptr;

}  // namespace

void* operator new(std::size_t n) { return counted_alloc(n); }
void* operator new[](std::size_t n) { return counted_alloc(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

extern "C" int pthread_mutex_lock(pthread_mutex_t* m) {
  if (in_render) lock_acquisitions.fetch_add(1, std::memory_order_relaxed);
  if (real_lock == nullptr) real_lock = reinterpret_cast<MutexFn>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
  return real_lock(m);
}
extern "C" int pthread_mutex_trylock(pthread_mutex_t* m) {
  if (in_render) lock_acquisitions.fetch_add(1, std::memory_order_relaxed);
  if (real_trylock == nullptr) real_trylock = reinterpret_cast<MutexFn>(dlsym(RTLD_NEXT, "pthread_mutex_trylock"));
  return real_trylock(m);
}

namespace {

constexpr std::size_t frames = 512;
constexpr std::uint32_t channels = 2;
constexpr std::size_t batch = 16;  // buffers timed together; the ring holds more than 16 x 512 frames

using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

template <class T>
void BM_RenderOutput(benchmark::State& state) {
  auto [producer, consumer] = ring_new(ring_capacity_for(48000));
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> pushed{0};
  // Keeps the ring topped up for as long as the benchmark runs, pushing while the renders read.
  std::thread fill([&stop, &pushed, p = std::move(producer)]() mutable {
    float v = 0.0f;
    while (!stop.load(std::memory_order_relaxed)) {
      const std::size_t n = ring_free(p);
      for (std::size_t i = 0; i < n; ++i) {
        ring_push(p, v);
        v = v > 0.9f ? -0.9f : v + 0.001f;
      }
      pushed.fetch_add(n, std::memory_order_release);
    }
  });

  RenderTarget target;
  target.consumer = std::move(consumer);
  target.rendered_frames = std::make_shared<std::atomic<std::uint64_t>>(0);
  target.channels = channels;
  std::vector<T> out(frames * channels);
  std::vector<float> plain(1 << 16);
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<float>(i % 1800) / 1000.0f - 0.9f;
  std::size_t plain_at = 0;

  const auto allocs_before = allocations.load();
  const auto locks_before = lock_acquisitions.load();
  std::vector<double> ring_ns, array_ns;
  std::uint64_t buffers = 0;
  for (auto _ : state) {
    // Untimed: the ring holds the whole batch, so that the renders measure samples, not silence.
    while (pushed.load(std::memory_order_acquire) - target.rendered_frames->load() < batch * frames) {
    }
    const auto t0 = Clock::now();
    in_render = true;
    for (std::size_t b = 0; b < batch; ++b) {
      render_output(target, out.data(), out.size());
      benchmark::DoNotOptimize(out.data());
    }
    in_render = false;
    const auto t1 = Clock::now();
    for (std::size_t b = 0; b < batch; ++b) {
      for (std::size_t f = 0; f < frames; ++f) {
        const T v = detail::SampleTraits<T>::from(plain[plain_at]);
        plain_at = (plain_at + 1) & (plain.size() - 1);
        for (std::size_t c = 0; c < channels; ++c) out[f * channels + c] = v;
      }
      benchmark::DoNotOptimize(out.data());
    }
    const auto t2 = Clock::now();
    constexpr double per_batch = static_cast<double>(batch * frames);
    ring_ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count() / per_batch);
    array_ns.push_back(std::chrono::duration<double, std::nano>(t2 - t1).count() / per_batch);
    buffers += batch;
  }
  stop = true;
  fill.join();

  // Medians: a batch the scheduler interrupted says nothing about the code.
  const double ring = median(ring_ns);
  const double array = median(array_ns);
  state.counters["ring_ns_per_frame"] = ring;
  state.counters["array_ns_per_frame"] = array;
  state.counters["x_array"] = ring / array;
  // Frames that found a sample (the rest met an empty ring and were written silent).
  state.counters["carried_pct"] =
      100.0 * static_cast<double>(target.rendered_frames->load()) / static_cast<double>(buffers * frames);
  state.counters["allocations"] = static_cast<double>(allocations.load() - allocs_before);
  state.counters["locks"] = static_cast<double>(lock_acquisitions.load() - locks_before);
}

BENCHMARK_TEMPLATE(BM_RenderOutput, float)->Name("render_output/f32")->Iterations(50000);
BENCHMARK_TEMPLATE(BM_RenderOutput, std::int16_t)->Name("render_output/s16")->Iterations(50000);

}  // namespace

BENCHMARK_MAIN();
