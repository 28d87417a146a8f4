#pragma once
// The shared handles that exist only while the secret store is open. Empty from start-up until
// an opening succeeds; readers copy the pointer under the read lock and work without the lock.
#include "platform/keychain.h"
#include "store/store_cache.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string_view>

namespace telv::vault {
class SecretStore;
}
namespace telv::account {
class AccountCore;
}
namespace telv::content {
class ContentStore;
}
namespace telv::sync {
struct SyncControl;
}

namespace telv::store {

struct SlotContent {
  std::shared_ptr<const vault::SecretStore> secrets;
  std::shared_ptr<StoreCache> store_cache;
  // The account core (settings, HTTP client, account state). The account layer sits above this
  // one, so the opener's caller supplies the factory that makes it.
  std::shared_ptr<account::AccountCore> account;
  // The content store over the same secret store; made by the caller's factory for the same
  // reason as the account core.
  std::shared_ptr<content::ContentStore> content;
  // The sync fields (locks, status, server clock), created idle with the rest; made by the
  // caller's factory, the sync layer sitting above this one.
  std::shared_ptr<sync::SyncControl> sync;
};

using AccountFactory =
    std::function<std::shared_ptr<account::AccountCore>(std::shared_ptr<const vault::SecretStore> secrets)>;
using SyncControlFactory = std::function<std::shared_ptr<sync::SyncControl>()>;
using ContentFactory = std::function<std::shared_ptr<content::ContentStore>(
    std::shared_ptr<const vault::SecretStore> secrets, const std::filesystem::path& app_data_dir)>;

class Slot {
 public:
  // Nothing while the secret store is closed.
  std::shared_ptr<const SlotContent> get() const;
  // Swaps the content under the write lock.
  void replace(std::shared_ptr<const SlotContent> content);
  // Swaps the content in only while the Slot is empty; false when another opening got there first.
  bool fill_if_empty(std::shared_ptr<const SlotContent> content);

 private:
  mutable std::shared_mutex mu_;
  std::shared_ptr<const SlotContent> content_;
};

// Opens the secret store and builds the handles around it (the account core through
// `make_account`, the content store through `make_content`, the sync fields through
// `make_sync`, each when given); nothing on any failure. Blocking.
std::shared_ptr<const SlotContent> open_slot_content(platform::Keychain& keychain,
                                                     const std::filesystem::path& app_data_dir,
                                                     std::string_view service,
                                                     const AccountFactory& make_account = {},
                                                     const ContentFactory& make_content = {},
                                                     const SyncControlFactory& make_sync = {});

using SlotOpener = std::function<std::shared_ptr<const SlotContent>()>;

// The unlocking half of a keychain retry: nothing to do when the Slot is already filled;
// otherwise opens and fills it. True when the Slot holds content afterwards. Blocking.
bool slot_retry_open(Slot& slot, const SlotOpener& opener);

}  // namespace telv::store
