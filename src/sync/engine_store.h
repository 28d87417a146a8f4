#pragma once
// The sync engine's database jobs over its progress: the `sync_state` counters, rows that a pull
// could not complete yet, and the reset of a full resync. Each job takes the worker's connection;
// the writing ones hold their own "BEGIN IMMEDIATE" transaction. Async steps run them through
// engine_db_call.
#include "platform/runtime.h"
#include "store/account_db.h"
#include "store/connection.h"
#include "store/db_call.h"
#include "store/sync_bookkeeping.h"
#include "sync/sync_api_error.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace telv::sync {

// `sync_state` keys of the engine.
inline constexpr std::string_view key_local_seq = "local_seq";
inline constexpr std::string_view key_epoch = "premium_epoch";
inline constexpr std::string_view key_pull_seq = "premium_pull_seq";
inline constexpr std::string_view key_catch_up_seq = "premium_catch_up_seq";
inline constexpr std::string_view key_kinds_version = "premium_kinds_version";
inline constexpr std::string_view key_pushed_seq = "premium_pushed_seq";
inline constexpr std::string_view key_baseline = "premium_baseline";
inline constexpr std::string_view key_refusal_build = "premium_refusal_build";
inline constexpr std::string_view key_probe = "premium_probe";

using store::RowKey;

struct MissingRow {
  std::string kind;
  std::string id;
  std::int64_t attempts = 0;
  bool operator==(const MissingRow&) const = default;
};

// A picture file a pulled row names, not on this device yet.
struct PulledFileRef {
  std::string store;
  std::string path;
  std::string sha;
};

// Runs a job on the database's worker from an async step; a lost worker or reply and any
// database failure is the step's store failure.
template <class F>
asio::awaitable<common::Result<typename store::JobResult<F>::value_type, SyncApiError>> engine_db_call(
    platform::Runtime& runtime, std::shared_ptr<store::AccountDb> db, F job) {
  // A named local: GCC 12 destroys a capturing lambda written inside a co_await expression twice.
  auto call = [db = std::move(db), job = std::move(job)]() mutable {
    return store::db_call_blocking(std::move(db), std::move(job));
  };
  auto r = co_await runtime.spawn_blocking(std::move(call));
  if (!r) co_return common::fail(SyncApiError::from(std::move(r.error())));
  if constexpr (std::is_void_v<typename store::JobResult<F>::value_type>) {
    co_return common::Result<void, SyncApiError>{};
  } else {
    co_return std::move(*r);
  }
}

// `sync_state_read` as an async step.
asio::awaitable<common::Result<std::int64_t, SyncApiError>> sync_state_get(platform::Runtime& runtime,
                                                                           std::shared_ptr<store::AccountDb> db,
                                                                           std::string key);

common::Result<void, store::StoreError> sync_state_set_job(store::Connection& conn, std::string_view key,
                                                           std::int64_t value);

// Moves the pull cursor from `expected` to `next`; when it has moved since (another pull), the
// job writes nothing and still succeeds.
common::Result<void, store::StoreError> advance_pull_cursor_if(store::Connection& conn, std::int64_t expected,
                                                               std::int64_t next);

// Throws this device's sync progress away for a new backend epoch: cursors 0, every row without
// its backend hash and refusal, known blobs and missing rows forgotten. Rows, their local
// sequence, text blobs, file references and the kinds version stay.
common::Result<void, store::StoreError> reset_sync_state(store::Connection& conn, std::int64_t new_epoch);

// Read only: the `limit` missing rows due earliest at `now_ms` (a row due exactly now included).
common::Result<std::vector<MissingRow>, store::StoreError> due_missing_rows_job(store::Connection& conn,
                                                                               std::int64_t now_ms, std::int64_t limit);

// The files a pull brought in (pending, size unknown) and the rows it could not complete, in one
// transaction.
common::Result<void, store::StoreError> record_pull_gaps_job(store::Connection& conn,
                                                            const std::vector<PulledFileRef>& files,
                                                            const std::vector<RowKey>& keys, std::int64_t now_ms);

common::Result<void, store::StoreError> forget_missing_rows_job(store::Connection& conn, const std::vector<RowKey>& keys);

}  // namespace telv::sync
