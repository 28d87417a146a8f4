// merge_row per kind on documents of about 1 KB: merges per second.
#include "syncformat/canonical_json.h"
#include "syncformat/merge_row.h"
#include "syncformat/sync_kind.h"

#include <benchmark/benchmark.h>

#include <string>

using namespace telv::syncformat;

namespace {

// Two versions of a document of `kind` padded to about 1 KB, differing in time and content.
std::pair<Json, Json> versions(std::string_view kind) {
  // Makes version `v` (0 or 1) of the document; both come from one lambda so that they have the
  // same members.
  auto base = [&](int v) {
    Json d = Json::object();
    d["id"] = "0f8fad5b-d9cb-469f-a165-70867728950e";
    // Version 0 gives the time as text and version 1 as milliseconds. The text equals
    // 1714558830000, so version 1 is exactly one second later.
    d["updatedAt"] = v == 0 ? Json("2024-05-01T10:20:30Z") : Json(1714558830000 + v * 1000);
    d["lastShownAt"] = 1714558830000 + v;
    // Runs against "updatedAt": here version 0 holds the later time.
    d["lastReview"] = 1714558800000 - v;
    d["status"] = v == 0 ? "complete" : "pending";
    d["date"] = "2024-05-01";
    d["deviceId"] = "d1";
    d["epoch"] = 0;
    d["questionCount"] = 10 + v;
    d["studyMs"] = 5000 * v;
    d["handoutId"] = "h1";
    d["lastReadAt"] = 1714558830000 + v;
    // The two lists overlap in "b4" only. The strokes below overlap in "s2", which has points in
    // version 0 and an "e" time without points in version 1.
    d["readBlocksJson"] = v == 0 ? R"(["b1","b2","b3","b4","b5","b6"])" : R"(["b4","b7","b8"])";
    d["strokesJson"] = v == 0 ? R"([{"i":"s1","a":1,"pts":[1,2,3,4,5,6,7,8]},{"i":"s2","a":2,"pts":[9,9]}])"
                              : R"([{"i":"s2","e":1714558830000},{"i":"s3","a":3,"pts":[4,4,4,4]}])";
    d["text"] = std::string(500, static_cast<char>('a' + v));
    // This kind nests the document under "row" beside a list of times per field: "text" differs
    // (1000 and 1001), while "status" has equal times.
    if (kind == "userSettings") {
      Json s = Json::object();
      s["row"] = d;
      s["versions"] = Json::array({{{"fieldName", "text"}, {"updatedAt", 1000 + v}},
                                   {{"fieldName", "status"}, {"updatedAt", "2024-05-01T10:20:30Z"}}});
      return s;
    }
    return d;
  };
  return {base(0), base(1)};
}

void BM_MergeRow(benchmark::State& state) {
  // The benchmark argument is an index into SyncKind; the label puts the kind's name beside that
  // number in the results.
  const std::string_view kind = SyncKind[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(std::string(kind));
  const auto [a, b] = versions(kind);
  for (auto _ : state) {
    auto r = merge_row(kind, a, b);
    benchmark::DoNotOptimize(r);
  }
  state.counters["merges/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
// DenseRange includes both ends, hence the - 1; a kind added to SyncKind is measured without a
// change here.
BENCHMARK(BM_MergeRow)->DenseRange(0, static_cast<int>(SyncKind.size()) - 1);

}  // namespace

BENCHMARK_MAIN();
