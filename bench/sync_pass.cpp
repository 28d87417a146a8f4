// Whole sync passes of the driver against the fake backend over HTTPS loopback: a pass with
// nothing to do on an account of 100,000 synced rows (ms) against a plain read of every row in the
// same run; and the first sync of 50,000 rows from the fake onto a new device (rows/s) against
// merging the same rows into a new database alone.
#include "bench_account.h"
#include "account/account_core.h"
#include "bench_support.h"
#include "platform/keychain_memory.h"
#include "store/db_call.h"
#include "store/slot.h"
#include "store/store_cache.h"
#include "store/store_functions.h"
#include "support/fake_backend.h"
#include "sync/apply_remote.h"
#include "sync/pass_context.h"
#include "sync/sync_app.h"
#include "sync/sync_lock.h"
#include "syncformat/blob_refs.h"
#include "vault/secret_store.h"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

using namespace telv;
using SteadyClock = std::chrono::steady_clock;

namespace {

// The number of rows filled in, and also the exact count that the first pass must report as
// pushed.
constexpr int kSyncedRows = 100'000;
constexpr int kFirstSyncRows = 50'000;

// The same i gives the same document every time, so the backend and the rows merged alone hold
// equal content. For i = 27 the summary is 400 times 'b' and updatedAt ends in 027.
syncformat::Json document(int i) {
  return syncformat::Json{{"id", "s-" + std::to_string(i)}, {"startedAt", 1'700'000'000'000},
                          {"updatedAt", 1'700'000'000'000 + i},
                          {"summary", std::string(400, static_cast<char>('a' + i % 26))}};
}

double seconds_since(SteadyClock::time_point t) { return std::chrono::duration<double>(SteadyClock::now() - t).count(); }

// One device of the fake's account: the unlocked state of a data directory of its own.
class Device final : public sync::SyncApp {
 public:
  // Each Device has its own directory and keychain, so two devices with the same tokens meet only
  // in the fake backend. The slot content is filled completely before it is stored in content_,
  // from where unlocked() hands it out as const.
  Device(platform::Runtime& rt, testing::FakeBackend& fake, const testing::FakeTokens& tokens)
      : rt_(rt), dir_(bench::make_temp_dir()) {
    auto secrets = vault::unlock_secret_store(keychain_, dir_, "dev.ostrevane.telv.bench");
    bench::must(secrets.has_value(), "secrets");
    auto core = bench::core_with_session(fake, rt, *secrets, tokens);
    // Access is set to ready directly here, with no request made for it.
    core->state.access = account::AccessState::ready();
    auto content = std::make_shared<store::SlotContent>();
    content->secrets = *secrets;
    // Reads content->secrets, so the secrets must be assigned first.
    content->store_cache = std::make_shared<store::StoreCache>(dir_, content->secrets);
    content->account = std::move(core);
    content->sync = std::make_shared<sync::SyncControl>();
    content_ = std::move(content);
    user_ = tokens.user_id;
  }
  // Lets go of the stores and the account before the directory is removed. A caller that holds a
  // db() handle must drop it first; the benchmarks do so by declaring it after the Device.
  ~Device() override {
    content_.reset();
    bench::remove_when_closed(dir_);
  }

  void emit(std::string_view, const nlohmann::ordered_json&) override {}
  std::string version() const override { return "0.1.7"; }
  std::filesystem::path data_dir() const override { return dir_; }
  platform::Runtime& runtime() override { return rt_; }
  sync::SyncTimer& timer() override { return timer_; }
  std::shared_ptr<const store::SlotContent> unlocked() const override { return content_; }
  std::optional<std::string> push_setting() const override { return std::nullopt; }

  // Blocks the calling thread until the runtime has opened the store, so it is meant for the
  // benchmark's thread and not for a coroutine on the runtime, whose thread it would hold up.
  std::shared_ptr<store::AccountDb> db() {
    auto acquiring = store::acquire_account_store(*content_->store_cache, rt_, user_);
    return asio::co_spawn(rt_.task_executor(), std::move(acquiring), asio::use_future).get();
  }
  sync::SyncPassResult pass() {
    return asio::co_spawn(rt_.task_executor(), sync::sync_pass_waiting(*this), asio::use_future).get();
  }

 private:
  // Only a reference: the runtime has to outlive the Device, which the static Setup below ensures.
  platform::Runtime& rt_;
  std::filesystem::path dir_;
  platform::MemoryKeychain keychain_;
  sync::SteadySyncTimer timer_;
  std::shared_ptr<store::SlotContent> content_;
  std::string user_;
};

// The order of the members matters: tokens is initialised from fake, and the runtime is shut down
// and destroyed before the fake backend it talks to.
struct Setup {
  testing::FakeBackend fake{testing::FakeBackendOptions{.https = true}};
  platform::Runtime runtime{2, 16};
  testing::FakeTokens tokens = fake.issue_session({});
  ~Setup() { runtime.shutdown(); }
};

// Made on first use and shared by both benchmarks, so whatever one of them leaves in the fake
// backend is still there for the other.
Setup& setup() {
  static Setup s;
  return s;
}

void BM_PassWithNothingToDo(benchmark::State& state) {
  Setup& s = setup();
  Device d(s.runtime, s.fake, s.tokens);
  auto db = d.db();
  // The rows are written straight into the local store, before any pass has run. The first put
  // that fails ends the fill with its error.
  auto filled = store::db_call_blocking(db, [](store::Connection& c) {
    return store::write_job([](store::Connection& w) -> common::Result<void, store::StoreError> {
      for (int i = 0; i < kSyncedRows; ++i) TELV_TRY(store::rows_put(w, "sessions", "s-" + std::to_string(i), document(i)));
      return {};
    })(c);
  });
  bench::must(filled.has_value(), "fill");
  const auto first = d.pass();  // pushes every row once
  // Unless every row was pushed here, the passes timed below would still have work to do.
  bench::must(first.kind == sync::SyncPassResult::Kind::finished && first.outcome.ok &&
                  first.outcome.pushed == kSyncedRows, "first pass");
  // The library's timer covers the pass and the read together, so each is summed separately and
  // reported through the counters.
  double pass = 0, select = 0;
  for (auto _ : state) {
    auto started = SteadyClock::now();
    const auto r = d.pass();
    pass += seconds_since(started);
    // A pass that moved any row would not be the idle case being measured.
    bench::must(r.outcome.ok && r.outcome.pulled == 0 && r.outcome.pushed == 0, "idle pass");

    started = SteadyClock::now();
    auto read = store::db_call_blocking(db, [](store::Connection& c) -> common::Result<std::size_t, store::StoreError> {
      // Summing the sizes of all three columns makes the read fetch each row's text rather than
      // just step over it.
      auto st = TELV_TRY(c.prepare("SELECT kind, id, data FROM rows"));
      std::size_t bytes = 0;
      while (TELV_TRY(st.step())) bytes += TELV_TRY(st.column_text(0)).size() + TELV_TRY(st.column_text(1)).size() +
                                          TELV_TRY(st.column_text(2)).size();
      return bytes;
    });
    select += seconds_since(started);
    bench::must(read.has_value(), "select");
  }
  const double n = static_cast<double>(state.iterations());
  // Mean per iteration in milliseconds: 0.1 s over 5 passes gives 20 ms.
  state.counters["pass_ms"] = pass * 1000 / n;
  state.counters["select_ms"] = select * 1000 / n;
  // The iteration count cancels out, so the sums can be divided directly. A value of 2 means that
  // an idle pass takes twice as long as reading every row.
  state.counters["pass_vs_select"] = pass / select;
}

void BM_FirstSyncOfRows(benchmark::State& state) {
  Setup& s = setup();
  testing::FakeAccount other;
  // A second account, apart from the one BM_PassWithNothingToDo fills in the same fake backend.
  // Its rows would otherwise come down as well and break the check on the pulled count.
  other.id = "5a0c1e2f-3b4d-4e5f-8a9b-0c1d2e3f4a5b";
  other.email = "second@example.com";
  const testing::FakeTokens tokens = s.fake.issue_session(other);
  std::vector<sync::PulledRow> rows;
  rows.reserve(kFirstSyncRows);
  for (int i = 0; i < kFirstSyncRows; ++i) {
    syncformat::Json doc = document(i);
    s.fake.sync_put_row(tokens.user_id, "sessions", "s-" + std::to_string(i), doc);
    // The same documents in the form the merge takes. Their hashes are computed here, before any
    // timing, so the merge alone is not charged for them.
    rows.push_back({"sessions", "s-" + std::to_string(i), doc, i + 1, syncformat::wire_hash(doc)});
  }
  double pass = 0, apply = 0;
  for (auto _ : state) {
    // A new device per iteration starts with an empty directory, which makes every pass a first
    // sync. Its store is not acquired beforehand, so any opening of it counts towards the pass.
    Device d(s.runtime, s.fake, tokens);
    auto started = SteadyClock::now();
    const auto r = d.pass();
    pass += seconds_since(started);
    bench::must(r.outcome.ok && r.outcome.pulled == kFirstSyncRows, "first sync");

    // This device never runs a pass; it only supplies an empty database. Its store is acquired
    // before the clock starts, so the time covers the merge alone.
    Device plain(s.runtime, s.fake, tokens);
    auto db = plain.db();
    started = SteadyClock::now();
    auto applied = store::db_call_blocking(db, [&rows](store::Connection& c) {
      return store::write_job([&rows](store::Connection& w) { return sync::apply_remote_rows(w, rows, 1'700'000'000'000); })(c);
    });
    apply += seconds_since(started);
    bench::must(applied.has_value(), "apply");
  }
  const double n = static_cast<double>(state.iterations());
  // Total rows over total time: two passes taking 5 s together give 20,000 rows/s.
  state.counters["rows/s"] = kFirstSyncRows * n / pass;
  state.counters["apply_only_rows/s"] = kFirstSyncRows * n / apply;
  // The pass's rate divided by the merge's rate, which reduces to apply / pass. At 1 the pass
  // would be as fast as the merge alone, and at 0.5 half as fast, so here a higher value is
  // better, unlike pass_vs_select.
  state.counters["vs_apply_only"] = apply / pass;
}

// The counts are fixed because the setup in each benchmark is long, and a search for a suitable
// count would repeat it.
BENCHMARK(BM_PassWithNothingToDo)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FirstSyncOfRows)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
