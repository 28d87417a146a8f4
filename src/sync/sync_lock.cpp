/*
 * Decides when a sync pass runs and keeps passes from overlapping through the one sync lock.
 * Callers either give up when the lock is taken or wait for it, and the spawn functions start
 * these coroutines detached on the runtime. Since the coroutines keep only a reference to the
 * application, it must outlive them. The loop drives timed passes and watches for the connection
 * coming back.
 */
#include "sync/sync_lock.h"

#include "account/account_core.h"
#include "sync/pass_context.h"

namespace telv::sync {
namespace {

bool ready(const account::AccountStatus& s) { return s.user && s.access.kind == account::AccessKind::ready; }

}  // namespace

asio::awaitable<void> try_sync_pass(SyncApp& app) {
  auto unlocked = app.unlocked();
  if (!unlocked || !unlocked->sync) co_return;
  platform::AsyncMutex& lock = unlocked->sync->sync_lock;
  if (!lock.try_lock()) co_return;
  // The lock is already held here; the guard releases it on each way out, including an exception
  // from the pass.
  const platform::AsyncMutex::Guard held(&lock);
  (void)co_await sync_driver_pass(app, unlocked);
}

asio::awaitable<SyncPassResult> sync_pass_waiting(SyncApp& app) {
  auto unlocked = app.unlocked();
  if (!unlocked || !unlocked->sync) co_return SyncPassResult::not_ready(account::AccessState::signed_out());
  auto held = co_await unlocked->sync->sync_lock.lock();
  co_return co_await sync_driver_pass(app, unlocked);
}

asio::awaitable<void> background_sync_pass(SyncApp& app) { (void)co_await sync_pass_waiting(app); }

void spawn_background_sync_pass(SyncApp& app) { app.runtime().spawn(background_sync_pass(app)); }

void spawn_sync_pass(SyncApp& app, const account::AccountStatus& status) {
  if (ready(status)) app.runtime().spawn(try_sync_pass(app));
}

void spawn_try_sync_pass(SyncApp& app) { app.runtime().spawn(try_sync_pass(app)); }

void spawn_sync_loop(SyncApp& app) { app.runtime().spawn(sync_loop(app)); }

asio::awaitable<void> sync_loop(SyncApp& app) {
  SyncTimer& timer = app.timer();
  // Counting starts now, so the first timed pass is due one full interval after the loop starts.
  auto last = timer.now();
  for (;;) {
    co_await timer.sleep(sync_tick);
    auto unlocked = app.unlocked();
    // The state is fetched anew on each tick, and while it is closed last stays put, so an overdue
    // pass runs at the first tick after opening.
    if (!unlocked || !unlocked->account) continue;
    const account::AccountStatus snapshot = co_await account::account_status_snapshot(*unlocked->account);
    if (snapshot.user && snapshot.access.kind == account::AccessKind::offline) {
      const account::AccountStatus now = co_await account::account_check_before_sync(*unlocked->account);
      if (!account::access_state_eq(now.access, snapshot.access)) {
        app.emit("account-status", account::account_status_json(now));
      }
      // Back online, the pass runs at once instead of waiting out the interval, which then
      // restarts. While still offline, timed passes are skipped.
      if (ready(now)) {
        co_await try_sync_pass(app);
        last = timer.now();
      }
      continue;
    }
    if (timer.now() - last >= sync_interval) {
      co_await try_sync_pass(app);
      // Taken after the pass, so a long pass is still followed by a full interval.
      last = timer.now();
    }
  }
}

}  // namespace telv::sync
