#pragma once
// The settings screen's read and the device markers of the first-run flow and the setup step.
// The markers are device settings written as "1" and read only for their presence: a device
// never loses them, so neither flow shows twice.
#include "common/result.h"
#include "store/store_error.h"

#include <nlohmann/json.hpp>

namespace telv::store {
class Connection;
}

namespace telv::localapi {

// The synced settings object without "id", "activeExamId" and "avatarLocalPath", which are the
// store's and the device's own business; {} without a document.
common::Result<nlohmann::ordered_json, store::StoreError> settings_screen(store::Connection& conn);

// True once "firstRunDone" or "setupDone" exists on this device.
common::Result<bool, store::StoreError> first_run_done(store::Connection& conn);

// Each in its own write transaction, rolled back on failure.
common::Result<void, store::StoreError> mark_setup_done(store::Connection& conn);
// Also carries the synced "activeExamCode" into this device's active exam, in the same
// transaction: a failure there keeps "firstRunDone" unwritten.
common::Result<void, store::StoreError> mark_first_run_done(store::Connection& conn);

}  // namespace telv::localapi
