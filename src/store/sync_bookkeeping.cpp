/*
 * Runs the SQL behind two kinds of bookkeeping: synced rows still to be fetched, with a retry time
 * each, and the blobs behind local files. The functions hold no state; each prepares a statement
 * on the caller's connection, binds its values and hands the first failure back. No transaction is
 * opened here, so what earlier keys of a list have written is undone only if the caller rolls
 * back.
 */
#include "store/sync_bookkeeping.h"

#include "store/connection.h"

namespace telv::store {

// The delay doubles with each stored attempt: a key with attempts 1 is next due 60000 << 1 =
// 120000 ms after now, and from 10 attempts on it stays at 61440000 ms. A key listed twice in one
// call takes the update path the second time.
common::Result<void, StoreError> record_missing_rows(Connection& conn, const std::vector<RowKey>& keys,
                                                     std::int64_t now_ms) {
  // Both update expressions see the attempts stored before this recording.
  constexpr std::string_view sql =
      "INSERT INTO premium_missing_rows (kind, id, attempts, retry_at) VALUES (?1, ?2, 1, ?3)\n"
      "  ON CONFLICT(kind, id) DO UPDATE SET\n"
      "  attempts = premium_missing_rows.attempts + 1,\n"
      "  retry_at = ?4 + (60000 << MIN(premium_missing_rows.attempts, 10))";
  for (const auto& [kind, id] : keys) {
    auto stmt = conn.prepare_cached(sql);
    if (!stmt) return common::fail(std::move(stmt.error()));
    // Saturating: a clock at the far end of the range must not overflow inside SQLite either.
    const std::int64_t due = now_ms > INT64_MAX - 60000 ? INT64_MAX : now_ms + 60000;
    stmt->bind(1, kind).bind(2, id).bind(3, due).bind(4, now_ms);
    if (auto r = stmt->run(); !r) return r;
  }
  return {};
}

common::Result<void, StoreError> delete_missing_rows(Connection& conn, const std::vector<RowKey>& keys) {
  if (keys.empty()) return {};
  auto stmt = conn.prepare("DELETE FROM premium_missing_rows WHERE kind = ?1 AND id = ?2");
  if (!stmt) return common::fail(std::move(stmt.error()));
  for (const auto& [kind, id] : keys) {
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so this must
    // come before the binds.
    stmt->reset();
    stmt->bind(1, kind).bind(2, id);
    if (auto r = stmt->run(); !r) return r;
  }
  return {};
}

common::Result<void, StoreError> file_ref_upsert(Connection& conn, std::string_view store, std::string_view path,
                                                 std::string_view sha, std::int64_t size, bool pending) {
  // In the update, premium_file_refs.sha is still the stored value, even though the same SET
  // assigns sha, so both CASEs compare old with new.
  auto stmt = conn.prepare_cached(
      "INSERT INTO premium_file_refs (store, path, sha, size, pending) VALUES (?1, ?2, ?3, ?4, ?5)\n"
      "  ON CONFLICT(store, path) DO UPDATE SET sha = excluded.sha, size = excluded.size, pending = excluded.pending,\n"
      "  tries = CASE WHEN premium_file_refs.sha = excluded.sha THEN premium_file_refs.tries ELSE 0 END,\n"
      "  retry_at = CASE WHEN premium_file_refs.sha = excluded.sha THEN premium_file_refs.retry_at ELSE 0 END");
  if (!stmt) return common::fail(std::move(stmt.error()));
  stmt->bind(1, store).bind(2, path).bind(3, sha).bind(4, size).bind(5, std::int64_t{pending ? 1 : 0});
  return stmt->run();
}

common::Result<void, StoreError> delete_file_ref(Connection& conn, std::string_view store, std::string_view path) {
  auto stmt = conn.prepare_cached("DELETE FROM premium_file_refs WHERE store = ?1 AND path = ?2");
  if (!stmt) return common::fail(std::move(stmt.error()));
  stmt->bind(1, store).bind(2, path);
  return stmt->run();
}

common::Result<void, StoreError> known_blob_insert_job(Connection& conn, std::string_view sha) {
  // OR IGNORE makes a uniqueness conflict a no-op, so recording a blob again still succeeds.
  auto stmt = conn.prepare_cached("INSERT OR IGNORE INTO premium_known_blobs (sha) VALUES (?1)");
  if (!stmt) return common::fail(std::move(stmt.error()));
  stmt->bind(1, sha);
  return stmt->run();
}

}  // namespace telv::store
