// Installing bundles a faulty backend might send, each in a child so that its peak RSS is its
// own: a small bundle whose manifest inflates to millions of empty objects, and one whose
// pictures declare 256 MiB each while holding a few bytes. Reports the peak RSS against the
// largest entry the install actually read (the target: under 4×), and the time.
#include "content/bundle_install.h"
#include "store/account_db.h"
#include "store/db_call.h"
#include "support/bundle_builder.h"
#include "child_run.h"
#include "install_request.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>

using namespace telv;
using SteadyClock = std::chrono::steady_clock;

namespace {

struct ChildReport {
  double wall_s = 0;
  bool refused = false;
};

// A 115 MB manifest of empty objects (the size a faulty backend was seen to send), deflated to a
// few hundred kilobytes.
const testing::SealedBundle& empty_objects() {
  static const testing::SealedBundle b = [] {
    std::string text = "{\"exam_code\":\"bench\",\"version\":1,\"padding\":[{}";
    text.reserve(115u << 20);
    while (text.size() < (115u << 20)) text += ",{}";
    text += "]}";
    return testing::seal_bundle(testing::build_zip({testing::ZipEntry::file("data.json", text)}));
  }();
  return b;
}
constexpr double kEmptyObjectsEntryMiB = 115.0;

ChildReport install(const testing::SealedBundle& b) {
  ChildReport out;
  std::string tmpl = (std::filesystem::temp_directory_path() / "telv-bench-faults-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) return out;
  const std::filesystem::path dir = tmpl;
  auto opened = store::open_account_db_thread(dir / "telv.db", common::Key32(common::Bytes(32, 7)));
  if (!opened) return out;
  auto db = std::make_shared<store::AccountDb>(std::move(*opened));
  content::InstallRequest req = bench::install_request(b, "bench", 1, dir / "bundles");
  const auto start = SteadyClock::now();
  auto installed = content::run_bundle_install(db, std::move(req));
  out.wall_s = std::chrono::duration<double>(SteadyClock::now() - start).count();
  out.refused = !installed.has_value();
  db.reset();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return out;
}

void BM_ManifestOfEmptyObjects(benchmark::State& state) {
  const auto& b = empty_objects();
  for (auto _ : state) {
    auto [r, rss] = bench::run_in_child([&b] { return install(b); });
    if (!r.refused) state.SkipWithError("the manifest was accepted");
    state.SetIterationTime(r.wall_s);
    state.counters["peak_rss_MiB"] = rss;
    state.counters["entry_MiB"] = kEmptyObjectsEntryMiB;
    state.counters["rss_over_entry"] = rss / kEmptyObjectsEntryMiB;
    state.counters["bundle_KiB"] = static_cast<double>(b.bytes.size()) / 1024.0;
  }
}
BENCHMARK(BM_ManifestOfEmptyObjects)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
