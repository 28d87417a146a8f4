#pragma once
// What every sync pass shares with the tasks that start it, and what the driver lends the engine
// for one pass: the sync fields of the unlocked state, the push mode, the pass counters, the
// engine context, the estimated server clock, the version code and the account's picture store.
#include "account/account_core.h"
#include "common/bytes.h"
#include "common/clock.h"
#include "platform/async_mutex.h"
#include "store/account_db.h"
#include "store/slot.h"
#include "sync/engine_client.h"
#include "sync/sync_status.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace telv::sync {

// The backend's clock minus this device's, learnt from pull replies. Written only by the main
// pull and read by the steps of a pass: the sync lock protects it.
struct ServerClock {
  std::int64_t offset_ms = 0;
  bool known = false;
};

// Unix milliseconds as the backend would read them now (the local clock until a pull told).
std::int64_t server_now_ms(const ServerClock& clock, const common::Clock& local = common::system_clock());

// The sync fields of the unlocked state, created idle with it and shared by every task that syncs.
struct SyncControl {
  platform::AsyncMutex sync_lock;        // held for the whole of a pass
  platform::AsyncMutex first_sync_lock;  // held for the whole of a first sync; taken before sync_lock
  std::mutex status_mu;                  // innermost, never held across a wait
  SyncStatus status;                     // guarded by status_mu
  std::atomic<bool> dry_run_used{false};
  // Written by a pass under the sync lock and read by a first sync under its own lock.
  std::atomic<std::uint64_t> picture_total{0};
  // Set by the cancel command without any lock, read by a running first sync.
  std::atomic<bool> first_sync_cancelled{false};
  ServerClock server_clock;              // under sync_lock
};

// What the slot opening calls to make the sync fields of each unlocked state.
store::SyncControlFactory make_sync_control_factory();

enum class SyncPushMode : std::uint8_t { off = 0, dry_run = 1, on = 2 };

struct SyncPassStats {
  std::uint64_t pulled = 0;
  std::uint64_t unreadable = 0;  // pulled rows left out because they did not read
  std::uint64_t pushed = 0;
  std::uint64_t would_push = 0;
  bool pull_again = false;
  bool blob_quota_hit = false;
};

// 1.4.2 -> 1004002: the first three pieces split at ".", "-" and "+", each unparsable piece 0.
std::uint64_t app_version_code(std::string_view version);

// An account's picture directory and the key its files are sealed with.
struct AccountPictureStore {
  std::filesystem::path dir;
  common::Key32 key;  // wipes itself with every copy
};

// Nothing for a user id that is not a UUID or when the account's database key cannot be had.
std::optional<AccountPictureStore> account_picture_store(const store::SlotContent& unlocked, std::string_view user_id);

// Reads a picture's plain bytes by store name and file name; nothing for a name outside the four
// stores or not a file name of that store, and for a file that is missing or does not open.
class PictureReader {
 public:
  explicit PictureReader(AccountPictureStore store) : store_(std::move(store)) {}
  std::optional<common::Bytes> operator()(std::string_view store_name, std::string_view file_name) const;
  const std::filesystem::path& dir() const { return store_.dir; }

 private:
  AccountPictureStore store_;
};

// Lent read-only to every engine attempt of one pass.
struct SyncEngineContext {
  EngineHttpClient http;
  std::shared_ptr<store::AccountDb> db;
  std::shared_ptr<account::AccountCore> account;
  std::uint64_t version_code = 0;
  std::optional<PictureReader> pictures;
  SyncPushMode push_mode = SyncPushMode::on;
  ServerClock& server_clock;
};

}  // namespace telv::sync
