// Picture sync and the telv-blob responder on loopback against the fake over HTTPS.
//  - 600 pictures of 256 KB by sync_pictures (address request, streamed GET, sealed write, the
//    chunk's record) against the same storage GETs, 8 at a time, by a bare libcurl multi loop:
//    MB/s of each, and the peak RSS growth of the picture run.
//  - One 1 MB picture through serve_blob_request against vault_read_sealed of its file: p50, p99.
#include "account/account_core.h"
#include "bench_account.h"
#include "bench_support.h"
#include "platform/keychain_memory.h"
#include "store/db_call.h"
#include "store/slot.h"
#include "store/store_cache.h"
#include "store/sync_bookkeeping.h"
#include "support/fake_backend.h"
#include "sync/blob_responder.h"
#include "sync/pass_context.h"
#include "sync/picture_files.h"
#include "sync/picture_sync.h"
#include "vault/sealed_file.h"
#include "vault/secret_store.h"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <random>

using namespace telv;
using SteadyClock = std::chrono::steady_clock;

namespace {

// Both download benchmarks fetch this many pictures, and the rates are computed from these
// constants: 600 * 262,144 bytes is 157.3 MB, so a run of 2 s reports about 78.6 MB/s.
constexpr int kPictures = 600;
constexpr std::size_t kPictureBytes = 256 * 1024;

// kB of a /proc/self/status line ("VmRSS", "VmHWM").
long status_kb(const char* key) {
  // Returns the first number on the line that starts with the key. The + 1 steps over the colon
  // after the key, and atol skips the blanks and stops at the unit, so "VmRSS:   1234 kB" gives
  // 1234. A missing key or an unreadable file gives 0.
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key) + 1);
  }
  return 0;
}
// Starts a new peak: the kernel sets VmHWM back to the current RSS.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// One signed-in account with its slot content, database and picture store, built anew by each
// benchmark here. The fake backend runs in the same process, so its memory counts in every RSS
// figure.
struct Setup {
  std::filesystem::path dir;
  testing::FakeBackend fake{testing::FakeBackendOptions{.https = true}};
  platform::MemoryKeychain keychain;
  platform::Runtime runtime{2, 16};
  std::shared_ptr<account::AccountCore> core;
  std::shared_ptr<store::SlotContent> content;
  store::Slot slot;
  testing::FakeTokens tokens;
  std::shared_ptr<store::AccountDb> db;
  std::optional<sync::AccountPictureStore> pictures;

  Setup() : dir(bench::make_temp_dir()) {
    auto secrets = vault::unlock_secret_store(keychain, dir, "dev.ostrevane.telv.bench");
    bench::must(secrets.has_value(), "secrets");
    core = bench::signed_in_core(fake, runtime, *secrets, tokens);
    // The content is filled in before it goes into the slot, because serve_blob_request is handed
    // only the slot. The database and the picture store are then taken from that same content, so
    // the benchmarks and the responder work on the same account.
    content = std::make_shared<store::SlotContent>();
    content->secrets = *secrets;
    content->store_cache = std::make_shared<store::StoreCache>(dir, *secrets);
    content->account = core;
    slot.replace(content);
    db = run(store::acquire_account_store(*content->store_cache, runtime, tokens.user_id));
    bench::must(db != nullptr, "database");
    pictures = sync::account_picture_store(*content, tokens.user_id);
    bench::must(pictures.has_value(), "picture store");
  }
  // The order matters: the shared references to database, content and core are dropped while the
  // runtime still runs, then the runtime stops, then wait_closed comes before the directory is
  // deleted. The error_code overload keeps remove_all from throwing out of the destructor.
  ~Setup() {
    db.reset();
    slot.replace(nullptr);
    content.reset();
    core.reset();
    runtime.shutdown();
    bench::wait_closed();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  template <class T>
  T run(asio::awaitable<T> aw) {
    // Blocks the calling thread until the coroutine has finished on the runtime's executor. An
    // exception thrown in the coroutine comes out of get() here.
    return asio::co_spawn(runtime.task_executor(), std::move(aw), asio::use_future).get();
  }
};

std::string random_bytes(std::size_t n, std::mt19937_64& rng) {
  std::string s(n, '\0');
  // Keeps the low 8 bits of one generator draw per byte. A fixed seed therefore gives the same
  // bytes on every run.
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

// The held pictures' shas, each also recorded as a due reference.
std::vector<std::string> hold_pictures(Setup& s) {
  // The fixed seed gives both download benchmarks the same 600 pictures. The order of shas matches
  // the picture index, which the reference loop below relies on.
  std::mt19937_64 rng(42);
  std::vector<std::string> shas;
  for (int i = 0; i < kPictures; ++i) shas.push_back(s.fake.sync_put_blob(s.tokens.user_id, random_bytes(kPictureBytes, rng)));
  // All 600 references go into one write job. The lambdas may capture locals by reference because
  // db_call_blocking returns only after the work is done.
  auto r = store::db_call_blocking(s.db, [&](store::Connection& c) {
    return store::write_job([&](store::Connection& w) -> common::Result<void, store::StoreError> {
      for (int i = 0; i < kPictures; ++i) {
        // Fifty pictures share a deck folder, giving d0 to d11: picture 123 is recorded as
        // d2/p123.webp.
        TELV_TRY(store::file_ref_upsert(w, "deck", fmt::format("d{}/p{:03}.webp", i / 50, i), shas[i], 0, true));
      }
      return {};
    })(c);
  });
  bench::must(r.has_value(), "references");
  return shas;
}

void BM_SyncPictures600(benchmark::State& state) {
  // Setup and references are made once, outside the loop, so a second iteration would start from
  // the files and records the first one left. The benchmark is registered with a single iteration
  // for that.
  Setup s;
  hold_pictures(s);
  for (auto _ : state) {
    sync::PictureSyncRequest req;
    req.dir = s.pictures->dir;
    req.user_id = s.tokens.user_id;
    req.http = sync::engine_http_client(*s.core);
    req.account = s.core;
    req.db = s.db;
    req.key = s.pictures->key;
    // The current RSS is read before the peak is reset, so the later VmHWM minus this value is the
    // growth during the sync alone.
    const long rss0 = status_kb("VmRSS");
    reset_peak();
    const auto t0 = SteadyClock::now();
    const auto r = s.run(sync::sync_pictures(std::move(req)));
    const double secs = std::chrono::duration<double>(SteadyClock::now() - t0).count();
    // The rate below assumes the full 600 pictures, so a run with fewer present must not be
    // reported.
    bench::must(r.present == kPictures, "every picture present");
    state.counters["MB_per_s"] = kPictures * double(kPictureBytes) / 1e6 / secs;
    state.counters["peak_rss_growth_MiB"] = double(status_kb("VmHWM") - rss0) / 1024.0;
    // A fixed figure to read the measured growth against: 8 pictures of 256 KB are 2 MiB, plus 32,
    // which makes 34 MiB. Nothing here compares the two.
    state.counters["allowed_MiB"] = (8.0 * kPictureBytes) / (1024.0 * 1024.0) + 32.0;
  }
}

// libcurl takes a return value other than the number of bytes offered as a write error and ends
// the transfer, so the full size is returned although the data is dropped.
size_t discard(char*, size_t size, size_t n, void*) { return size * n; }

void BM_BareCurlMulti600(benchmark::State& state) {
  Setup s;
  const auto shas = hold_pictures(s);
  // The signed storage addresses, asked for once beforehand.
  std::vector<std::string> urls;
  auto http = sync::engine_http_client(*s.core);
  // The address requests run one by one before the clock starts, so this benchmark times only the
  // storage GETs, while the sync benchmark's time includes its address requests.
  for (const auto& sha : shas) {
    auto r = s.run(sync::engine_post(*s.core, http, "/v1/premium-blobs-download", syncformat::Json{{"sha256", sha}}));
    bench::must(r && r->body && r->body->contains("url"), "address");
    urls.push_back((*r->body)["url"].get<std::string>());
  }
  const std::string ca = s.fake.ca_file().string();
  for (auto _ : state) {
    const long rss0 = status_kb("VmRSS");
    reset_peak();
    const auto t0 = SteadyClock::now();
    CURLM* multi = curl_multi_init();
    std::size_t next = 0;
    int running = 0;
    // Starts the next address in the list and moves next on, so callers must check next against
    // urls.size() first. libcurl copies string options, and it verifies the server by default,
    // hence the fake's CA file on each handle.
    auto add = [&] {
      CURL* e = curl_easy_init();
      curl_easy_setopt(e, CURLOPT_URL, urls[next++].c_str());
      curl_easy_setopt(e, CURLOPT_CAINFO, ca.c_str());
      curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, discard);
      curl_multi_add_handle(multi, e);
    };
    while (next < urls.size() && next < 8) add();
    do {
      curl_multi_perform(multi, &running);
      int left = 0;
      while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
        if (m->msg != CURLMSG_DONE) continue;
        bench::must(m->data.result == CURLE_OK, "GET");
        curl_multi_remove_handle(multi, m->easy_handle);
        curl_easy_cleanup(m->easy_handle);
        if (next < urls.size()) add();
      }
      // Sleeps until a socket is ready or 100 ms have passed, instead of spinning on
      // curl_multi_perform.
      if (running > 0 || next < urls.size()) curl_multi_poll(multi, nullptr, 0, 100, nullptr);
    } while (running > 0 || next < urls.size());
    curl_multi_cleanup(multi);
    const double secs = std::chrono::duration<double>(SteadyClock::now() - t0).count();
    state.counters["MB_per_s"] = kPictures * double(kPictureBytes) / 1e6 / secs;
    // The fake answers in this process: its share of the peak shows here too.
    state.counters["peak_rss_growth_MiB"] = double(status_kb("VmHWM") - rss0) / 1024.0;
  }
}

// Samples per benchmark for the percentiles below; with 300, the p99 rests on about the three
// slowest calls.
constexpr int kSamples = 300;

void BM_ServeBlob1MB(benchmark::State& state) {
  Setup s;
  std::mt19937_64 rng(7);
  const std::string bytes = random_bytes(1 << 20, rng);
  const auto file = sync::picture_file_path(s.pictures->dir, "deck", "d1/big.png");
  // The picture is sealed straight into the store's directory with the account's key, without a
  // sync. The responder's path deck/d1/big.png is the kind and the reference used here, joined by
  // a slash.
  bench::must(file && sync::write_picture_file(*file, s.pictures->key, common::as_bytes(bytes)), "picture");
  std::vector<double> us;
  for (auto _ : state) {
    for (int i = 0; i < kSamples; ++i) {
      const auto t0 = SteadyClock::now();
      // A promise can be fulfilled only once, so each sample needs a new one.
      std::promise<platform::SchemeResponse> answer;
      auto got = answer.get_future();
      s.run(sync::serve_blob_request(s.slot, s.runtime, "deck/d1/big.png",
                                     [&answer](platform::SchemeResponse r) { answer.set_value(std::move(r)); }));
      // The sample ends when both have happened: run() has seen the coroutine finish and get() has
      // received the answer. The status and size check comes after the clock is read.
      const auto r = got.get();
      us.push_back(std::chrono::duration<double, std::micro>(SteadyClock::now() - t0).count());
      bench::must(r.status == 200 && r.body.size() == bytes.size(), "served");
    }
  }
  state.counters["p50_us"] = bench::percentile(us, 0.5);
  state.counters["p99_us"] = bench::percentile(us, 0.99);
}

void BM_ReadSealed1MB(benchmark::State& state) {
  Setup s;
  // Same seed, size and path as in the responder benchmark, so both read an identical picture and
  // the difference between their percentiles is the responder's overhead.
  std::mt19937_64 rng(7);
  const std::string bytes = random_bytes(1 << 20, rng);
  const auto file = sync::picture_file_path(s.pictures->dir, "deck", "d1/big.png");
  bench::must(file && sync::write_picture_file(*file, s.pictures->key, common::as_bytes(bytes)), "picture");
  // Built once outside the loop, so setting up the cipher is not part of a sample.
  const common::AesGcm cipher(s.pictures->key);
  std::vector<double> us;
  for (auto _ : state) {
    for (int i = 0; i < kSamples; ++i) {
      const auto t0 = SteadyClock::now();
      auto r = vault::vault_read_sealed(cipher, *file);
      us.push_back(std::chrono::duration<double, std::micro>(SteadyClock::now() - t0).count());
      bench::must(r && r->size() == bytes.size(), "read");
    }
  }
  state.counters["p50_us"] = bench::percentile(us, 0.5);
  state.counters["p99_us"] = bench::percentile(us, 0.99);
}

BENCHMARK(BM_SyncPictures600)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareCurlMulti600)->Iterations(1)->Unit(benchmark::kMillisecond);
// One iteration holds all 300 samples, so the time the framework prints is for the whole batch;
// the per-call figures are the p50 and p99 counters.
BENCHMARK(BM_ServeBlob1MB)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadSealed1MB)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
