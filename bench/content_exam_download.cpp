// `exam_download` of a ~200 MB bundle from the fake backend over loopback (HTTPS): catalogue,
// ticket, the bundle GET, the install and the bookkeeping after it, against the install job
// alone on the same bytes in the same run. Each run happens in a child process (the fake serves
// from the parent), so that its peak RSS is its own; every file goes to a temporary folder that
// is removed after the run.
#include "account/account_core.h"
#include "content/bundle_download.h"
#include "content/content_store.h"
#include "content/signed_get.h"
#include "platform/keychain_memory.h"
#include "store/store_cache.h"
#include "support/fake_backend.h"
#include "child_run.h"
#include "install_request.h"
#include "synthetic_bundle.h"
#include "vault/secret_store.h"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

using namespace telv;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kBundlePath = "/storage/v1/object/sign/bundles/bench/v1.bin";

struct Served {
  testing::SealedBundle bundle = bench::build_synthetic_bundle(testing::ZipEntry::Method::stored);
  testing::FakeBackend fake{[] {
    testing::FakeBackendOptions o;
    o.https = true;
    return o;
  }()};

  Served() {
    const nlohmann::ordered_json exam{{"id", bench::kSyntheticExamId}, {"code", bench::kSyntheticExamCode},
                                      {"name", "Benchmark exam"},      {"content_version", 1},
                                      {"pvp_enabled", false}};
    fake.script("/v1/list-available-exams", testing::reply(200, nlohmann::ordered_json{{"exams", {exam}}}.dump()));
    const nlohmann::ordered_json ticket{{"url", fake.origin() + std::string(kBundlePath)},
                                        {"version", 1},
                                        {"checksum", bundle.checksum},
                                        {"content_key", bundle.key},
                                        {"content_nonce", bundle.nonce},
                                        {"content_tag", bundle.tag}};
    fake.script("/v1/request-bundle-download", testing::reply(200, ticket.dump()));
    fake.script(std::string(kBundlePath), testing::reply(200, bundle.bytes, "application/octet-stream"));
    // The content refresh an install starts finds no narration and no handouts.
    fake.script("/v1/app-handout-audio-index", testing::reply(200, R"({"enabled":false})"));
  }
};

Served& served() {
  static Served s;
  return s;
}

struct Measured {
  double seconds = 0;
  double peak_rss_mib = 0;
  bool ok = false;
};

// The run in a child process, with the child's peak RSS.
template <class F>
Measured in_child(F body) {
  auto [m, peak] = bench::run_in_child(std::move(body));
  m.peak_rss_mib = peak;
  return m;
}

double seconds_since(SteadyClock::time_point t) { return std::chrono::duration<double>(SteadyClock::now() - t).count(); }

std::filesystem::path make_dir() {
  std::string t = (std::filesystem::temp_directory_path() / "telv-bench-download-XXXXXX").string();
  if (::mkdtemp(t.data()) == nullptr) std::abort();
  return t;
}

// The install job on the bytes the download would fetch, into a content store of its own.
Measured run_install_alone(const testing::SealedBundle& b) {
  const auto dir = make_dir();
  Measured m;
  {
    auto opened = store::open_account_db_thread(dir / "telv.db", common::Key32(common::Bytes(32, 7)));
    if (!opened) return m;
    auto db = std::make_shared<store::AccountDb>(std::move(*opened));
    content::InstallRequest req = bench::install_request(b, std::string(bench::kSyntheticExamCode), 1, dir / "content");
    const auto start = SteadyClock::now();
    auto installed = content::run_bundle_install(db, std::move(req));
    m.seconds = seconds_since(start);
    m.ok = installed.has_value();
    if (!installed) std::fprintf(stderr, "install failed: %s\n", installed.error().message.c_str());
  }
  (void)store::wait_for_store_workers(std::chrono::minutes(1));
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return m;
}

Measured run_exam_download(Served& s) {
  const auto dir = make_dir();
  Measured m;
  {
    platform::MemoryKeychain keychain;
    auto secrets = vault::unlock_secret_store(keychain, dir, "dev.ostrevane.telv.bench");
    if (!secrets) return m;
    platform::Runtime runtime{2, 16};
    account::AccountSettings settings;
    settings.api_base = settings.auth_base = s.fake.origin();
    settings.auth_key = s.fake.auth_key();
    settings.app_version = "0.1.7";
    account::AccountCoreParts parts;
    parts.http = account::make_account_http_client(settings, s.fake.ca_file());
    parts.settings = settings;
    parts.secrets = *secrets;
    parts.runtime = &runtime;
    parts.device_id = [](const std::string&) { return std::optional<std::string>("device-bench"); };
    auto core = std::make_shared<account::AccountCore>(std::move(parts));
    const auto t = s.fake.issue_session({});
    core->state.session =
        account::AuthSession{account::User{t.user_id, {}, {}, {}}, t.access_token, t.refresh_token, t.expires_at};
    core->state.access = account::AccessState::ready();
    content::ExamCommandDeps deps;
    deps.account = core;
    deps.store_cache = std::make_shared<store::StoreCache>(dir, *secrets);
    deps.content = content::make_content_store(*secrets, dir);
    deps.runtime = &runtime;
    // A signed-in app has the account's database open long before an install; so does the
    // install job alone, whose database opens before its clock starts.
    auto db = asio::co_spawn(runtime.task_executor(), store::acquire_account_store(*deps.store_cache, runtime, t.user_id),
                             asio::use_future)
                  .get();
    if (!db) return m;
    auto start = SteadyClock::now();
    // TELV_BENCH_TRACE=1 prints each progress event with its time since the command began.
    deps.emit = [&start, trace = std::getenv("TELV_BENCH_TRACE") != nullptr](std::string_view,
                                                                           const nlohmann::ordered_json& p) {
      if (trace) std::fprintf(stderr, "%8.3f s %s\n", seconds_since(start), p.dump().c_str());
    };
    start = SteadyClock::now();
    auto r = asio::co_spawn(runtime.task_executor(), content::command_exam_download(deps, std::string(bench::kSyntheticExamCode)),
                            asio::use_future)
                 .get();
    m.seconds = seconds_since(start);
    m.ok = r.has_value();
    if (!r) std::fprintf(stderr, "exam_download failed: %s\n", r.error().c_str());
    deps = {};
    db.reset();
    core.reset();
    runtime.shutdown();
  }
  (void)store::wait_for_store_workers(std::chrono::minutes(1));
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return m;
}

// The bundle GET alone, kept in memory as the download keeps it: the floor of what the
// download adds to the install.
Measured run_bare_get(Served& s) {
  account::AccountSettings settings;
  settings.app_version = "0.1.7";
  auto http = account::make_account_http_client(settings, s.fake.ca_file());
  const auto start = SteadyClock::now();
  auto got = content::signed_get(*http, s.fake.origin() + std::string(kBundlePath), std::chrono::minutes(10),
                                 content::kMaxDownloadBytes);
  return {seconds_since(start), 0, got.kind == content::SignedGet::Kind::fetched && got.body.size() == s.bundle.bytes.size()};
}

// The install job's runs so far: the download's ratio is of the two means, which one slow run
// on a busy machine moves less than a ratio of single runs.
double g_install_total_s = 0;
int g_install_runs = 0;

void report(benchmark::State& state, const Measured& m) {
  if (!m.ok) state.SkipWithError("a run failed");
  state.SetIterationTime(m.seconds);
  state.counters["peak_rss_MiB"] = m.peak_rss_mib;
}

void BM_InstallJobAlone(benchmark::State& state) {
  Served& s = served();
  for (auto _ : state) {
    const Measured m = in_child([&s] { return run_install_alone(s.bundle); });
    report(state, m);
    g_install_total_s += m.seconds;
    ++g_install_runs;
  }
  state.counters["bundle_MB"] = static_cast<double>(s.bundle.bytes.size()) / 1e6;
}

void BM_ExamDownload(benchmark::State& state) {
  Served& s = served();
  double total_s = 0;
  int runs = 0;
  for (auto _ : state) {
    const Measured m = in_child([&s] { return run_exam_download(s); });
    report(state, m);
    total_s += m.seconds;
    ++runs;
  }
  const double install_mean_s = g_install_runs > 0 ? g_install_total_s / g_install_runs : 0;
  state.counters["x_install"] = install_mean_s > 0 && runs > 0 ? (total_s / runs) / install_mean_s : 0;
}

void BM_BareBundleGet(benchmark::State& state) {
  Served& s = served();
  for (auto _ : state) report(state, in_child([&s] { return run_bare_get(s); }));
}

}  // namespace

BENCHMARK(BM_InstallJobAlone)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExamDownload)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareBundleGet)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
