#pragma once
// One sync pass seen from the application: whether the signed-in account may sync, its database,
// the "sync-status" events around the pass, the push mode, the engine run with its full resyncs,
// what a failure does to the account, the report outbox, missing pictures, the device's active
// exam, and the outcome recorded in the status.
#include "account/account_status.h"
#include "common/result.h"
#include "store/connection.h"
#include "store/slot.h"
#include "store/store_error.h"
#include "sync/pass_context.h"
#include "sync/sync_api_error.h"
#include "sync/sync_app.h"
#include "sync/sync_status.h"

#include <asio/awaitable.hpp>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

namespace telv::sync {

struct SyncPassResult {
  enum class Kind { not_ready, finished, account_changed };
  Kind kind = Kind::not_ready;
  account::AccessState access;  // not_ready
  SyncOutcome outcome;          // finished

  static SyncPassResult not_ready(account::AccessState a) { return {Kind::not_ready, std::move(a), {}}; }
  static SyncPassResult finished(SyncOutcome o) { return {Kind::finished, {}, std::move(o)}; }
  static SyncPassResult account_changed() { return {Kind::account_changed, {}, {}}; }
};

// "off" and "dryrun" exactly; anything else, or nothing, pushes. Only the first dry run of the
// process counts: `dry_run_used` turns every later one off.
SyncPushMode sync_push_mode(const std::optional<std::string>& setting, std::atomic<bool>& dry_run_used);

SyncOutcome outcome_from_engine_error(const SyncApiError& error);

struct SyncPendingCounts {
  std::uint64_t unavailable = 0;
  std::uint64_t pending_pictures = 0;
  std::uint64_t refused = 0;
};

common::Result<SyncPendingCounts, store::StoreError> sync_pending_counts_job(store::Connection& conn);
common::Result<std::int64_t, store::StoreError> count_pending_pictures(store::Connection& conn);
// Copies the synced exam choice to this device's setting in its own transaction; true on change.
common::Result<bool, store::StoreError> active_exam_refresh_job(store::Connection& conn);

// The caller holds the sync lock of `unlocked`.
asio::awaitable<SyncPassResult> sync_driver_pass(SyncApp& app, std::shared_ptr<const store::SlotContent> unlocked);

}  // namespace telv::sync
