// Turning the signed content links of a 1 MB quiz body (2,000 links among 4,000 other strings)
// into local asset links, against a plain recursive copy of the same body: the rewrite should
// cost no more than about twice the copy.
#include "online/guided_quiz.h"

#include <benchmark/benchmark.h>

using namespace telv;
using online::Json;

namespace {

// Times an in-place rewrite of the links in a JSON body against a copy of that body, both from the
// same generated quiz. Each of the 400 items holds one stem link and four option links, which
// makes 400 * 5 = 2,000, beside ten other strings, which makes 4,000. The rewrite changes its
// argument, so each pass gets a fresh copy made outside the clock; the second benchmark clocks
// that same copy.
Json quiz_body() {
  Json items = Json::array();
  for (int i = 0; i < 400; ++i) {
    Json options = Json::array();
    for (int o = 0; o < 4; ++o) {
      options.push_back(Json{{"id", "opt-" + std::to_string(i) + "-" + std::to_string(o)},
                             {"text", std::string(180, 'x')},
                             {"images", Json::array({"https://backend.example/storage/v1/object/sign/telv-content-assets/"
                                                     "demo/opt/q" + std::to_string(i) + "o" + std::to_string(o) +
                                                     ".png?token=" + std::string(200, 't')})}});
    }
    items.push_back(Json{{"id", "q-" + std::to_string(i)},
                         {"stem", std::string(400, 's')},
                         {"stemImages", Json::array({"https://backend.example/storage/v1/object/sign/telv-content-assets/"
                                                     "demo/stem/q" + std::to_string(i) + ".png?token=" +
                                                     std::string(200, 't')})},
                         {"options", options},
                         {"index", i},
                         {"revealed", false}});
  }
  return Json{{"id", "quiz"}, {"exam", {{"code", "demo"}}}, {"items", items}};
}

void BM_SignedContentAssetUrl(benchmark::State& state) {
  const Json body = quiz_body();
  for (auto _ : state) {
    // The rewrite has to start from signed links on each pass; reusing v would time a body already
    // rewritten.
    state.PauseTiming();
    Json v = body;
    state.ResumeTiming();
    online::signed_content_asset_url(v, "demo");
    benchmark::DoNotOptimize(v);
  }
  // Taken from the untouched input after the timed loop, so the size is that of the signed form
  // and serialising it adds no measured time.
  state.counters["body_bytes"] = static_cast<double>(body.dump().size());
}

void BM_PlainRecursiveCopy(benchmark::State& state) {
  const Json body = quiz_body();
  for (auto _ : state) {
    Json v = body;
    benchmark::DoNotOptimize(v);
  }
}

BENCHMARK(BM_SignedContentAssetUrl)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainRecursiveCopy)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
