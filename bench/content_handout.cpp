// Downloading a backend-served handout with four 20 MiB pictures from the fake backend over
// loopback (HTTPS), against four bare GETs of the same pictures in the same run. Each download
// runs in a child process, so the peak RSS it reports above its own baseline is the download's.
#include "account/account_core.h"
#include "content/content_store.h"
#include "content/handout_download.h"
#include "content/signed_get.h"
#include "platform/keychain_memory.h"
#include "support/fake_backend.h"
#include "vault/secret_store.h"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

using namespace telv;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr int kPictures = 4;
constexpr std::size_t kPictureBytes = 20 * 1024 * 1024;
constexpr std::string_view kPicturePath = "/storage/v1/object/sign/handouts/";

std::filesystem::path make_dir() {
  std::string t = (std::filesystem::temp_directory_path() / "telv-bench-XXXXXX").string();
  if (mkdtemp(t.data()) == nullptr) std::abort();
  return t;
}

// ru_maxrss is a high-water mark, in KiB on Linux, and never falls. The difference of two calls is
// how far the process rose above its earlier peak, and 0 when the work between them fitted under
// that peak.
long max_rss_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Scripts the fake backend for one benchmark: each picture path answers with 20 MiB of filler
// typed as PNG, and /v1/app-handout answers with a document whose images map points at those same
// URLs. Both benchmarks thus ask for identical bytes, and urls keeps the list for the bare GETs.
// For i = 0 the picture big0.png is listed as images/big0.png.
struct Served {
  testing::FakeBackend fake{[] {
    testing::FakeBackendOptions o;
    o.https = true;
    return o;
  }()};
  std::string handout = "bench-handout";
  std::vector<std::string> urls;

  Served() {
    nlohmann::ordered_json images = nlohmann::ordered_json::object();
    for (int i = 0; i < kPictures; ++i) {
      const std::string name = "big" + std::to_string(i) + ".png";
      fake.script(std::string(kPicturePath) + name, testing::reply(200, std::string(kPictureBytes, 'p'), "image/png"));
      urls.push_back(fake.origin() + std::string(kPicturePath) + name);
      images["images/" + name] = urls.back();
    }
    nlohmann::ordered_json doc{{"id", handout},
                               {"hash", "h"},
                               {"contentVersion", 1},
                               {"doc", {{"blocks", nlohmann::ordered_json::array()}}},
                               {"images", images}};
    fake.script("/v1/app-handout", testing::reply(200, doc.dump()));
  }
};

// What a child measured: seconds of the timed part and the peak RSS growth in KiB.
struct Measured {
  double seconds = 0;
  long rss_growth_kib = 0;
  bool ok = false;
};

// Forks, runs body in the child and brings its result back through a pipe as raw bytes, so
// Measured must stay trivially copyable: a pointer or string in it would mean nothing in the
// parent.
template <class F>
Measured in_child(F body) {
  int fds[2];
  if (pipe(fds) != 0) std::abort();
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    Measured m = body();
    (void)!write(fds[1], &m, sizeof m);
    // _exit skips static destructors and exit handlers, so the child does not tear down its copy
    // of the parent's Served.
    _exit(0);
  }
  // The parent has to drop its write end before reading: while it is open, a child that died
  // without writing would give no end of file and read would block forever.
  close(fds[1]);
  Measured m;
  if (read(fds[0], &m, sizeof m) != static_cast<ssize_t>(sizeof m)) m.ok = false;
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return m;
}

// Builds the account stack, session and content store first and takes the baseline afterwards, so
// neither the time nor the RSS growth counts the set-up. The session goes straight into the core's
// state, with tokens the fake issued, instead of through a sign-in.
Measured run_download(Served& served) {
  const auto dir = make_dir();
  platform::MemoryKeychain keychain;
  auto secrets = vault::unlock_secret_store(keychain, dir, "dev.ostrevane.telv.bench");
  if (!secrets) return {};
  platform::Runtime runtime{2, 16};
  account::AccountSettings s;
  s.api_base = s.auth_base = served.fake.origin();
  s.auth_key = served.fake.auth_key();
  s.app_version = "0.1.7";
  account::AccountCoreParts parts;
  parts.http = account::make_account_http_client(s, served.fake.ca_file());
  parts.settings = s;
  parts.secrets = *secrets;
  parts.runtime = &runtime;
  auto core = std::make_shared<account::AccountCore>(std::move(parts));
  auto t = served.fake.issue_session({});
  core->state.session = account::AuthSession{account::User{t.user_id, {}, {}, {}}, t.access_token, t.refresh_token, t.expires_at};
  auto store = content::make_content_store(*secrets, dir);
  (void)content::load_vault_key(*store);
  const content::HandoutDocRow row{served.handout, "bench", "", std::nullopt, 1};
  const long before = max_rss_kib();
  const auto start = SteadyClock::now();
  auto r = asio::co_spawn(runtime.task_executor(), content::download_handout(store, core, t.user_id, row), asio::use_future).get();
  Measured m{std::chrono::duration<double>(SteadyClock::now() - start).count(), max_rss_kib() - before, r.has_value()};
  // The core was given a raw pointer to the runtime, so this reference to it is dropped before the
  // runtime shuts down.
  core.reset();
  runtime.shutdown();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return m;
}

// The same four pictures fetched bare, four at once, nothing stored.
Measured run_bare_gets(Served& served) {
  account::AccountSettings s;
  s.app_version = "0.1.7";
  auto http = account::make_account_http_client(s, served.fake.ca_file());
  const long before = max_rss_kib();
  const auto start = SteadyClock::now();
  std::vector<std::thread> threads;
  std::atomic<int> fetched{0};
  for (const auto& url : served.urls) {
    threads.emplace_back([&, url] {
      auto got = content::signed_get(*http, url, std::chrono::seconds(60), content::kMaxPictureBytes);
      if (got.kind == content::SignedGet::Kind::fetched) ++fetched;
    });
  }
  // The threads use http and fetched by reference, so they must end before this function returns.
  // Joining before the clock is read also makes the time that of the slowest picture.
  for (auto& th : threads) th.join();
  return {std::chrono::duration<double>(SteadyClock::now() - start).count(), max_rss_kib() - before,
          fetched == kPictures};
}

// Time is averaged while memory is the worst run: 0.4, 0.5 and 0.6 s give 500 ms_per_run, and
// growths of 40960 and 51200 KiB give 50 MiB.
void report(benchmark::State& state, const std::vector<Measured>& runs) {
  double total = 0;
  long rss = 0;
  for (const auto& m : runs) {
    if (!m.ok) state.SkipWithError("a run failed");
    total += m.seconds;
    rss = std::max(rss, m.rss_growth_kib);
  }
  state.counters["ms_per_run"] = runs.empty() ? 0 : 1000 * total / static_cast<double>(runs.size());
  state.counters["peak_rss_growth_mib"] = static_cast<double>(rss) / 1024;
}

void BM_DownloadHandoutFourPictures(benchmark::State& state) {
  static Served served;
  std::vector<Measured> runs;
  for (auto _ : state) runs.push_back(in_child([] { return run_download(served); }));
  report(state, runs);
}
// The time the library prints also covers fork, set-up and clean-up; ms_per_run holds only the
// timed part.
BENCHMARK(BM_DownloadHandoutFourPictures)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_FourBareGetsOfThePictures(benchmark::State& state) {
  static Served served;
  std::vector<Measured> runs;
  for (auto _ : state) runs.push_back(in_child([] { return run_bare_gets(served); }));
  report(state, runs);
}
BENCHMARK(BM_FourBareGetsOfThePictures)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
