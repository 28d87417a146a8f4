// Finding the picture names of 1 KB cards that name no file, against a plain substring scan of
// their text members for "<owner>/": documents without pictures must cost little more.
#include "syncformat/blob_refs.h"

#include <benchmark/benchmark.h>

using namespace telv;
using syncformat::Json;

namespace {

// Builds 1000 cards of which about 800 characters are filler in "front" and "back". No text member
// holds a slash, so the substring scan never finds "<owner>/" and has to read each text to its
// end.
std::vector<Json> cards() {
  std::vector<Json> out;
  for (int i = 0; i < 1000; ++i) {
    out.push_back(Json{{"id", "card-" + std::to_string(i)},
                       {"deckId", "deck-0b6f3f58-" + std::to_string(i % 40)},
                       {"front", "What is the normal range of " + std::string(380, 'x') + std::to_string(i)},
                       {"back", std::string(420, 'y')},
                       {"hint", "see the chapter on electrolytes"},
                       {"updatedAt", 1'700'000'000'000 + i},
                       {"tags", Json::array({"a", "b"})}});
  }
  return out;
}

void BM_RowFileRefs(benchmark::State& state) {
  const auto docs = cards();
  for (auto _ : state) {
    std::size_t found = 0;
    // Only whether a value came back is counted, so the result is used without reading the
    // references.
    for (const auto& d : docs) found += syncformat::row_file_refs("flashcards", d).has_value() ? 1 : 0;
    benchmark::DoNotOptimize(found);
  }
  // Items are documents: the factor 1000 must follow the loop bound in cards().
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 1000);
}

void BM_PlainSubstringScan(benchmark::State& state) {
  const auto docs = cards();
  for (auto _ : state) {
    std::size_t hits = 0;
    for (const auto& d : docs) {
      // Built per card inside the timed loop, so the baseline includes it; card 41 searches for
      // "deck-0b6f3f58-1/" (41 % 40 = 1).
      const std::string owner = d["deckId"].get_ref<const std::string&>() + "/";
      for (const auto& [k, v] : d.items()) {
        // The type test must come first: get_ref throws on the number in "updatedAt" and the array
        // in "tags".
        if (v.is_string() && v.get_ref<const std::string&>().find(owner) != std::string::npos) ++hits;
      }
    }
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 1000);
}

BENCHMARK(BM_RowFileRefs)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainSubstringScan)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
