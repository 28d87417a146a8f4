// The liveness pass of the personal library on the encrypted account database: 500 folders,
// 5,000 decks, 5,000 tests and 100,000 cards, a tenth of each tombstoned. The reference is the
// pass's two statements stepped to their end and nothing else, timed in the same iterations;
// "over_statements" is the pass's time over theirs. The library screen on the same library is timed
// against the liveness pass and the card counts alone ("over_counts"), and the deletion of a deck
// folder of 200 decks and 100,000 cards against one read of every card row ("over_card_read").
#include "bench_support.h"
#include "common/bytes.h"
#include "store/account_db.h"
#include "store/connection.h"
#include "store/db_call.h"
#include "store/store_functions.h"
#include "store/transaction_guard.h"
#include "study/library/library_listing.h"
#include "study/library/library_liveness.h"
#include "study/library/library_ops.h"
#include "study/library/library_screen.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

using namespace telv;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

// Decks and tests are ten times the folders, so each folder gets ten of each; cards are twenty
// times the decks, so each deck gets twenty. The residues that seed() picks for tombstones rely on
// these being multiples of one another.
constexpr int kFolders = 500;
constexpr int kDecks = 5'000;
constexpr int kTests = 5'000;
constexpr int kCards = 100'000;

// Copies of the pass's statements, so that the reference steps exactly what the pass asks for.
constexpr const char* kItemsSql =
    "SELECT kind, id, json_extract(data, '$.parentId'), json_extract(data, '$.folderId'),\n"
    "json_extract(data, '$.deletedAt'), json_extract(data, '$.updatedAt')\n"
    "FROM rows WHERE kind IN ('libraryFolders', 'flashcardDecks', 'aiQuizzes')";
// Numeric and text stamps are gathered apart because SQLite's MAX ranks any text above any number,
// so one text updatedAt would hide the newest numeric one. Cards that are tombstoned, or whose
// deckId is not text, stay out of the groups.
constexpr const char* kActivitySql =
    "SELECT json_extract(data, '$.deckId') AS d,\n"
    "MAX(CASE WHEN json_type(data, '$.updatedAt') IN ('integer', 'real') THEN json_extract(data, '$.updatedAt') END),\n"
    "json_group_array(json_extract(data, '$.updatedAt')) FILTER (WHERE json_type(data, '$.updatedAt') = 'text')\n"
    "FROM rows WHERE kind = 'flashcards' AND deleted_at IS NULL AND json_type(data, '$.deckId') = 'text'\n"
    "GROUP BY d";

// Parents, decks and tests all refer to folders through this function, so the padding is the same
// on both sides of a reference. Three digits cover 000 to 499.
std::string folder_id(int i) { return fmt::format("folder-{:03}", i); }

// A tree of folders ten wide below fifty roots; every tenth item of each kind is a tombstone, and
// one card in a hundred was edited after its deck's deletion, which brings the deck back.
common::Result<void, store::StoreError> seed(store::Connection& c) {
  // Parents are i / 10, so folders 50 to 499 hang below roots 5 to 49 and the tree is two levels
  // deep. Folder 90 is itself live but its parent, folder 9, is a tombstone, which gives the pass
  // rows that only their ancestor can make dead.
  for (int i = 0; i < kFolders; ++i) {
    Json f = {{"id", folder_id(i)}, {"kind", i % 2 ? "test" : "deck"}, {"name", "Folder " + std::to_string(i)},
              {"parentId", i < 50 ? Json(nullptr) : Json(folder_id(i / 10))}, {"updatedAt", 1000 + i}};
    if (i % 10 == 9) f["deletedAt"] = 5000;
    TELV_TRY(store::rows_put(c, "libraryFolders", folder_id(i), f));
  }
  // Both the folder and the tombstone follow from d, and 500 is a multiple of 10, so a tombstoned
  // deck sits in a tombstoned folder: deck 509 goes to folder 9, and both end in 9.
  for (int d = 0; d < kDecks; ++d) {
    const std::string id = fmt::format("deck-{:04}", d);
    Json deck = {{"id", id}, {"title", "Deck " + id}, {"folderId", folder_id(d % kFolders)}, {"updatedAt", 1000 + d}};
    if (d % 10 == 9) deck["deletedAt"] = 5000;
    TELV_TRY(store::rows_put(c, "flashcardDecks", id, deck));
  }
  // The factor 7 shares no divisor with 500, so the tests still spread evenly, but their
  // tombstones fall elsewhere than the decks' do. Test 3 is a tombstone in folder 21, which is not
  // one, while test 7 is not a tombstone but lies in folder 49, which is.
  for (int t = 0; t < kTests; ++t) {
    const std::string id = fmt::format("test-{:04}", t);
    Json test = {{"id", id}, {"title", "Test " + id}, {"folderId", folder_id((t * 7) % kFolders)}, {"updatedAt", 1000 + t}};
    if (t % 10 == 3) test["deletedAt"] = 5000;
    TELV_TRY(store::rows_put(c, "aiQuizzes", id, test));
  }
  // The residues of i carry over to the deck, as 5,000 is a multiple of 100. Card 5109 belongs to
  // deck 109, and all twenty cards of that deck get 6000, later than the deck's deletedAt of 5000.
  // Tombstoned cards are those of decks ending in 5, so no card is both late and tombstoned.
  for (int i = 0; i < kCards; ++i) {
    const std::string id = fmt::format("card-{:06}", i);
    Json card = {{"id", id}, {"deckId", fmt::format("deck-{:04}", i % kDecks)}, {"front", "front " + id},
                 {"back", "back"}, {"sortOrder", i / kDecks}, {"updatedAt", i % 100 == 9 ? 6000 : 1000},
                 {"deletedAt", i % 10 == 5 ? Json(2000) : Json(nullptr)}};
    TELV_TRY(store::rows_put(c, "flashcards", id, card));
  }
  return {};
}

// One deck folder with a sub-folder, 200 decks in them and 100,000 cards over the decks.
common::Result<void, store::StoreError> seed_folder(store::Connection& c) {
  TELV_TRY(store::rows_put(c, "libraryFolders", "top", Json{{"id", "top"}, {"kind", "deck"}, {"name", "Top"}, {"updatedAt", 1000}}));
  TELV_TRY(store::rows_put(c, "libraryFolders", "sub",
                           Json{{"id", "sub"}, {"kind", "deck"}, {"name", "Sub"}, {"parentId", "top"}, {"updatedAt", 1000}}));
  // Odd decks go to "top" and even ones to "sub", 100 each, so a deletion of "top" has to descend
  // into the sub-folder to reach half of the cards.
  for (int d = 0; d < 200; ++d) {
    const std::string id = fmt::format("deck-{:03}", d);
    TELV_TRY(store::rows_put(c, "flashcardDecks", id,
                             Json{{"id", id}, {"title", id}, {"folderId", d % 2 ? "top" : "sub"}, {"updatedAt", 1000}}));
  }
  // Each deck gets 500 cards, with sortOrder from 0 to 499: card 401 is the third card of deck 1,
  // at position 2.
  for (int i = 0; i < kCards; ++i) {
    const std::string id = fmt::format("card-{:06}", i);
    Json card = {{"id", id}, {"deckId", fmt::format("deck-{:03}", i % 200)}, {"front", "front " + id},
                 {"back", "back"}, {"sortOrder", i / 200}, {"updatedAt", 1000 + i}, {"deletedAt", nullptr}};
    TELV_TRY(store::rows_put(c, "flashcards", id, card));
  }
  return {};
}

// Opens a database in `dir` under a fixed key and fills it before any timing starts. A failure
// aborts the process, since no benchmark could run on a half-filled library. Inside, `seed` is the
// parameter and hides the function of that name.
std::shared_ptr<store::AccountDb> open_seeded(const fs::path& dir,
                                              common::Result<void, store::StoreError> (*seed)(store::Connection&)) {
  common::Bytes key(32, 9);
  auto opened = store::open_account_db_thread(dir / "telv.db", common::Key32(key));
  if (!opened) {
    std::fprintf(stderr, "open failed: %s\n", store::describe(opened.error()).c_str());
    std::abort();
  }
  auto db = std::make_shared<store::AccountDb>(std::move(*opened));
  if (auto r = store::db_call_blocking(db, store::write_job(seed)); !r) {
    std::fprintf(stderr, "seeding failed: %s\n", store::describe(r.error()).c_str());
    std::abort();
  }
  return db;
}

// Steps the statement until it has no more rows and returns their number. SQLite computes the
// result columns for every step, so the JSON extraction is paid for although no column is fetched
// here.
common::Result<std::size_t, store::StoreError> step_all(store::Connection& c, const char* sql) {
  auto s = TELV_TRY(c.prepare_cached(sql));
  std::size_t n = 0;
  while (TELV_TRY(s.step())) ++n;
  return n;
}

using bench::Seconds;
using bench::timed;

// Each iteration makes one database call that runs the pass and then the reference on the same
// connection, so both see the same rows. Only the pass is reported as iteration time; the
// reference goes into the counters.
void BM_LibraryLiveness(benchmark::State& state) {
  // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
  // pointer to a literal.
  char tmpl[] = "/tmp/telv-bench-library-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) std::abort();
  const fs::path dir = tmpl;
  {
    // Declared in an inner block so that this handle is gone before remove_when_closed is called
    // on the directory.
    auto db = open_seeded(dir, seed);
    Seconds pass{}, statements{};
    std::size_t dead = 0;
    for (auto _ : state) {
      auto r = store::db_call_blocking(db, [&](store::Connection& c) -> common::Result<Seconds, store::StoreError> {
        // The optional lets the result be built inside the timed lambda and still be read after
        // it, so its checks and its destruction stay out of the measured time.
        std::optional<common::Result<study::LibraryLiveness, store::StoreError>> live;
        const Seconds p = timed([&] { live.emplace(study::compute_library_liveness(c)); });
        if (!*live) return common::fail(std::move(live->error()));
        // Overwritten in each iteration, not summed, so the counter shows the count of the last
        // pass.
        dead = (*live)->dead_folders.size() + (*live)->dead_decks.size() + (*live)->dead_tests.size();
        bool ok = true;
        // The second statement runs only if the first succeeded; the failure is carried out in
        // `ok` because the timed lambda returns nothing.
        statements += timed([&] { ok = step_all(c, kItemsSql).has_value() && step_all(c, kActivitySql).has_value(); });
        if (!ok) return common::fail(store::StoreError::described("reference statements failed"));
        return p;
      });
      if (!r) {
        // SkipWithError does not leave a range-based loop by itself, hence the break.
        state.SkipWithError("liveness failed");
        break;
      }
      pass += *r;
      state.SetIterationTime(r->count());
    }
    state.counters["dead_items"] = static_cast<double>(dead);
    state.counters["statements_ms"] = statements.count() * 1000.0 / static_cast<double>(state.iterations());
    // A ratio of totals, not a mean of ratios: passes of 30 and 10 ms against statements of 20 and
    // 5 ms give 40 / 25 = 1.6, where the mean would be 1.75.
    state.counters["over_statements"] = pass / statements;
  }
  bench::remove_when_closed(dir);
}

// Runs `measure` once per iteration on the worker over a library seeded by `seed`; `measure` gives
// the timed work and adds the reference's time to `reference`.
template <class Measure>
void compare(benchmark::State& state, common::Result<void, store::StoreError> (*seed)(store::Connection&),
             const char* ratio_name, Measure measure) {
  char tmpl[] = "/tmp/telv-bench-library-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) std::abort();
  const fs::path dir = tmpl;
  {
    auto db = open_seeded(dir, seed);
    Seconds work{}, reference{};
    for (auto _ : state) {
      // `reference` is captured by reference and outlives the call, because the call blocks until
      // `measure` has returned. `measure` must add to it and not assign, or earlier iterations
      // would be lost.
      auto r = store::db_call_blocking(db, [&](store::Connection& c) { return measure(c, reference); });
      if (!r) {
        state.SkipWithError("library work failed");
        break;
      }
      work += *r;
      state.SetIterationTime(r->count());
    }
    state.counters["reference_ms"] = reference.count() * 1000.0 / static_cast<double>(state.iterations());
    state.counters[ratio_name] = work / reference;
  }
  bench::remove_when_closed(dir);
}

void BM_LibraryScreen(benchmark::State& state) {
  compare(state, seed, "over_counts", [](store::Connection& c, Seconds& reference) -> common::Result<Seconds, store::StoreError> {
    std::optional<common::Result<Json, store::StoreError>> screen;
    const Seconds t = timed([&] { screen.emplace(study::library_screen_job(c, std::nullopt, "tests", 1'709'640'000'000)); });
    if (!*screen) return common::fail(std::move(screen->error()));
    bool ok = true;
    // The counts need the dead decks, so liveness is computed first and is part of the reference's
    // time. If it fails, the && stops before `live` is dereferenced.
    reference += timed([&] {
      auto live = study::compute_library_liveness(c);
      ok = live && study::library_deck_card_stats(c, 1'709'640'000'000, 1'709'700'000'000, live->dead_decks, std::nullopt);
    });
    if (!ok) return common::fail(store::StoreError::described("reference failed"));
    return t;
  });
}

void BM_LibraryFolderDelete(benchmark::State& state) {
  compare(state, seed_folder, "over_card_read",
          [](store::Connection& c, Seconds& reference) -> common::Result<Seconds, store::StoreError> {
            // Created anew with the same seed in each call, so every iteration draws the same
            // random values.
            common::SeededRandom random(1);
            std::optional<common::Result<study::LibraryOpResult, store::StoreError>> done;
            {
              // Rolled back when the guard goes, so every iteration deletes the same folder.
              auto tx = TELV_TRY(store::TransactionGuard::begin(c, store::TransactionGuard::Mode::Immediate));
              // Only the operation is timed; beginning the transaction and rolling it back fall
              // outside.
              const Seconds t = timed([&] {
                done.emplace(study::library_apply_op(c, Json{{"op", "folder.delete"}, {"id", "top"}}, 1'709'640'000'000, random));
              });
              // Two outcomes end the run: a store error, and an operation that returned something
              // other than LibraryOpDone. The error is tested first because the second test reads
              // the value.
              if (!*done || !std::holds_alternative<study::LibraryOpDone>(**done)) {
                return common::fail(store::StoreError::described("folder.delete did not apply"));
              }
              bool ok = true;
              // Runs inside the same open transaction, so it reads the card rows as the deletion
              // left them. The statement does not filter on deletion, and length(data) makes it
              // ask for the document as well as the id.
              reference += timed([&] {
                ok = step_all(c, "SELECT id, length(data) FROM rows WHERE kind = 'flashcards'").has_value();
              });
              if (!ok) return common::fail(store::StoreError::described("reference failed"));
              return t;
            }
          });
}

}  // namespace

// A fixed iteration count keeps the library from calling the function again to find one, and each
// such call would seed 100,000 cards anew.
BENCHMARK(BM_LibraryScreen)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_LibraryFolderDelete)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_LibraryLiveness)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

BENCHMARK_MAIN();
