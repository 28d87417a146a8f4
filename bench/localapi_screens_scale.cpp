// The screens whose reply does not grow with history, over the home fixture at scales 1 and 4
// (scale 1: 3 years of ledger from 3 devices, 5,000 sessions with 100,000 answers, 10,000
// questions, 5,000 cards): "local/home", "local/study", "local/history" (first page),
// "local/review" (mistakes, first page), "local/session", "local/library" and the flashcard
// review queue, each through the real port's job on a reading connection of the encrypted account
// database. Each screen prints its p50 at both scales and "growth", the scale-4 p50 over the
// scale-1 p50 of the same run. "local/handout" is measured at the same scales in
// bench/study_handout_screens.cpp (BM_HandoutReaderAtScale), beside its sealed handout document.
// BM_ScreenAfterAnAnswer reads Home, Study and the mistakes review just after an answer is written;
// BM_FirstAfterOpen the first read of four of them after the database opens again.
#include "bench_support.h"
#include "common/bytes.h"
#include "common/clock.h"
#include "common/random.h"
#include "localapi/home_screen.h"
#include "localapi/library_jobs.h"
#include "localapi/quiz_jobs.h"
#include "localapi/results_jobs.h"
#include "store/account_db.h"
#include "store/db_call.h"
#include "localapi/screens_ahead.h"
#include "home_fixture_db.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

using namespace telv;
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kNow = bench::kHomeNow;
using Json = nlohmann::ordered_json;

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Ports {
  common::FixedClock clock{kNow};
  common::SeededRandom random{7};
  localapi::QuizJobs quiz{clock};
  localapi::ResultsJobs results{clock};
  localapi::LibraryJobs library{clock, random};
};

using Screen = std::function<bool(localapi::Conn&, Ports&)>;

const std::vector<std::pair<const char*, Screen>>& screens() {
  static const std::vector<std::pair<const char*, Screen>> all = {
      {"home", [](localapi::Conn& c, Ports&) { return localapi::home_screen(c.connection(), std::nullopt, kNow).has_value(); }},
      {"study", [](localapi::Conn& c, Ports& p) { return p.quiz.study_screen_job(c, "2026-12-16", {}).has_value(); }},
      {"history", [](localapi::Conn& c, Ports& p) { return p.results.history_screen_job(c, {}).has_value(); }},
      {"review_mistakes",
       [](localapi::Conn& c, Ports& p) {
         localapi::ReviewRequest r;
         r.kind = "mistakes";
         return p.results.review_screen_job(c, r).has_value();
       }},
      {"session", [](localapi::Conn& c, Ports& p) { return p.results.session_detail_job(c, "fx-session-000007").has_value(); }},
      {"library",
       [](localapi::Conn& c, Ports& p) { return p.library.library_screen_job(c, {"decks", std::nullopt}).has_value(); }},
      {"review_queue",
       [](localapi::Conn& c, Ports& p) {
         study::FlashcardScope deck{study::FlashcardScope::Kind::deck, "fx-deck3"};
         return p.library.flashcards_review_screen_job(c, deck).has_value();
       }},
  };
  return all;
}

// One answer written on the account's writer as a quiz writes it: its document, in a practice
// session of the fixture, and the day's ledger of this device.
void write_an_answer(bench::HomeDb& s) {
  static int n = 0;
  ++n;
  auto r = store::db_call_blocking(s.db, [&](store::Connection& c) -> common::Result<bool, store::StoreError> {
    const std::string id = fmt::format("fx-bench-answer-{}", n);
    const nlohmann::ordered_json answer = {{"id", id},
                                           {"sessionId", "fx-session-000001"},
                                           {"questionId", fmt::format("fx-q{}", (n * 37) % 1000)},
                                           {"orderIndex", 100 + n},
                                           {"selectedOptionId", "x"},
                                           {"isCorrect", n % 2 == 0},
                                           {"answeredAt", kNow - 60'000 + n}};
    TELV_TRY(store::rows_put(c, "sessionAnswers", id, answer));
    TELV_TRY(testing::put_ledger_doc(c, testing::home_today, "fx-device-0", 61 + n, 0, 0));
    return true;
  });
  if (!r || !*r) bench::die("an answer was not written");
}

// p50 of one screen at one scale, in milliseconds; with `after_answer`, each read follows one
// answer written.
double screen_p50(int scale, const Screen& screen, int runs, bool after_answer = false) {
  bench::HomeDb& s = bench::home_db(scale);
  Ports ports;
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    if (after_answer) write_an_answer(s);
    bool ok = false;
    const auto took = bench::timed([&] {
      auto r = store::db_read_blocking(s.db, [&](store::Connection& conn) -> common::Result<bool, store::StoreError> {
        localapi::Conn c(&conn);
        return screen(c, ports);
      });
      ok = r.has_value() && *r;
    });
    if (!ok) bench::die("a screen failed");
    ms.push_back(took.count() * 1e3);
  }
  return median(ms);
}

void BM_Screen(benchmark::State& state) {
  ::setenv("TZ", "UTC", 1);
  const auto& [name, screen] = screens()[static_cast<std::size_t>(state.range(0))];
  double p1 = 0, p4 = 0;
  for (auto _ : state) {
    p1 = screen_p50(1, screen, 7);
    p4 = screen_p50(4, screen, 7);
  }
  state.SetLabel(name);
  state.counters["scale1_p50_ms"] = p1;
  state.counters["scale4_p50_ms"] = p4;
  state.counters["growth"] = p1 > 0 ? p4 / p1 : 0;
}
BENCHMARK(BM_Screen)->DenseRange(0, 6)->Iterations(1)->Unit(benchmark::kMillisecond);

// Home, Study and the mistakes review each read just after one answer was written (what a screen
// kept from its last read must follow the answer): p50 at both scales. Run after the others, as
// the answers stay in the fixture.
void BM_ScreenAfterAnAnswer(benchmark::State& state) {
  ::setenv("TZ", "UTC", 1);
  const auto& [name, screen] = screens()[static_cast<std::size_t>(state.range(0))];
  double p1 = 0, p4 = 0;
  for (auto _ : state) {
    p1 = screen_p50(1, screen, 9, true);
    p4 = screen_p50(4, screen, 9, true);
  }
  state.SetLabel(name);
  state.counters["scale1_p50_ms"] = p1;
  state.counters["scale4_p50_ms"] = p4;
  state.counters["growth"] = p1 > 0 ? p4 / p1 : 0;
}
BENCHMARK(BM_ScreenAfterAnAnswer)->Arg(0)->Arg(1)->Arg(3)->Iterations(1)->Unit(benchmark::kMillisecond);

// The first read of Home, Study, the mistakes review and History after the account database opens
// again (new connections, nothing kept), against the warm median of the same screen in the same
// run: each reading connection builds what the screens keep while idle after the open, as the
// program has it do, and the first read comes once they are done ("first_ms", with the readers'
// idle build "ahead_ms" from the open), then the warm median of 7 ("warm_ms"); "first_ratio" is
// first over warm at that scale and "warm_growth" the warm scale-4 median over scale 1's. For
// comparison, "at_once_ms" is a first read sent the moment the database has opened, beside the
// readers' build.
struct FirstRead {
  double first = 0, warm = 0, ahead = 0, at_once = 0;
};

FirstRead first_after_open(int scale, const Screen& screen) {
  bench::HomeDb& s = bench::home_db(scale);
  Ports ports;
  const auto read_once = [&](const std::shared_ptr<store::AccountDb>& db) {
    bool ok = false;
    const auto took = bench::timed([&] {
      auto r = store::db_read_blocking(db, [&](store::Connection& conn) -> common::Result<bool, store::StoreError> {
        localapi::Conn c(&conn);
        return screen(c, ports);
      });
      ok = r.has_value() && *r;
    });
    if (!ok) bench::die("a screen failed");
    return took.count() * 1e3;
  };
  const auto open = [&](std::atomic<int>* done) {
    auto opened = store::open_account_db_thread(s.dir / "telv.db", common::Key32(common::Bytes(32, 9)));
    if (!opened) bench::die("reopen failed: " + store::describe(opened.error()));
    auto db = std::make_shared<store::AccountDb>(std::move(*opened));
    auto work = localapi::screens_ahead_work();
    db->set_reader_idle_work([work, done](store::Connection& c, const std::function<bool()>& interrupted) {
      const bool finished = work(c, interrupted);
      if (finished && done != nullptr) ++*done;
      return finished;
    });
    return db;
  };
  FirstRead out;
  {
    auto db = open(nullptr);
    out.at_once = read_once(db);
  }
  std::atomic<int> done{0};
  const auto opened_at = std::chrono::steady_clock::now();
  auto db = open(&done);
  while (done < store::kReaderConnections) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  out.ahead = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - opened_at).count();
  out.first = read_once(db);
  std::vector<double> ms;
  for (int i = 0; i < 7; ++i) ms.push_back(read_once(db));
  out.warm = median(ms);
  return out;
}

void BM_FirstAfterOpen(benchmark::State& state) {
  ::setenv("TZ", "UTC", 1);
  const auto& [name, screen] = screens()[static_cast<std::size_t>(state.range(0))];
  FirstRead r1, r4;
  for (auto _ : state) {
    r1 = first_after_open(1, screen);
    r4 = first_after_open(4, screen);
  }
  state.SetLabel(name);
  for (const auto& [scale, r] : {std::pair{1, r1}, std::pair{4, r4}}) {
    state.counters[fmt::format("s{}_first_ms", scale)] = r.first;
    state.counters[fmt::format("s{}_warm_ms", scale)] = r.warm;
    state.counters[fmt::format("s{}_first_ratio", scale)] = r.warm > 0 ? r.first / r.warm : 0;
    state.counters[fmt::format("s{}_ahead_ms", scale)] = r.ahead;
    state.counters[fmt::format("s{}_at_once_ms", scale)] = r.at_once;
  }
  state.counters["warm_growth"] = r1.warm > 0 ? r4.warm / r1.warm : 0;
}
// Home, Study, History and the mistakes review.
BENCHMARK(BM_FirstAfterOpen)->DenseRange(0, 3)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
