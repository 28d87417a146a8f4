/*
 * Keeps at most one account database open and hands the same handle to each request for that
 * account. A request for another account drops the old entry, opens on the blocking pool, runs the
 * hook, hands over the idle work and only then stores the new entry. Hook and idle work are
 * process-wide and read without a lock.
 */
#include "store/store_cache.h"

#include "common/uuid.h"
#include "store/account_db_open.h"
#include "vault/secret_store.h"

namespace telv::store {
namespace {

AccountOpenedHook& opened_hook() {
  static AccountOpenedHook hook;
  return hook;
}

IdleWork& idle_work() {
  static IdleWork work;
  return work;
}

}  // namespace

void set_account_opened_hook(AccountOpenedHook hook) { opened_hook() = std::move(hook); }

void set_account_idle_work(IdleWork work) { idle_work() = std::move(work); }

asio::awaitable<void> StoreCache::clear() {
  auto guard = co_await mutex.lock();
  entry.reset();
}

asio::awaitable<std::shared_ptr<AccountDb>> acquire_account_store(StoreCache& cache, platform::Runtime& runtime,
                                                                  std::string account_id) {
  if (!common::is_uuid_text(account_id)) co_return nullptr;
  auto guard = co_await cache.mutex.lock();
  if (cache.entry && cache.entry->account_id == account_id) co_return cache.entry->db;

  // Dropped before the open, so a failed open cannot leave the previous account's database cached;
  // callers still holding that handle keep it alive.
  cache.entry.reset();
  std::shared_ptr<AccountDb> db;
  try {
    // Named rather than built inside the co_await: GCC 12 destroys some temporaries of a co_await
    // expression twice.
    auto open = [&cache, id = account_id] { return open_account_db(cache.app_data_dir, *cache.secrets, id); };
    auto opening = runtime.spawn_blocking(std::move(open));
    auto opened = co_await std::move(opening);
    if (opened) db = std::make_shared<AccountDb>(std::move(*opened));
    if (db && opened_hook()) {
      auto hooked = runtime.spawn_blocking([db] { opened_hook()(db); });
      co_await std::move(hooked);
    }
    if (db && idle_work()) (void)db->set_reader_idle_work(idle_work());
  } catch (...) {
    // A failed blocking task is a failed open: the cache stays empty.
  }
  // The id can be moved here because the opening task took its own copy.
  if (db) cache.entry = StoreCacheEntry{std::move(account_id), db};
  co_return db;
}

}  // namespace telv::store
