// Installing a synthetic bundle (20,000 questions, 80,000 options, 2,000 pictures, ~200 MB)
// against the bare work on the same bytes: SHA-256, AES-GCM and reading every entry of the
// archive. Each run happens in a child process so that its peak RSS is its own. Also reports
// the import's rows per second and how long a database job queued behind the install waits.
#include "common/crypto.h"
#include "common/encoding.h"
#include "content/bundle_install.h"
#include "store/account_db.h"
#include "store/db_call.h"
#include "support/bundle_builder.h"
#include "child_run.h"
#include "install_request.h"
#include "synthetic_bundle.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

using namespace telv;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr int kImportRows = bench::kSyntheticImportRows;

// The first call builds the bundle and later ones share it. Both benchmarks call this before they
// fork, so a child inherits the finished bytes and does not build them itself.
const testing::SealedBundle& synthetic() {
  static const testing::SealedBundle bundle = bench::build_synthetic_bundle(testing::ZipEntry::Method::deflated);
  return bundle;
}

// ok starts false, so a child that returns early, for instance because the database did not open,
// counts as a failed run.
struct ChildReport {
  double wall_s = 0;
  double import_s = 0;
  double queued_wait_s = 0;
  bool ok = false;
};

double seconds_since(SteadyClock::time_point t) { return std::chrono::duration<double>(SteadyClock::now() - t).count(); }

// Wall time of the latest bare run, kept in the parent; BM_InstallBundle divides by it for x_bare.
// It stays 0 when the bare benchmark was filtered out, and x_bare is then reported as 0.
double g_bare_wall_s = 0;

void BM_BareVerifyDecryptInflate(benchmark::State& state) {
  const auto& b = synthetic();
  for (auto _ : state) {
    auto [r, rss] = bench::run_in_child([&b] {
      ChildReport out;
      const auto start = SteadyClock::now();
      const common::Bytes body(b.bytes.begin(), b.bytes.end());
      const auto digest = "sha256:" + common::hex_lower(common::sha256(body));
      const auto key = *common::base64_decode_strict(b.key);
      const auto nonce = *common::base64_decode_strict(b.nonce);
      const auto tag = *common::base64_decode_strict(b.tag);
      // GCM plaintext is as long as its ciphertext and the tag is held apart, so body.size() is
      // exactly enough.
      common::Bytes plain(body.size());
      const common::AesGcm cipher{common::Key32(key)};
      const bool opened = cipher.decrypt(std::span<const std::uint8_t, 12>(nonce.data(), 12), body,
                                         std::span<const std::uint8_t, 16>(tag.data(), 16), plain.data());
      zip_error_t error;
      zip_error_init(&error);
      // The 0 after the size tells libzip not to free the buffer: plain keeps owning it and must
      // outlive za.
      zip_t* za = zip_open_from_source(zip_source_buffer_create(plain.data(), plain.size(), 0, &error), ZIP_RDONLY, &error);
      std::vector<char> buf(1 << 20);
      for (zip_int64_t i = 0; za != nullptr && i < zip_get_num_entries(za, 0); ++i) {
        zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
        // Reading to the end makes libzip inflate the whole entry; the data itself is dropped.
        while (f != nullptr && zip_fread(f, buf.data(), buf.size()) > 0) {
        }
        if (f != nullptr) zip_fclose(f);
      }
      if (za != nullptr) zip_discard(za);
      out.wall_s = seconds_since(start);
      out.ok = opened && digest == b.checksum;
      return out;
    });
    if (!r.ok) state.SkipWithError("bare run failed");
    state.SetIterationTime(r.wall_s);
    g_bare_wall_s = r.wall_s;
    state.counters["wall_s"] = r.wall_s;
    state.counters["peak_rss_MiB"] = rss;
  }
}

// The install's progress events split its time: files_at is stamped when extraction reports
// fraction 1, done_at at phase "done", and the gap between them is the import. A second thread
// waits for files_at, then queues a trivial job on the same database to see how long the worker
// keeps it waiting.
void BM_InstallBundle(benchmark::State& state) {
  const auto& b = synthetic();
  for (auto _ : state) {
    auto [r, rss] = bench::run_in_child([&b] {
      ChildReport out;
      std::string tmpl = (std::filesystem::temp_directory_path() / "telv-bench-install-XXXXXX").string();
      if (::mkdtemp(tmpl.data()) == nullptr) return out;
      const std::filesystem::path dir = tmpl;
      common::Bytes k(32, 7);
      auto opened = store::open_account_db_thread(dir / "telv.db", common::Key32(k));
      if (!opened) return out;
      auto db = std::make_shared<store::AccountDb>(std::move(*opened));
      content::InstallRequest req = bench::install_request(b, "bench", 1, dir / "bundles");
      // Clock ticks since start, with 0 meaning not reached yet. They are atomic because the
      // queued thread polls files_at while the install's callback sets it.
      std::atomic<std::int64_t> files_at{0};
      std::atomic<std::int64_t> done_at{0};
      auto start = SteadyClock::now();
      req.emit = [&](std::string_view, const nlohmann::ordered_json& p) {
        const auto now = (SteadyClock::now() - start).count();
        if (std::getenv("TELV_BENCH_TRACE") != nullptr) {
          std::fprintf(stderr, "%8.3f s %s\n", static_cast<double>(now) / 1e9, p.dump().c_str());
        }
        if (p["phase"] == "extracting" && p["fraction"] == 1) files_at = now;
        if (p["phase"] == "done") done_at = now;
      };
      start = SteadyClock::now();  // the request is built: the install's own time starts here
      // A job sent just after the import took the worker waits for the rest of it: the longest
      // any other write of the account waits behind an install.
      std::thread queued([&] {
        while (files_at == 0 && seconds_since(start) < 120) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The 120 s limit on the polling matters when the install fails before its files are out:
        // without it the join below would never return.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const auto sent = SteadyClock::now();
        (void)store::db_call_blocking(db, [](store::Connection&) -> common::Result<int, store::StoreError> { return 1; });
        out.queued_wait_s = seconds_since(sent);
      });
      auto installed = content::run_bundle_install(db, std::move(req));
      out.wall_s = seconds_since(start);
      // Joined before db.reset() and the return, since the thread uses db and writes
      // out.queued_wait_s.
      queued.join();
      // With nanosecond ticks, files_at = 2e9 and done_at = 5e9 give 3 s.
      out.import_s = std::chrono::duration<double>(SteadyClock::duration(done_at - files_at)).count();
      out.ok = installed.has_value();
      if (!installed) std::fprintf(stderr, "install failed: %s\n", installed.error().message.c_str());
      db.reset();
      std::error_code ec;  // the worker may still be closing the database
      std::filesystem::remove_all(dir, ec);
      return out;
    });
    if (!r.ok) state.SkipWithError("install failed");
    state.SetIterationTime(r.wall_s);
    state.counters["wall_s"] = r.wall_s;
    state.counters["peak_rss_MiB"] = rss;
    // An install of 3 s after a bare run of 1.5 s gives 2.
    state.counters["x_bare"] = g_bare_wall_s > 0 ? r.wall_s / g_bare_wall_s : 0;
    state.counters["import_rows_per_s"] = r.import_s > 0 ? kImportRows / r.import_s : 0;
    state.counters["queued_job_wait_s"] = r.queued_wait_s;
  }
}

}  // namespace

// Registered first because benchmarks run in registration order and the install needs
// g_bare_wall_s. Manual time makes the library report the child's own measured time, without the
// fork around it.
BENCHMARK(BM_BareVerifyDecryptInflate)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InstallBundle)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
