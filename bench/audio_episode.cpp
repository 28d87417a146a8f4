// decode_episode of a 25 MiB narration against a plain copy of its bytes; the goal is within 5x
// the copy and a peak of heap memory under 2.2x the file size. And the load of a 24 MiB narration
// made of one-byte packets (the most packets a file can hold), from its sealed file on disk to
// the decoded episode: its heap peak, file bytes included, against the file's size (goal: at most
// 4x), with the time of the whole load.
#include "audio/episode.h"
#include "audio/narration_files.h"
#include "common/crypto.h"
#include "common/encoding.h"
#include "support/ogg_opus_writer.h"

#include <algorithm>
#include <chrono>
#include <filesystem>

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

using namespace telv::audio;
using namespace telv::test_support;

namespace {
std::atomic<bool> counting{false};
std::atomic<std::size_t> live{0};
std::atomic<std::size_t> peak{0};
}  // namespace

// While `counting` is on, every allocation is counted, so the peak of a call is known; the timed
// runs leave it off.
void* operator new(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  if (!counting.load(std::memory_order_relaxed)) return p;
  const std::size_t now = live.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
  std::size_t was = peak.load();
  while (now > was && !peak.compare_exchange_weak(was, now)) {
  }
  return p;
}
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  if (counting.load(std::memory_order_relaxed)) live.fetch_sub(malloc_usable_size(p));
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

// A minute of encoded tone, its packets repeated until the file reaches 25 MiB.
const telv::common::Bytes& file() {
  static const auto bytes = [] {
    auto stream = encode_opus(sweep_pcm(120.0, 3000.0, 60.0), OpusEncoding{.bitrate = 48000});
    const auto minute = stream.audio;
    std::size_t size = 0;
    for (const auto& p : minute) size += p.size();
    constexpr std::size_t target = 25u << 20;
    while (size < target) {
      for (const auto& p : minute) {
        stream.audio.push_back(p);
        size += p.size() + 1;
      }
    }
    stream.pcm_samples = static_cast<std::int64_t>(stream.audio.size()) * 960 - stream.pre_skip;
    return ogg_bytes(opus_pages(stream, 50));
  }();
  return bytes;
}

// The call alone is timed; letting go of the episode afterwards is not.
void BM_DecodeEpisode(benchmark::State& state) {
  const auto& f = file();
  for (auto _ : state) {
    auto e = decode_episode(f);
    benchmark::DoNotOptimize(e);
    state.PauseTiming();
    e = telv::common::fail(EpisodeError::no_audio);
    state.ResumeTiming();
  }
  state.counters["file_MiB"] = static_cast<double>(f.size()) / (1 << 20);
  state.SetBytesProcessed(static_cast<std::int64_t>(f.size() * state.iterations()));
}

// Heap held by the call at its worst moment (malloc block sizes, the result included), against
// the file's size.
void BM_DecodeEpisodePeakMemory(benchmark::State& state) {
  const auto& f = file();
  std::size_t worst_peak = 0;
  for (auto _ : state) {
    live.store(0);
    peak.store(0);
    counting = true;
    {
      auto e = decode_episode(f);
      benchmark::DoNotOptimize(e);
      worst_peak = std::max(worst_peak, peak.load());
    }
    counting = false;
  }
  state.counters["peak_x_file"] = static_cast<double>(worst_peak) / static_cast<double>(f.size());
}

// 24 MiB of pages, each of 255 one-byte packets (a 20 ms frame each, about 65 hours in all).
const telv::common::Bytes& tiny_packets_file() {
  static const auto bytes = [] {
    std::vector<telv::common::Bytes> packets{opus_head(1, 312), opus_tags()};
    constexpr std::size_t page_bytes = 27 + 255 + 255;
    const std::size_t count = ((24u << 20) / page_bytes) * 255;
    packets.insert(packets.end(), count, telv::common::Bytes{0xf8});
    return ogg_bytes(paginate(packets, {}, 255));
  }();
  return bytes;
}

// The narration stored as audio_load keeps it: sealed under the content store's key.
struct StoredNarration {
  std::filesystem::path root;
  telv::common::Key32 key{};
  std::string sha;
  StoredNarration() {
    std::string dir = (std::filesystem::temp_directory_path() / "telv-bench-episode-XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) std::abort();
    root = dir;
    std::fill_n(key.data(), key.size(), std::uint8_t{7});
    const auto& f = tiny_packets_file();
    sha = telv::common::hex_lower(telv::common::sha256(f));
    if (!write_audio_file(root, key, "demo", sha, f)) std::abort();
  }
  ~StoredNarration() { std::filesystem::remove_all(root); }
};

void BM_LoadOneBytePackets(benchmark::State& state) {
  static const StoredNarration stored;
  const auto file_size = static_cast<double>(tiny_packets_file().size());
  std::size_t worst_peak = 0;
  std::size_t packets = 0;
  double seconds = 0;
  for (auto _ : state) {
    live.store(0);
    peak.store(0);
    counting = true;
    const auto start = std::chrono::steady_clock::now();
    {
      auto file = read_audio_file(stored.root, stored.key, "demo", stored.sha);
      if (!file) {
        counting = false;
        state.SkipWithError("the stored narration does not read");
        return;
      }
      auto e = decode_episode(*file);
      file.reset();
      if (!e) {
        counting = false;
        state.SkipWithError("the narration does not decode");
        return;
      }
      packets = (*e)->packet_count();
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      worst_peak = std::max(worst_peak, peak.load());
      state.PauseTiming();
    }
    counting = false;
    state.ResumeTiming();
  }
  state.counters["file_MiB"] = file_size / (1 << 20);
  state.counters["packets"] = static_cast<double>(packets);
  state.counters["load_s"] = seconds;
  state.counters["peak_x_file"] = static_cast<double>(worst_peak) / file_size;
}

void BM_CopyBytes(benchmark::State& state) {
  const auto& f = file();
  for (auto _ : state) {
    telv::common::Bytes copy(f.begin(), f.end());
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(f.size() * state.iterations()));
}

BENCHMARK(BM_DecodeEpisode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeEpisodePeakMemory)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CopyBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadOneBytePackets)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
