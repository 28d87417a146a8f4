/*
 * Keeps the queue of picture references in premium_file_refs. picture_refs_due_job hands out
 * pending references, and picture_ref_backoff_job takes the results back and, through record,
 * settles, drops, delays or leaves each one. The schedule lives in the tries and retry_at columns,
 * so a wait carries over from one run to the next.
 */
#include "sync/picture_refs.h"

#include "common/saturating.h"
#include "store/db_call.h"
#include "store/sync_bookkeeping.h"

#include <algorithm>

namespace telv::sync {

using store::Connection;
using store::StoreError;

namespace {

constexpr std::int64_t kFirstWaitMs = 1'800'000;
constexpr std::int64_t kMissingGivesUpAt = 5;

// Tries so far plus this failure; 1 when the reference cannot be read.
std::int64_t next_tries(Connection& c, const PictureOutcome& o) {
  auto stmt = c.prepare_cached("SELECT tries FROM premium_file_refs WHERE store = ?1 AND path = ?2");
  if (!stmt) return 1;
  stmt->bind(1, o.store).bind(2, o.path);
  auto row = stmt->step();
  if (!row || !*row) return 1;
  auto tries = stmt->column_int64(0);
  return tries ? common::sat_add(*tries, std::int64_t{1}) : 1;
}

common::Result<void, StoreError> record(Connection& c, const PictureOutcome& o, std::int64_t now_ms) {
  using Kind = PictureOutcome::Kind;
  switch (o.kind) {
    case Kind::present: {
      // The outcome's size is unsigned and the stored one signed, so a larger value is capped
      // instead of turning negative.
      const auto size = static_cast<std::int64_t>(std::min<std::uint64_t>(o.size, INT64_MAX));
      TELV_TRY(store::file_ref_upsert(c, o.store, o.path, o.sha, size, false));
      return store::known_blob_insert_job(c, o.sha);
    }
    case Kind::bad_name: return store::delete_file_ref(c, o.store, o.path);
    case Kind::missing:
    case Kind::unavailable: {
      // Both kinds share one counter. With 4 tries stored, t is 5: a missing blob's reference is
      // deleted, while an unavailable one is kept and due again 8 hours later.
      const std::int64_t t = next_tries(c, o);
      if (o.kind == Kind::missing && t >= kMissingGivesUpAt) return store::delete_file_ref(c, o.store, o.path);
      auto stmt = c.prepare_cached("UPDATE premium_file_refs SET tries = ?3, retry_at = ?4 WHERE store = ?1 AND path = ?2");
      if (!stmt) return common::fail(std::move(stmt.error()));
      stmt->bind(1, o.store).bind(2, o.path).bind(3, t).bind(4, common::sat_add(now_ms, picture_backoff_ms(t)));
      return stmt->run();
    }
    // Nothing is written for these, so tries and retry_at keep their values and the attempt costs
    // the reference no extra wait.
    case Kind::rate_limited:
    case Kind::offline:
    case Kind::failed: return {};
  }
  return {};
}

}  // namespace

std::int64_t picture_backoff_ms(std::int64_t tries) {
  // The clamp keeps the shift between 0 and 7, also for tries of 0 or less. Three tries give
  // 1,800,000 << 2 = 7,200,000 ms, two hours.
  const std::int64_t doublings = std::clamp<std::int64_t>(tries, 1, 8) - 1;
  return kFirstWaitMs << doublings;
}

common::Result<std::vector<DuePicture>, StoreError> picture_refs_due_job(Connection& conn,
                                                                        const std::optional<PicturePosition>& resume,
                                                                        std::int64_t limit, std::int64_t now_ms) {
  // The row-value comparison uses the sort columns, so the last row of one batch can be the resume
  // of the next: after (deck, b) come (deck, c) and (quiz, a). ?2 switches the comparison off when
  // there is no resume.
  auto stmt = conn.prepare(
      "SELECT store, path, sha FROM premium_file_refs WHERE pending = 1 AND retry_at <= ?1 AND (?2 = 0 OR (store, "
      "path) > (?3, ?4)) ORDER BY store, path LIMIT ?5");
  if (!stmt) return common::fail(std::move(stmt.error()));
  stmt->bind(1, now_ms)
      .bind(2, std::int64_t{resume ? 1 : 0})
      .bind(3, resume ? std::string_view(resume->store) : std::string_view(""))
      .bind(4, resume ? std::string_view(resume->path) : std::string_view(""))
      .bind(5, limit);
  std::vector<DuePicture> due;
  while (TELV_TRY(stmt->step())) {
    DuePicture d;
    d.store = TELV_TRY(stmt->column_text(0));
    d.path = TELV_TRY(stmt->column_text(1));
    d.sha = TELV_TRY(stmt->column_text(2));
    due.push_back(std::move(d));
  }
  return due;
}

common::Result<void, StoreError> picture_ref_backoff_job(Connection& conn, const std::vector<PictureOutcome>& outcomes,
                                                        std::int64_t now_ms) {
  return store::write_job([&](Connection& c) -> common::Result<void, StoreError> {
    // The first failed write ends the loop with its error. A missing reference listed twice counts
    // as two tries, since the second next_tries reads what the first stored.
    for (const auto& o : outcomes) TELV_TRY(record(c, o, now_ms));
    return {};
  })(conn);
}

common::Result<void, StoreError> picture_ref_requeue_job(Connection& conn, std::string_view store, std::string_view path) {
  return store::write_job([&](Connection& c) -> common::Result<void, StoreError> {
    // retry_at stays as it is, so a requeued reference whose retry time lies ahead is not handed
    // out before then.
    auto stmt = c.prepare("UPDATE premium_file_refs SET pending = 1 WHERE store = ?1 AND path = ?2");
    if (!stmt) return common::fail(std::move(stmt.error()));
    stmt->bind(1, store).bind(2, path);
    return stmt->run();
  })(conn);
}

common::Result<void, StoreError> picture_ref_upsert_job(Connection& conn, std::string_view store, std::string_view path,
                                                       std::string_view sha, std::int64_t size) {
  return store::write_job(
      [&](Connection& c) { return store::file_ref_upsert(c, store, path, sha, size, false); })(conn);
}

}  // namespace telv::sync
