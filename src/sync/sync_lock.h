#pragma once
// The one process-wide sync lock and the ways a pass is started: at once or not at all, in line
// behind a running pass, as a detached task, on a fresh account status, and on the periodic loop
// (a tick every 60 s; an offline account re-checked at every tick, otherwise a pass when 300 s
// have passed since the loop's own last one).
#include "account/account_status.h"
#include "sync/driver_pass.h"
#include "sync/sync_app.h"

#include <asio/awaitable.hpp>

#include <chrono>

namespace telv::sync {

inline constexpr std::chrono::seconds sync_tick{60};
inline constexpr std::chrono::seconds sync_interval{300};

// Runs a pass when the lock is free; otherwise returns at once. Nothing while the store is closed.
asio::awaitable<void> try_sync_pass(SyncApp& app);
// Waits for the lock, then runs a pass of its own.
asio::awaitable<SyncPassResult> sync_pass_waiting(SyncApp& app);
// `sync_pass_waiting` with its result dropped, for detached tasks.
asio::awaitable<void> background_sync_pass(SyncApp& app);
// Spawns `background_sync_pass` and returns at once.
void spawn_background_sync_pass(SyncApp& app);
// A detached `try_sync_pass` when `status` is ready; nothing otherwise.
void spawn_sync_pass(SyncApp& app, const account::AccountStatus& status);
// A detached `try_sync_pass`, whatever the status (the pass checks the account itself).
void spawn_try_sync_pass(SyncApp& app);
// A detached `sync_loop`, never ended.
void spawn_sync_loop(SyncApp& app);
asio::awaitable<void> sync_loop(SyncApp& app);

}  // namespace telv::sync
