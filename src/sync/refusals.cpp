/*
 * Marks rows the backend did not take and works out when they may be chosen again. The push step's
 * due query reads refusal_retry_at, while the attempts count beside it grows with each marked
 * refusal and sets the next delay. mark_refusals works inside a transaction its caller has opened;
 * the jobs open theirs through write_job, so the steps of one job belong together.
 */
#include "sync/refusals.h"

#include "common/saturating.h"
#include "store/db_call.h"
#include "store/store_functions.h"
#include "sync/engine_store.h"

#include <algorithm>

namespace telv::sync {

using store::Connection;
using store::StoreError;

namespace {

constexpr std::int64_t backoff_base_ms = 60'000;
constexpr std::int64_t backoff_cap_ms = 86'400'000;
// The smallest exponent that reaches the cap: 60,000 shifted by 10 is 61,440,000, still below
// 86,400,000, while a shift by 11 gives 122,880,000. The bound also keeps the shift from
// overflowing at high counts.
constexpr std::int64_t backoff_max_exponent = 11;

// A failed read counts as no earlier refusal: the refusal itself must still be stored.
std::int64_t stored_attempts(Connection& conn, std::string_view kind, std::string_view id) {
  auto stmt = conn.prepare_cached("SELECT attempts FROM rows WHERE kind = ?1 AND id = ?2");
  if (!stmt) return 0;
  stmt->bind(1, kind).bind(2, id);
  auto found = stmt->step();
  if (!found || !*found) return 0;
  auto n = stmt->column_int64(0);
  return n ? *n : 0;
}

}  // namespace

std::optional<std::int64_t> refusal_retry_at(std::string_view reason, std::int64_t attempts, std::int64_t now_ms) {
  if (reason == reason_too_large) return std::nullopt;
  if (reason == reason_blob_missing && attempts <= 2) return now_ms;
  // A first refusal gives exponent 1 and waits 120,000 ms. A "blob_missing" row gets here at its
  // third attempt and waits 480,000 ms.
  const std::int64_t n = std::clamp<std::int64_t>(attempts, 0, backoff_max_exponent);
  return common::sat_add(now_ms, std::min(backoff_base_ms << n, backoff_cap_ms));
}

common::Result<void, StoreError> mark_refusals(Connection& conn, const std::vector<Refusal>& refusals,
                                               std::int64_t now_ms) {
  for (const auto& r : refusals) {
    const std::int64_t n = common::sat_add(stored_attempts(conn, r.kind, r.id), 1);
    const auto retry = refusal_retry_at(r.reason, n, now_ms);
    auto stmt = TELV_TRY(conn.prepare_cached(
        "UPDATE rows SET refused_reason = ?3, refusal_retry_at = ?4, attempts = ?5 WHERE kind = ?1 AND id = ?2"));
    stmt.bind(1, r.kind).bind(2, r.id).bind(3, r.reason).bind(5, n);
    if (retry) {
      stmt.bind(4, *retry);
    } else {
      // NULL keeps the row out of the due query in rows_to_push_job, which asks for a retry time.
      stmt.bind_null(4);
    }
    TELV_TRY(stmt.run());
  }
  return {};
}

common::Result<void, StoreError> refuse_rows_job(Connection& conn, const std::vector<Refusal>& refusals,
                                                 std::int64_t now_ms) {
  return store::write_job([&](Connection& c) { return mark_refusals(c, refusals, now_ms); })(conn);
}

common::Result<void, StoreError> refuse_too_large_job(Connection& conn, std::string_view kind, std::string_view id,
                                                      std::int64_t now_ms) {
  return refuse_rows_job(conn, {Refusal{std::string(kind), std::string(id), std::string(reason_too_large)}}, now_ms);
}

common::Result<void, StoreError> push_result_job(Connection& conn, const PushResultWrite& result, std::int64_t now_ms,
                                                 std::int64_t pictures_retry_at) {
  return store::write_job([&](Connection& c) -> common::Result<void, StoreError> {
    for (const auto& sha : result.forget_shas) {
      auto stmt = TELV_TRY(c.prepare_cached("DELETE FROM premium_known_blobs WHERE sha = ?1"));
      TELV_TRY(stmt.bind(1, sha).run());
    }
    for (const auto& f : result.file_refs) TELV_TRY(store::delete_file_ref(c, f.store, f.path));
    // Runs before both marking steps because taking a hash also clears the refusal; run later, it
    // would wipe the pictures_later mark off the same row.
    for (const auto& p : result.pushed) TELV_TRY(store::rows_set_pushed_hash(c, p.kind, p.id, p.hash));
    TELV_TRY(mark_refusals(c, result.refusals, now_ms));
    for (const auto& [kind, id] : result.pictures_later) {
      // The attempts count is left as it is, so waiting for pictures does not lengthen the delay
      // of a later refusal.
      auto stmt = TELV_TRY(
          c.prepare_cached("UPDATE rows SET refused_reason = ?3, refusal_retry_at = ?4 WHERE kind = ?1 AND id = ?2"));
      TELV_TRY(stmt.bind(1, kind).bind(2, id).bind(3, reason_pictures_later).bind(4, pictures_retry_at).run());
    }
    return {};
  })(conn);
}

common::Result<void, StoreError> premium_refusal_build(Connection& conn, std::int64_t version_code) {
  if (TELV_TRY(store::sync_state_read(conn, key_refusal_build)) == version_code) return {};
  return store::write_job([&](Connection& c) -> common::Result<void, StoreError> {
    // A retry time of 0 is already past for the due query, and with attempts at 0 the next refusal
    // counts as the first. The version is stored in the same job, so the reset and its mark go
    // together.
    TELV_TRY(c.exec(
        "UPDATE rows SET refusal_retry_at = 0, attempts = 0\n"
        "WHERE refused_reason IS NOT NULL AND refused_reason <> 'too_large'"));
    return store::sync_state_set(c, key_refusal_build, version_code);
  })(conn);
}

}  // namespace telv::sync
