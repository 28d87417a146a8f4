/*
 * Runs one sync pass in a fixed order: pull, refetch, push and possibly a second pull, each step
 * only if the one before succeeded. The sync lock is held from before the account is looked up
 * until the coroutine ends, and a missing user or database ends the pass without a message. The
 * steps share one context, and the push asks for the extra pull through the stats object.
 */
#include "sync/standin_pass.h"

#include "account/account_core.h"
#include "store/store_cache.h"
#include "sync/pass_context.h"
#include "sync/pull.h"
#include "sync/push_select.h"
#include "sync/engine_store.h"

#include <cstdio>

namespace telv::sync {
namespace {

struct LockRelease {
  platform::AsyncMutex& mutex;
  ~LockRelease() { mutex.unlock(); }
};

}  // namespace

asio::awaitable<void> sync_standin_pass(platform::Runtime& runtime, std::shared_ptr<const store::SlotContent> content) {
  if (!content || !content->sync || !content->account || !content->store_cache) co_return;
  SyncControl& control = *content->sync;
  if (!control.sync_lock.try_lock()) co_return;
  // Made only after try_lock succeeded, so each later co_return unlocks, and a pass that found the
  // lock taken never does.
  const LockRelease release{control.sync_lock};

  auto snapshot = account::account_status_snapshot(*content->account);
  const account::AccountStatus status = co_await std::move(snapshot);
  if (!status.user) co_return;
  auto acquiring = store::acquire_account_store(*content->store_cache, runtime, status.user->id);
  std::shared_ptr<store::AccountDb> db = co_await std::move(acquiring);
  if (!db) co_return;

  std::optional<PictureReader> pictures;
  if (auto store = account_picture_store(*content, status.user->id)) pictures.emplace(std::move(*store));
  const SyncEngineContext ctx{engine_http_client(*content->account), db, content->account,
                              app_version_code(content->account->settings.app_version), std::move(pictures),
                              SyncPushMode::on, control.server_clock};
  SyncPassStats stats;
  auto done = co_await pull_all(ctx, stats);
  if (done) done = co_await refetch_missing_rows(ctx);
  if (done) {
    auto reading_epoch = sync_state_get(content->account->runtime, db, std::string(key_epoch));
    auto epoch = co_await std::move(reading_epoch);
    // A failed read of the epoch fails the pass, while an epoch of 0 skips the push and still
    // counts as success.
    if (!epoch) {
      done = common::fail(std::move(epoch.error()));
    } else if (*epoch != 0) {
      stats.would_push = 0;
      // Cleared so that only the push below can ask for the second pull.
      stats.pull_again = false;
      done = co_await push_changes(ctx, *epoch, stats, SyncPushMode::on);
      // The backend held back merged rows the push touched: they come with one more pull.
      if (done && stats.pull_again) done = co_await pull_all(ctx, stats);
    }
  }
  if (!done) std::fprintf(stderr, "[telv-sync] pass failed: %s\n", done.error().text().c_str());
}

}  // namespace telv::sync
