#pragma once
// The interface's sync commands: the status, a pass now unless one runs, the first sync of an
// account on this device (the data, then its pictures in cycles that timed passes can run
// between, then an exam to suggest), its cancel, and the reset of the status at sign-out.
#include "common/result.h"
#include "store/connection.h"
#include "store/store_error.h"
#include "sync/sync_app.h"

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace telv::sync {

inline constexpr std::chrono::milliseconds first_sync_picture_pause{1500};
inline constexpr std::uint64_t first_sync_longest_wait_secs = 120;

// The status's JSON form; the idle status while the store is closed.
nlohmann::ordered_json command_sync_status(SyncApp& app);
// A pass unless one runs, then the status as it is.
asio::awaitable<nlohmann::ordered_json> command_sync_now(SyncApp& app);
// {"result", "pendingPictures", "suggestedExam"}.
asio::awaitable<nlohmann::ordered_json> command_first_sync(SyncApp& app);
// Stops a running first sync's pictures; null.
nlohmann::ordered_json command_first_sync_cancel(SyncApp& app);

// (exam id, exam code) of each catalogue entry.
using CataloguePairs = std::vector<std::pair<std::string, std::string>>;
// The settings' exam code when the catalogue has it, else the code of the newest session's exam
// (of the latest 50) that the catalogue has, else nothing.
common::Result<std::optional<std::string>, store::StoreError> recent_exam_codes_job(store::Connection& conn,
                                                                                   const CataloguePairs& pairs);

// At sign-out: waits for a running pass, drops the cached database and resets the status to idle.
asio::awaitable<void> forget_account_store(SyncApp& app);

}  // namespace telv::sync
