// The updater's download and signature check of a 100 MB package over HTTPS loopback from the
// fake backend (streamed to a file beside a program, as an installation does), against a bare
// HttpClient download of the same URL in the same run, with the peak RSS growth of each run (in a forked child, so that it is the run's own); and the
// prehashed ("ED") minisign check of 100 MB against SHA-256 of the same buffer.
#include "common/crypto.h"
#include "common/http_client.h"
#include "platform/updater.h"
#include "support/fake_backend.h"
#include "support/minisign_signer.h"
#include "child_run.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

using namespace telv;
using SteadyClock = std::chrono::steady_clock;

namespace {

// Compares an updater run with a plain HTTP download, then a signature check with a hash of the
// same bytes. One server in the parent process holds the package, and each download runs in its
// own child, which hands back a time, a starting RSS and a success flag; the parent subtracts that
// RSS from the child's peak. The server must exist before the first fork. The counters keep the
// last iteration's figures, not a mean.
constexpr std::size_t kPackageBytes = 100u * 1000u * 1000u;

// Fills the buffer from a fixed xorshift sequence, eight bytes a step and low byte first, so every
// call gives the same package. The state must start non-zero, since shifts and xors of zero stay
// zero. The inner bound covers a size that is not a multiple of 8.
std::string make_package() {
  std::string p(kPackageBytes, '\0');
  std::uint64_t x = 0x9e3779b97f4a7c15ull;
  for (std::size_t i = 0; i < p.size(); i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    for (std::size_t k = 0; k < 8 && i + k < p.size(); ++k) p[i + k] = static_cast<char>(x >> (8 * k));
  }
  return p;
}

// Offers 0.1.8, one above the 0.1.7 that updater_run reports as current, so its check has an
// update to find.
struct Served {
  testing::FakeBackend fake{[] {
    testing::FakeBackendOptions o;
    o.https = true;
    return o;
  }()};
  Served() { fake.offer_update("0.1.8", make_package()); }
};

// Builds the server and package on first use. BM_UpdateDownloadAndVerify calls it before forking;
// a first call inside a child would build the package there and count it as that run's memory
// growth.
Served& served() {
  static Served s;
  return s;
}

struct Measured {
  double seconds = 0;
  double start_rss_mib = 0;
  bool ok = false;
};

Measured updater_run() {
  Measured m;
  // The package goes to a file beside a program of its own, which is never replaced.
  std::string dir = (std::filesystem::temp_directory_path() / "telv-bench-update-XXXXXX").string();
  if (mkdtemp(dir.data()) == nullptr) return m;
  const std::filesystem::path program = std::filesystem::path(dir) / "telv";
  std::FILE* f = std::fopen(program.c_str(), "w");
  if (f == nullptr) return m;
  std::fclose(f);
  // Declared before the updater and the staged program, so it is destroyed after them and removes
  // the directory last.
  struct Gone {
    std::string dir;
    ~Gone() { std::filesystem::remove_all(dir); }
  } gone{dir};
  m.start_rss_mib = bench::rss_mib();
  platform::UpdaterSettings s;
  s.endpoint = served().fake.origin() + "/desktop/latest.json";
  s.public_key = served().fake.update_public_key();
  s.current_version = "0.1.7";
  s.ca_file = served().fake.ca_file();
  auto updater = platform::Updater::build(s);
  if (!updater) return m;
  auto found = updater->check();
  if (!found || !*found) return m;
  // The clock starts after the version check, so it covers staging, download and verification but
  // not the lookup.
  const auto start = SteadyClock::now();
  std::size_t received = 0;
  auto staged = platform::StagedProgram::create(program);
  if (!staged) return m;
  auto downloaded = updater->download(**found, [&](std::size_t n, std::optional<std::uint64_t>) { received += n; }, *staged);
  // The signature is checked only once the download has succeeded, and the callback's byte counts
  // must add up to the whole package.
  m.ok = downloaded && updater->verify(**found, *staged).has_value() && received == kPackageBytes;
  m.seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
  return m;
}

Measured bare_run() {
  Measured m;
  m.start_rss_mib = bench::rss_mib();
  common::HttpClient client(common::HttpClientConfig{"bench", std::chrono::minutes(5), served().fake.ca_file()});
  common::HttpRequest r;
  r.url = served().fake.update_package_url("0.1.8");
  r.max_body = platform::update_package_cap;
  const auto start = SteadyClock::now();
  auto response = client.send(r);
  // The whole body sits in memory here, about 95 MiB, where the updater streams to a file.
  m.ok = response && response->status == 200 && response->body.size() == kPackageBytes;
  m.seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
  return m;
}

void BM_UpdateDownloadAndVerify(benchmark::State& state) {
  (void)served();
  double updater_mbps = 0, bare_mbps = 0, growth = 0, bare_growth = 0;
  for (auto _ : state) {
    const auto [bare, bare_peak] = bench::run_in_child(bare_run);
    const auto [upd, upd_peak] = bench::run_in_child(updater_run);
    if (!bare.ok || !upd.ok) {
      state.SkipWithError("a download or its check failed");
      return;
    }
    bare_mbps = kPackageBytes / 1e6 / bare.seconds;
    updater_mbps = kPackageBytes / 1e6 / upd.seconds;
    growth = upd_peak - upd.start_rss_mib;
    bare_growth = bare_peak - bare.start_rss_mib;
    state.SetIterationTime(upd.seconds);
  }
  state.counters["updater_MBps"] = updater_mbps;
  state.counters["bare_MBps"] = bare_mbps;
  state.counters["speed_ratio"] = updater_mbps / bare_mbps;
  state.counters["rss_growth_MiB"] = growth;
  state.counters["bare_rss_growth_MiB"] = bare_growth;
  // Growth is in MiB and the package in bytes, hence the factor: 10 MiB comes to about 0.10 of the
  // package.
  state.counters["rss_growth_x_package"] = growth * 1024.0 * 1024.0 / kPackageBytes;
}
BENCHMARK(BM_UpdateDownloadAndVerify)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// Signing and key decoding happen once, before the loop. t0 to t1 is the check and t1 to t2 the
// hash; only the check counts as iteration time.
void BM_PrehashedCheckAgainstSha256(benchmark::State& state) {
  const std::string package = make_package();
  const testing::MinisignSigner signer;
  const std::string sig = signer.sign(package, "bench");
  const auto key = platform::decode_minisign_public_key(signer.public_key_setting());
  double verify_s = 0, sha_s = 0;
  for (auto _ : state) {
    auto t0 = SteadyClock::now();
    const bool ok = platform::verify_minisign(package, sig, *key).has_value();
    auto t1 = SteadyClock::now();
    benchmark::DoNotOptimize(common::sha256(common::as_bytes(package)));
    auto t2 = SteadyClock::now();
    if (!ok) {
      state.SkipWithError("the signature did not verify");
      return;
    }
    verify_s = std::chrono::duration<double>(t1 - t0).count();
    sha_s = std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(verify_s);
  }
  state.counters["verify_ms"] = verify_s * 1e3;
  state.counters["sha256_ms"] = sha_s * 1e3;
  state.counters["verify_over_sha256"] = verify_s / sha_s;
}
BENCHMARK(BM_PrehashedCheckAgainstSha256)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
