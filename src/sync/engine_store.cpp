/*
 * Reads and writes the sync bookkeeping in the account's database: the named counters, the list of
 * missing rows and the reset for a new epoch. The jobs take a connection and run synchronously;
 * only sync_state_get dispatches itself to the database. Changes go through write_job, so related
 * writes of one job belong to one transaction.
 */
#include "sync/engine_store.h"

#include "store/store_functions.h"

namespace telv::sync {

using store::Connection;
using store::StoreError;

asio::awaitable<common::Result<std::int64_t, SyncApiError>> sync_state_get(platform::Runtime& runtime,
                                                                           std::shared_ptr<store::AccountDb> db,
                                                                           std::string key) {
  // The closure owns the key, because it runs after this call has handed it over.
  auto read = [key = std::move(key)](Connection& c) { return store::sync_state_read(c, key); };
  co_return co_await engine_db_call(runtime, std::move(db), std::move(read));
}

common::Result<void, StoreError> sync_state_set_job(Connection& conn, std::string_view key, std::int64_t value) {
  return store::write_job([&](Connection& c) { return store::sync_state_set(c, key, value); })(conn);
}

common::Result<void, StoreError> advance_pull_cursor_if(Connection& conn, std::int64_t expected, std::int64_t next) {
  return store::write_job([&](Connection& c) -> common::Result<void, StoreError> {
    const std::int64_t current = TELV_TRY(store::sync_state_read(c, key_pull_seq));
    // Read and write share one job, so the cursor cannot change in between. If a caller expects
    // 100 and wants 150 but finds 0 after a reset, the cursor stays 0 and the call still succeeds.
    if (current != expected) return {};
    return store::sync_state_set(c, key_pull_seq, next);
  })(conn);
}

common::Result<void, StoreError> reset_sync_state(Connection& conn, std::int64_t new_epoch) {
  return store::write_job([&](Connection& c) -> common::Result<void, StoreError> {
    TELV_TRY(store::sync_state_set(c, key_epoch, new_epoch));
    // Zeroed cursors make the next pass start from the beginning. The recorded kinds version is
    // not among these keys and is kept.
    for (const auto key : {key_pull_seq, key_pushed_seq, key_baseline, key_catch_up_seq}) {
      TELV_TRY(store::sync_state_set(c, key, 0));
    }
    // What was remembered about the server's side goes in the same job: row hashes, refusals with
    // their retry times, known blobs and missing rows. The rows themselves stay.
    return c.exec(
        "UPDATE rows SET premium_hash = NULL, refused_reason = NULL, refusal_retry_at = NULL, attempts = 0;"
        "DELETE FROM premium_known_blobs;"
        "DELETE FROM premium_missing_rows;");
  })(conn);
}

common::Result<std::vector<MissingRow>, StoreError> due_missing_rows_job(Connection& conn, std::int64_t now_ms,
                                                                        std::int64_t limit) {
  // Longest overdue first, up to the limit. At a time of 5000, rows due at 4000 and 5000 are
  // returned and one due at 5001 waits. Attempts are only read here.
  auto stmt = conn.prepare(
      "SELECT kind, id, attempts FROM premium_missing_rows WHERE retry_at <= ?1 ORDER BY retry_at LIMIT ?2");
  if (!stmt) return common::fail(std::move(stmt.error()));
  stmt->bind(1, now_ms).bind(2, limit);
  std::vector<MissingRow> due;
  while (TELV_TRY(stmt->step())) {
    MissingRow row;
    row.kind = TELV_TRY(stmt->column_text(0));
    row.id = TELV_TRY(stmt->column_text(1));
    row.attempts = TELV_TRY(stmt->column_int64(2));
    due.push_back(std::move(row));
  }
  return due;
}

common::Result<void, StoreError> record_pull_gaps_job(Connection& conn, const std::vector<PulledFileRef>& files,
                                                     const std::vector<RowKey>& keys, std::int64_t now_ms) {
  return store::write_job([&](Connection& c) -> common::Result<void, StoreError> {
    // The first file that fails ends the job before any missing row is recorded.
    for (const auto& f : files) TELV_TRY(store::file_ref_upsert(c, f.store, f.path, f.sha, 0, true));
    return store::record_missing_rows(c, keys, now_ms);
  })(conn);
}

common::Result<void, StoreError> forget_missing_rows_job(Connection& conn, const std::vector<RowKey>& keys) {
  // The whole list is removed in one job rather than key by key.
  return store::write_job([&](Connection& c) { return store::delete_missing_rows(c, keys); })(conn);
}

}  // namespace telv::sync
