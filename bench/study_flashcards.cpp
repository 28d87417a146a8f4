// Flashcards on the encrypted account database at 10,000 and 100,000 cards, with a tenth of the
// library rows tombstoned: one grade against the liveness pass alone, and the review queue and
// one cram page against reading the card summaries alone (plus, for cram, hashing their keys).
#include "common/bytes.h"
#include "common/clock.h"
#include "common/random.h"
#include "store/account_db.h"
#include "store/db_call.h"
#include "store/store_functions.h"
#include "study/flashcards/card_queries.h"
#include "study/flashcards/cram_pass.h"
#include "study/flashcards/grading.h"
#include "study/flashcards/review_queue.h"
#include "study/library/library_liveness.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <random>

using namespace telv;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kNow = 1'709'640'000'000;
constexpr int kDecks = 100;

struct Library {
  fs::path dir;
  std::shared_ptr<store::AccountDb> db;
  std::vector<std::string> live_cards;
  std::vector<std::string> deck_ids;
};

// Decks in one deck folder; every tenth deck and every tenth card is a tombstone.
std::unique_ptr<Library> build(int cards) {
  auto lib = std::make_unique<Library>();
  std::random_device rd;
  lib->dir = fs::temp_directory_path() / fmt::format("telv-bench-flashcards-{}", rd());
  common::Bytes key(32, 9);
  auto opened = store::open_account_db_thread(lib->dir / "telv.db", common::Key32(key));
  if (!opened) {
    std::fprintf(stderr, "open failed: %s\n", store::describe(opened.error()).c_str());
    std::abort();
  }
  lib->db = std::make_shared<store::AccountDb>(std::move(*opened));
  std::vector<std::string> live;
  // One job seeds everything. Its captures by reference hold because db_call_blocking returns only
  // once the job has ended; the first TELV_TRY that fails leaves the job with that error.
  auto r = store::db_call_blocking(lib->db, store::write_job([&](store::Connection& c) -> common::Result<void, store::StoreError> {
    TELV_TRY(store::rows_put(c, "libraryFolders", "all",
                             Json{{"id", "all"}, {"kind", "deck"}, {"name", "All"}, {"updatedAt", 1}}));
    for (int d = 0; d < kDecks; ++d) {
      const std::string id = fmt::format("deck-{:03}", d);
      Json deck = {{"id", id}, {"title", "Deck " + id}, {"folderId", "all"}, {"updatedAt", 1000}};
      if (d % 10 == 9) deck["deletedAt"] = 5000;
      TELV_TRY(store::rows_put(c, "flashcardDecks", id, deck));
      lib->deck_ids.push_back(id);
    }
    for (int i = 0; i < cards; ++i) {
      const std::string id = fmt::format("card-{:07}", i);
      // 100 is a multiple of 10, so i % 10 equals d % 10: the tombstoned cards fill decks 5, 15,
      // 25 and so on completely, while the tombstoned decks 9, 19, 29 hold cards with no tombstone
      // of their own. Of 10,000 cards, 8,000 are live in a live deck.
      const int d = i % kDecks;
      // Every card is due, from zero to six hours before kNow. Those with i % 3 == 0 get state 1
      // and neither stability nor a first review; the others were first reviewed a day earlier.
      // Card 250 lands in deck 50 at sortOrder 2.
      Json card = {{"id", id}, {"deckId", fmt::format("deck-{:03}", d)}, {"front", "front " + id}, {"back", "back"},
                   {"sortOrder", i / kDecks}, {"due", kNow - (i % 7) * 3'600'000}, {"state", 1 + i % 3},
                   {"step", 0}, {"stability", i % 3 == 0 ? Json(nullptr) : Json(2.5)}, {"difficulty", 5.0},
                   {"lastReview", nullptr}, {"firstReviewedAt", i % 3 == 0 ? Json(nullptr) : Json(kNow - 86'400'000)},
                   {"updatedAt", 1000}, {"deletedAt", i % 10 == 5 ? Json(2000) : Json(nullptr)}};
      TELV_TRY(store::rows_put(c, "flashcards", id, card));
      // Has to mirror the two tombstone rules above, since BM_Grade grades whatever ids are listed
      // here.
      if (i % 10 != 5 && d % 10 != 9) live.push_back(id);
    }
    return {};
  }));
  if (!r) {
    std::fprintf(stderr, "seeding failed: %s\n", store::describe(r.error()).c_str());
    std::abort();
  }
  lib->live_cards = std::move(live);
  return lib;
}

// Builds each size on first use and keeps it to the end of the process, so benchmarks of one size
// share a database and see each other's writes.
Library& library(int cards) {
  static std::map<int, std::unique_ptr<Library>> built;
  auto& slot = built[cards];
  if (!slot) slot = build(cards);
  return *slot;
}

// Fetches the library before the loop, so building it is not timed. Each iteration is a blocking
// call to the database's thread, and that round trip is part of a figure and its reference alike.
template <class F>
void run(benchmark::State& state, F job) {
  Library& lib = library(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto r = store::db_call_blocking(lib.db, job);
    if (!r) state.SkipWithError("job failed");
    benchmark::DoNotOptimize(r);
  }
}

void BM_Liveness(benchmark::State& state) {
  run(state, [](store::Connection& c) { return study::compute_library_liveness(c); });
}

void BM_Grade(benchmark::State& state) {
  Library& lib = library(static_cast<int>(state.range(0)));
  // Kept across runs of the same size: a card graded once must be graded with its new lastReview.
  struct Progress {
    common::FixedClock clock{kNow};
    std::map<std::string, std::int64_t> last;
    std::size_t next = 0;
  };
  // The function is entered anew for each run while the database keeps its earlier grades, so the
  // last review times, the place in the list and the clock have to outlive the call too.
  static std::map<std::int64_t, Progress> runs;
  Progress& p = runs[state.range(0)];
  auto& [clock, last, next] = p;
  common::SeededRandom random(7);
  for (auto _ : state) {
    const std::string id = lib.live_cards[next++ % lib.live_cards.size()];
    // Empty for a card's first grade, matching the null lastReview it was seeded with. At 10,000
    // cards the 8,001st grade comes back to the first card and passes the time recorded below.
    std::optional<std::int64_t> seen;
    if (auto it = last.find(id); it != last.end()) seen = it->second;
    clock.advance(1000);
    // The grade holds its own write transaction.
    auto r = store::db_call_blocking(lib.db, [&](store::Connection& c) {
      return study::flashcards_grade_job(c, id, 3, seen, clock, random);
    });
    // A job can succeed without grading, so the kind of reply is checked as well; otherwise
    // refusals would be timed as grades.
    if (!r || !std::holds_alternative<study::CardGraded>(*r)) {
      state.SkipWithError("grade failed");
      break;
    }
    last[id] = std::get<study::CardGraded>(*r).reply["lastReview"].get<std::int64_t>();
  }
}

void BM_Summaries(benchmark::State& state) {
  Library& lib = library(static_cast<int>(state.range(0)));
  run(state, [&](store::Connection& c) { return study::flashcards_query_card_summaries(c, lib.deck_ids); });
}

void BM_SummariesAndKeys(benchmark::State& state) {
  Library& lib = library(static_cast<int>(state.range(0)));
  run(state, [&](store::Connection& c) -> common::Result<std::size_t, store::StoreError> {
    auto s = TELV_TRY(study::flashcards_query_card_summaries(c, lib.deck_ids));
    // Summing the key lengths gives the job a result that depends on every key, so the hashing
    // cannot be dropped.
    std::size_t n = 0;
    for (const auto& card : s) n += study::flashcards_cram_key("0123456789abcdef", card.id).size();
    return n;
  });
}

void BM_Review(benchmark::State& state) {
  common::FixedClock clock(kNow);
  run(state, [&](store::Connection& c) { return study::flashcards_review_screen_job(c, study::FlashcardScope{}, clock); });
}

void BM_CramPage(benchmark::State& state) {
  // The folder in which build puts every deck, so the page draws on the whole library.
  const study::FlashcardScope scope{study::FlashcardScope::Kind::folder, "all"};
  run(state, [&](store::Connection& c) {
    return study::flashcards_cram_screen_job(c, scope, "0123456789abcdef", std::nullopt);
  });
}

}  // namespace

// Arg becomes state.range(0), the card count. Benchmarks run in the order registered here, so
// those after BM_Grade read a library in which some cards have already been graded.
BENCHMARK(BM_Liveness)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Grade)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Summaries)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Review)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SummariesAndKeys)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CramPage)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
