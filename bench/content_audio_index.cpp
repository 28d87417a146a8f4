// "local/handout-audio-index" over large narration indexes: the status map read from one exam's
// stored index of 10k and of 160k items. The map must be built in linear time: the figure to
// watch is the ratio of the two (16 for linear growth; the target is at most 20).
#include "content/audio_index.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>

using namespace telv;

namespace {

constexpr const char* kUser = "0b6f3f58-5a1c-4c55-9a6e-2f4f4c1d7e01";

struct Index {
  std::filesystem::path root;
  common::Key32 key;

  explicit Index(std::size_t items) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "telv-bench-audio-index-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    root = std::filesystem::path(tmpl) / "bundles";
    for (std::size_t i = 0; i < key.size(); ++i) key.data()[i] = static_cast<std::uint8_t>(i + 1);
    std::vector<content::AudioIndexItem> list;
    list.reserve(items);
    for (std::size_t i = 0; i < items; ++i) {
      list.push_back({fmt::format("c0000000-0000-4000-8000-{:012}", i), std::string(64, 'a'),
                      static_cast<std::int64_t>(1000 + i), i % 3 == 0});
    }
    if (!content::store_audio_index(root, list, "demo", kUser, key)) std::abort();
  }
  ~Index() { std::filesystem::remove_all(root.parent_path()); }

  double read_ms() const {
    const auto start = std::chrono::steady_clock::now();
    const auto status = content::read_audio_index_status(root, key, kUser, {"demo"});
    benchmark::DoNotOptimize(status.size());
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
};

const Index& index_of(std::size_t items) {
  static std::map<std::size_t, std::unique_ptr<Index>> made;
  auto& slot = made[items];
  if (!slot) slot = std::make_unique<Index>(items);
  return *slot;
}

void BM_AudioIndexStatus(benchmark::State& state) {
  const Index& index = index_of(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) state.SetIterationTime(index.read_ms() / 1000.0);
  state.counters["items"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_AudioIndexStatus)->Arg(10'000)->Arg(160'000)->UseManualTime()->Unit(benchmark::kMillisecond);

// The growth from 10k to 160k items, each the best of five reads.
void BM_AudioIndexGrowth(benchmark::State& state) {
  const auto best = [](const Index& index) {
    double b = 1e300;
    for (int i = 0; i < 5; ++i) b = std::min(b, index.read_ms());
    return b;
  };
  double ratio = 0;
  for (auto _ : state) ratio = best(index_of(160'000)) / best(index_of(10'000));
  state.counters["ratio_160k_over_10k"] = ratio;
}
BENCHMARK(BM_AudioIndexGrowth)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
