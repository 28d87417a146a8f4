// The liveness pass of the personal library on the encrypted account database: 500 folders,
// 5,000 decks, 5,000 tests and 100,000 cards, a tenth of each tombstoned. The reference is the
// pass's two statements stepped to their end and nothing else, timed in the same iterations;
// "over_statements" is the pass's time over theirs.
#include "bench_support.h"
#include "common/bytes.h"
#include "store/account_db.h"
#include "store/connection.h"
#include "store/db_call.h"
#include "store/store_functions.h"
#include "study/library/library_liveness.h"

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

constexpr int kFolders = 500;
constexpr int kDecks = 5'000;
constexpr int kTests = 5'000;
constexpr int kCards = 100'000;

// Copies of the pass's statements, so that the reference steps exactly what the pass asks for.
constexpr const char* kItemsSql =
    "SELECT kind, id, json_extract(data, '$.parentId'), json_extract(data, '$.folderId'),\n"
    "json_extract(data, '$.deletedAt'), json_extract(data, '$.updatedAt')\n"
    "FROM rows WHERE kind IN ('libraryFolders', 'flashcardDecks', 'aiQuizzes')";
constexpr const char* kActivitySql =
    "SELECT json_extract(data, '$.deckId') AS d, MAX(json_extract(data, '$.updatedAt'))\n"
    "FROM rows WHERE kind = 'flashcards' AND deleted_at IS NULL AND json_type(data, '$.deckId') = 'text'\n"
    "GROUP BY d";

std::string folder_id(int i) { return fmt::format("folder-{:03}", i); }

// A tree of folders ten wide below fifty roots; every tenth item of each kind is a tombstone, and
// one card in a hundred was edited after its deck's deletion, which brings the deck back.
common::Result<void, store::StoreError> seed(store::Connection& c) {
  for (int i = 0; i < kFolders; ++i) {
    Json f = {{"id", folder_id(i)}, {"kind", i % 2 ? "test" : "deck"}, {"name", "Folder " + std::to_string(i)},
              {"parentId", i < 50 ? Json(nullptr) : Json(folder_id(i / 10))}, {"updatedAt", 1000 + i}};
    if (i % 10 == 9) f["deletedAt"] = 5000;
    TELV_TRY(store::rows_put(c, "libraryFolders", folder_id(i), f));
  }
  for (int d = 0; d < kDecks; ++d) {
    const std::string id = fmt::format("deck-{:04}", d);
    Json deck = {{"id", id}, {"title", "Deck " + id}, {"folderId", folder_id(d % kFolders)}, {"updatedAt", 1000 + d}};
    if (d % 10 == 9) deck["deletedAt"] = 5000;
    TELV_TRY(store::rows_put(c, "flashcardDecks", id, deck));
  }
  for (int t = 0; t < kTests; ++t) {
    const std::string id = fmt::format("test-{:04}", t);
    Json test = {{"id", id}, {"title", "Test " + id}, {"folderId", folder_id((t * 7) % kFolders)}, {"updatedAt", 1000 + t}};
    if (t % 10 == 3) test["deletedAt"] = 5000;
    TELV_TRY(store::rows_put(c, "aiQuizzes", id, test));
  }
  for (int i = 0; i < kCards; ++i) {
    const std::string id = fmt::format("card-{:06}", i);
    Json card = {{"id", id}, {"deckId", fmt::format("deck-{:04}", i % kDecks)}, {"front", "front " + id},
                 {"back", "back"}, {"sortOrder", i / kDecks}, {"updatedAt", i % 100 == 9 ? 6000 : 1000},
                 {"deletedAt", i % 10 == 5 ? Json(2000) : Json(nullptr)}};
    TELV_TRY(store::rows_put(c, "flashcards", id, card));
  }
  return {};
}

std::shared_ptr<store::AccountDb> open_seeded(const fs::path& dir) {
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

common::Result<std::size_t, store::StoreError> step_all(store::Connection& c, const char* sql) {
  auto s = TELV_TRY(c.prepare_cached(sql));
  std::size_t n = 0;
  while (TELV_TRY(s.step())) ++n;
  return n;
}

using bench::Seconds;
using bench::timed;

void BM_LibraryLiveness(benchmark::State& state) {
  char tmpl[] = "/tmp/telv-bench-library-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) std::abort();
  const fs::path dir = tmpl;
  {
    auto db = open_seeded(dir);
    Seconds pass{}, statements{};
    std::size_t dead = 0;
    for (auto _ : state) {
      auto r = store::db_call_blocking(db, [&](store::Connection& c) -> common::Result<Seconds, store::StoreError> {
        std::optional<common::Result<study::LibraryLiveness, store::StoreError>> live;
        const Seconds p = timed([&] { live.emplace(study::compute_library_liveness(c)); });
        if (!*live) return common::fail(std::move(live->error()));
        dead = (*live)->dead_folders.size() + (*live)->dead_decks.size() + (*live)->dead_tests.size();
        bool ok = true;
        statements += timed([&] { ok = step_all(c, kItemsSql).has_value() && step_all(c, kActivitySql).has_value(); });
        if (!ok) return common::fail(store::StoreError::described("reference statements failed"));
        return p;
      });
      if (!r) {
        state.SkipWithError("liveness failed");
        break;
      }
      pass += *r;
      state.SetIterationTime(r->count());
    }
    state.counters["dead_items"] = static_cast<double>(dead);
    state.counters["statements_ms"] = statements.count() * 1000.0 / static_cast<double>(state.iterations());
    state.counters["over_statements"] = pass / statements;
  }
  bench::remove_when_closed(dir);
}

}  // namespace

BENCHMARK(BM_LibraryLiveness)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

BENCHMARK_MAIN();
