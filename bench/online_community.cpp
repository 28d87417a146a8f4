// The held versions of the community screen on the encrypted account database: 10,000 library
// documents (folders, decks and tests, a tenth tombstoned) of which 600 listings' copies carry
// their provenance, some as members of packs. The reference is the library's liveness pass alone,
// timed in the same iterations; "over_liveness" is the job's time over it.
#include "bench_support.h"
#include "common/bytes.h"
#include "online/community.h"
#include "store/account_db.h"
#include "store/connection.h"
#include "store/db_call.h"
#include "store/store_functions.h"
#include "study/library/library_liveness.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

using namespace telv;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

// Seeds a scratch account database once, then runs the community job and the liveness pass back to
// back inside each database call. Remainders of the row number decide parent, tombstone, listing
// and version, so the data is the same on every run. The community job alone sets the reported
// time; the liveness pass is its divisor.
constexpr int kFolders = 1'000;
constexpr int kDecks = 5'000;
constexpr int kTests = 4'000;
constexpr int kListings = 600;

// Writes the number as eight hex digits in a UUID-shaped id: 599 becomes
// 00000257-0000-4000-8000-000000000000.
std::string listing_id(int i) { return fmt::format("{:08x}-0000-4000-8000-000000000000", i); }

common::Result<void, store::StoreError> seed(store::Connection& c) {
  for (int i = 0; i < kFolders; ++i) {
    const std::string id = fmt::format("folder-{:04}", i);
    // The tree has two levels: folders 0 to 99 are roots and the others hang under i / 10, so
    // folder-0190 sits in folder-0019. That root is tombstoned (19 % 10 == 9) while its child
    // carries no tombstone of its own.
    Json f = {{"id", id}, {"kind", i % 2 ? "test" : "deck"}, {"name", id},
              {"parentId", i < 100 ? Json(nullptr) : Json(fmt::format("folder-{:04}", i / 10))}, {"updatedAt", 1000}};
    if (i % 10 == 9) f["deletedAt"] = 5000;
    TELV_TRY(store::rows_put(c, "libraryFolders", id, f));
  }
  // Every deck and test past the first thousand of each is a copy: of one of 600 listings, the
  // decks as pack members.
  for (int d = 0; d < kDecks; ++d) {
    const std::string id = fmt::format("deck-{:04}", d);
    Json deck = {{"id", id}, {"title", id}, {"folderId", fmt::format("folder-{:04}", d % kFolders)}, {"updatedAt", 1000}};
    if (d >= 1000) {
      // 600 is a multiple of 4, so the decks of one listing share a version: deck-1200 and
      // deck-1800 both carry listing 0 and version 1, and differ in their pack key.
      deck["sourceListingId"] = listing_id(d % kListings);
      deck["sourceVersion"] = 1 + d % 4;
      deck["sourcePackKey"] = fmt::format("k{}", d);
    }
    if (d % 10 == 9) deck["deletedAt"] = 5000;
    TELV_TRY(store::rows_put(c, "flashcardDecks", id, deck));
  }
  for (int t = 0; t < kTests; ++t) {
    const std::string id = fmt::format("test-{:04}", t);
    // The factor 7 keeps the tombstones of tests and folders apart: live test-0007 lands in
    // tombstoned folder-0049, and tombstoned test-0003 in folder-0021, which is not. Tombstoned
    // decks, by contrast, land in tombstoned folders, as both numbers end in 9.
    Json test = {{"id", id}, {"title", id}, {"folderId", fmt::format("folder-{:04}", (t * 7) % kFolders)}, {"updatedAt", 1000}};
    if (t >= 1000) {
      test["sourceListingId"] = listing_id((t * 13) % kListings);
      test["sourceVersion"] = 1 + t % 3;
    }
    if (t % 10 == 3) test["deletedAt"] = 5000;
    TELV_TRY(store::rows_put(c, "aiQuizzes", id, test));
  }
  return {};
}

using bench::Seconds;
using bench::timed;

void BM_CommunitySources(benchmark::State& state) {
  char tmpl[] = "/tmp/telv-bench-community-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) std::abort();
  const fs::path dir = tmpl;
  {
    common::Bytes key(32, 9);
    auto opened = store::open_account_db_thread(dir / "telv.db", common::Key32(key));
    if (!opened) std::abort();
    auto db = std::make_shared<store::AccountDb>(std::move(*opened));
    if (!store::db_call_blocking(db, store::write_job(seed))) std::abort();
    Seconds job{}, liveness{};
    std::size_t held = 0;
    for (auto _ : state) {
      auto r = store::db_call_blocking(db, [&](store::Connection& c) -> common::Result<Seconds, store::StoreError> {
        std::optional<common::Result<online::CommunitySources, store::StoreError>> sources;
        // The optional outlives the timed lambda, so freeing the result is not counted.
        const Seconds t = timed([&] { sources.emplace(online::community_sources_job(c)); });
        if (!*sources) return common::fail(std::move(sources->error()));
        held = (*sources)->held.size();
        bool ok = true;
        liveness += timed([&] { ok = study::compute_library_liveness(c).has_value(); });
        if (!ok) return common::fail(store::StoreError::described("liveness failed"));
        return t;
      });
      if (!r) {
        state.SkipWithError("community sources failed");
        break;
      }
      job += *r;
      state.SetIterationTime(r->count());
    }
    state.counters["held"] = static_cast<double>(held);
    state.counters["liveness_ms"] = liveness.count() * 1000.0 / static_cast<double>(state.iterations());
    // Both sums cover the same iterations, so their ratio needs no division by the count.
    state.counters["over_liveness"] = job / liveness;
  }
  // The block above has ended, so this function's handle on the database is gone before the
  // directory is removed.
  bench::remove_when_closed(dir);
}

}  // namespace

BENCHMARK(BM_CommunitySources)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

BENCHMARK_MAIN();
