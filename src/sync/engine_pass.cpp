/*
 * Runs the engine's steps in a fixed order and stops at the first error. The steps share progress
 * through sync-state values in the database, and pass counts and the request for another pull
 * through `stats`. The epoch is read twice: before the pull to recognise a first sync, and after
 * it to decide whether pushing is possible.
 */
#include "sync/engine_pass.h"

#include "sync/engine_store.h"
#include "sync/future_repair.h"
#include "sync/pull.h"
#include "sync/push_select.h"
#include "syncformat/sync_kind.h"

#include <string>
#include <vector>

namespace telv::sync {
namespace {

using Done = common::Result<void, SyncApiError>;

asio::awaitable<Done> set_state(const SyncEngineContext& ctx, std::string_view key, std::int64_t value) {
  auto job = [key = std::string(key), value](store::Connection& c) { return sync_state_set_job(c, key, value); };
  co_return co_await engine_db_call(ctx.account->runtime, ctx.db, std::move(job));
}

// History of the kinds that joined sync after the version this device recorded; the version is
// recorded only once the catch-up completed, so an interrupted one resumes from its cursor.
asio::awaitable<Done> catch_up_kinds(const SyncEngineContext& ctx, SyncPassStats& stats, bool first_sync) {
  auto stored = co_await sync_state_get(ctx.account->runtime, ctx.db, std::string(key_kinds_version));
  if (!stored) co_return common::fail(std::move(stored.error()));
  // A device at or beyond the current version has nothing to catch up on and writes nothing.
  if (*stored >= static_cast<std::int64_t>(syncformat::current_kinds_version)) co_return Done{};
  std::vector<std::string> kinds;
  // A stored version of 0 leaves the list empty, so the version is recorded without a catch-up
  // pull. With 3 stored, the kinds added since 3 are fetched.
  if (*stored > 0) {
    for (const auto k : syncformat::kinds_added_since(static_cast<std::uint32_t>(*stored))) kinds.emplace_back(k);
  }
  if (!first_sync && !kinds.empty()) {
    auto caught = co_await pull_kinds_catch_up(ctx, stats, std::move(kinds));
    if (!caught) co_return caught;
  }
  // The version is written before the cursor is cleared. In the other order, a stop between the
  // two writes would make the next pass repeat the catch-up from the start.
  auto version = co_await set_state(ctx, key_kinds_version, syncformat::current_kinds_version);
  if (!version) co_return version;
  co_return co_await set_state(ctx, key_catch_up_seq, 0);
}

}  // namespace

asio::awaitable<common::Result<void, SyncApiError>> engine_sync_pass(const SyncEngineContext& ctx,
                                                                     SyncPassStats& stats) {
  platform::Runtime& runtime = ctx.account->runtime;
  auto epoch_before = co_await sync_state_get(runtime, ctx.db, std::string(key_epoch));
  if (!epoch_before) co_return common::fail(std::move(epoch_before.error()));
  // Must be taken before pull_all, after which the stored epoch may no longer be 0.
  const bool first_sync = *epoch_before == 0;

  if (auto pulled = co_await pull_all(ctx, stats); !pulled) co_return pulled;
  if (auto caught = co_await catch_up_kinds(ctx, stats, first_sync); !caught) co_return caught;
  if (auto refetched = co_await refetch_missing_rows(ctx); !refetched) co_return refetched;

  if (ctx.push_mode == SyncPushMode::off) co_return Done{};
  // The driver hands the same stats to each attempt, so what an earlier attempt left here must be
  // cleared before the push.
  stats.would_push = 0;
  stats.pull_again = false;

  auto epoch = co_await sync_state_get(runtime, ctx.db, std::string(key_epoch));
  if (!epoch) co_return common::fail(std::move(epoch.error()));
  // With the epoch still 0 after the pull, nothing is repaired or pushed.
  if (*epoch != 0) {
    // The repair compares against the server's time, so it needs a known clock, and a dry run
    // skips it.
    if (ctx.server_clock.known && ctx.push_mode != SyncPushMode::dry_run) {
      const std::int64_t now = server_now_ms(ctx.server_clock);
      auto repair = [now](store::Connection& c) { return repair_future_times_job(c, now); };
      auto repaired = co_await engine_db_call(runtime, ctx.db, std::move(repair));
      if (!repaired) co_return common::fail(std::move(repaired.error()));
    }
    if (auto pushed = co_await push_changes(ctx, *epoch, stats, ctx.push_mode); !pushed) co_return pushed;
  }
  // The flag was cleared above, so it can only come from this pass's push. The result of this
  // second pull becomes the result of the pass.
  if (stats.pull_again) co_return co_await pull_all(ctx, stats);
  co_return Done{};
}

}  // namespace telv::sync
