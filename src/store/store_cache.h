#pragma once
// The one open account database of the signed-in account, kept so that every request reuses the
// same worker. It opens on the first request after start-up, after a change of account, or after
// it was emptied at sign-out; it never closes a database on its own.
#include "platform/async_mutex.h"
#include "platform/runtime.h"
#include "store/account_db.h"

#include <asio/awaitable.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace telv::vault {
class SecretStore;
}

namespace telv::store {

struct StoreCacheEntry {
  std::string account_id;
  std::shared_ptr<AccountDb> db;
};

struct StoreCache {
  StoreCache(std::filesystem::path dir, std::shared_ptr<const vault::SecretStore> store)
      : app_data_dir(std::move(dir)), secrets(std::move(store)) {}

  // Drops the cached handle under the cache's lock. The worker finishes the jobs already sent
  // and closes once no caller holds the handle any more.
  asio::awaitable<void> clear();

  const std::filesystem::path app_data_dir;
  const std::shared_ptr<const vault::SecretStore> secrets;
  // Held across a whole open, so concurrent requests for one account share the first open.
  platform::AsyncMutex mutex;
  std::optional<StoreCacheEntry> entry;  // guarded by `mutex`
};

// The account's open database, opening it on the blocking pool when the cache holds another
// account or nothing. Null for an id that is not a UUID (nothing is touched) and for a failed
// open, which leaves the cache empty so that the next request tries again.
asio::awaitable<std::shared_ptr<AccountDb>> acquire_account_store(StoreCache& cache, platform::Runtime& runtime,
                                                                  std::string account_id);

// Runs on the blocking pool each time an account database opens, before any request gets it
// (requests wait on the cache's lock meanwhile): test builds put a prepared history into the
// account this way. Set once at start-up, before the first open; none by default.
using AccountOpenedHook = std::function<void(const std::shared_ptr<AccountDb>&)>;
void set_account_opened_hook(AccountOpenedHook hook);

// What the reading connections of every account database do while idle once it has opened (and the
// hook above has run): handed to each database the cache opens. Set once at start-up, before the
// first open; none by default.
void set_account_idle_work(IdleWork work);

}  // namespace telv::store
