#include "sync/standin_pass.h"

#include "account/account_core.h"
#include "store/store_cache.h"
#include "sync/pass_context.h"
#include "sync/pull.h"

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
  const LockRelease release{control.sync_lock};

  auto snapshot = account::account_status_snapshot(*content->account);
  const account::AccountStatus status = co_await std::move(snapshot);
  if (!status.user) co_return;
  auto acquiring = store::acquire_account_store(*content->store_cache, runtime, status.user->id);
  std::shared_ptr<store::AccountDb> db = co_await std::move(acquiring);
  if (!db) co_return;

  const SyncEngineContext ctx{engine_http_client(*content->account), db, content->account,
                              app_version_code(content->account->settings.app_version), std::nullopt,
                              SyncPushMode::off, control.server_clock};
  SyncPassStats stats;
  auto pulled = co_await pull_all(ctx, stats);
  if (pulled) pulled = co_await refetch_missing_rows(ctx);
  if (!pulled) std::fprintf(stderr, "[telv-sync] pass failed: %s\n", pulled.error().text().c_str());
}

}  // namespace telv::sync
