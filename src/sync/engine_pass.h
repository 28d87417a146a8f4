#pragma once
// One synchronisation of the account's rows with the backend, in order: the main pull, the
// history of kinds this device never synced, the missing rows, then (unless pushing is off) the
// repair of future times, the push and, when the push held merged rows back, one more pull. Every
// step keeps its own progress in the database, so a failed or interrupted pass resumes there.
#include "common/result.h"
#include "sync/pass_context.h"
#include "sync/sync_api_error.h"

#include <asio/awaitable.hpp>

namespace telv::sync {

// The caller holds the sync lock. Ends at the first failing step with its failure.
asio::awaitable<common::Result<void, SyncApiError>> engine_sync_pass(const SyncEngineContext& ctx,
                                                                     SyncPassStats& stats);

}  // namespace telv::sync
