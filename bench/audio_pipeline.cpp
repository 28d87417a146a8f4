// pipeline_fill's CPU per second of output at each rate and device rate, next to a bare decode of
// the same packets in the same run. The goal: rate 1.5 into 44.1 kHz under 2 % of one core and
// within 6x the bare decode.
#include "audio/playback_pipeline.h"
#include "audio_bench_support.h"

#include <benchmark/benchmark.h>
#include <opus.h>


using namespace telv::audio;
using namespace telv::test_support;

namespace {

using telv::bench::thread_cpu_seconds;

// Twenty seconds of speech-like sound.
const std::shared_ptr<const Episode>& episode() {
  static const auto e = telv::bench::speech_like_episode(20.0);
  return e;
}

// CPU seconds of one plain decode of every packet.
double bare_decode_seconds() {
  const auto& e = *episode();
  int error = 0;
  OpusDecoder* d = opus_decoder_create(48000, 1, &error);
  std::vector<float> buf(5760);
  const double t0 = thread_cpu_seconds();
  for (Episode::Reader r(e, 0); !r.done();) {
    const EpisodePacket p = r.next();
    benchmark::DoNotOptimize(opus_decode_float(d, p.bytes.data(), static_cast<opus_int32>(p.bytes.size()), buf.data(), 5760, 0));
  }
  const double t = thread_cpu_seconds() - t0;
  opus_decoder_destroy(d);
  return t;
}

void BM_BareDecode(benchmark::State& state) {
  double cpu = 0.0;
  for (auto _ : state) cpu += bare_decode_seconds();
  const double audio_s = static_cast<double>(episode()->length()) / 48000.0;
  state.counters["core_pct"] = 100.0 * cpu / (audio_s * static_cast<double>(state.iterations()));
}

void BM_PipelineFill(benchmark::State& state) {
  const float rate = static_cast<float>(state.range(0)) / 100.0f;
  const auto device_rate = static_cast<unsigned>(state.range(1));
  double fill_cpu = 0.0;
  double output_s = 0.0;
  for (auto _ : state) {
    auto [producer, consumer] = ring_new(std::max<std::size_t>(device_rate / 2, 16384));
    auto rendered = std::make_shared<std::atomic<std::uint64_t>>(0);
    auto p = std::move(*pipeline_new(episode(), 0, rate, device_rate, std::move(producer), rendered));
    std::uint64_t heard = 0;
    float s = 0.0f;
    while (!(p->finished && p->pending_empty() && heard >= p->pushed_frames)) {
      const double t0 = thread_cpu_seconds();
      pipeline_fill(*p);
      fill_cpu += thread_cpu_seconds() - t0;
      while (ring_pop(consumer, s)) ++heard;
      rendered->store(heard);
    }
    output_s += static_cast<double>(heard) / device_rate;
  }
  const double bare = bare_decode_seconds();
  const double per_episode = fill_cpu / static_cast<double>(state.iterations());
  state.counters["core_pct"] = 100.0 * fill_cpu / output_s;
  // The same episode's packets decoded plainly; the pipeline's cost per episode against that.
  state.counters["x_bare"] = per_episode / bare;
}

BENCHMARK(BM_BareDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PipelineFill)
    ->ArgNames({"rate_pct", "device_hz"})
    ->ArgsProduct({{100, 150, 200}, {48000, 44100}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
