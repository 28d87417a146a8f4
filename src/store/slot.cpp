/*
 * Builds the handles that depend on an open secret store and publishes them as one read-only
 * bundle. open_slot_content completes the bundle before any reader can see it, and slot_retry_open
 * puts it into an empty Slot. A reader that copied the pointer keeps its bundle alive even after
 * the Slot's content changes.
 */
#include "store/slot.h"

#include "vault/secret_store.h"

#include <cstdio>
#include <mutex>

namespace telv::store {

std::shared_ptr<const SlotContent> Slot::get() const {
  std::shared_lock l(mu_);
  return content_;
}

void Slot::replace(std::shared_ptr<const SlotContent> content) {
  std::unique_lock l(mu_);
  // The old bundle leaves in the parameter, which outlives the lock; if this was its last owner,
  // it is destroyed after the unlock.
  content_.swap(content);
}

bool Slot::fill_if_empty(std::shared_ptr<const SlotContent> content) {
  std::unique_lock l(mu_);
  if (content_) return false;
  content_ = std::move(content);
  return true;
}

std::shared_ptr<const SlotContent> open_slot_content(platform::Keychain& keychain,
                                                     const std::filesystem::path& app_data_dir,
                                                     std::string_view service, const AccountFactory& make_account,
                                                     const ContentFactory& make_content,
                                                     const SyncControlFactory& make_sync) {
  auto secrets = vault::unlock_secret_store(keychain, app_data_dir, service);
  if (!secrets) {
    std::fprintf(stderr, "[telv-store] secret store not opened: %s\n", secrets.error().text().c_str());
    return nullptr;
  }
  auto content = std::make_shared<SlotContent>();
  content->secrets = *secrets;
  content->store_cache = std::make_shared<StoreCache>(app_data_dir, *secrets);
  // An empty factory leaves its handle null and does not fail the open.
  if (make_account) content->account = make_account(*secrets);
  if (make_content) content->content = make_content(*secrets, app_data_dir);
  if (make_sync) content->sync = make_sync();
  return content;
}

bool slot_retry_open(Slot& slot, const SlotOpener& opener) {
  if (slot.get()) return true;
  auto content = opener();
  if (!content) return false;
  // Two retries that raced both opened; the first one's handles stay, so nobody ends up holding
  // a cache that the Slot no longer offers.
  slot.fill_if_empty(std::move(content));
  // True for the loser of a race too: the Slot holds the winner's content.
  return true;
}

}  // namespace telv::store
