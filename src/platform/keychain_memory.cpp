/*
 * Items live in one mutex-guarded map keyed by the (service, account) pair, which the keychain
 * operations reach only after their failure switch and the direct accessors reach at once, so a
 * test can plant or inspect items while an operation is set to fail.
 */
#include "platform/keychain_memory.h"

namespace telv::platform {

common::Result<std::optional<std::string>, KeychainError> MemoryKeychain::read(std::string_view service,
                                                                               std::string_view account) {
  if (fail_read_) return common::fail(KeychainError{"memory keychain: read refused"});
  // Not locked here: peek takes the non-recursive mutex itself.
  return peek(service, account);
}

common::Result<void, KeychainError> MemoryKeychain::write(std::string_view service, std::string_view account,
                                                          std::string_view data) {
  if (fail_write_) return common::fail(KeychainError{"memory keychain: write refused"});
  put(service, account, data);
  return {};
}

common::Result<void, KeychainError> MemoryKeychain::remove(std::string_view service, std::string_view account) {
  if (fail_remove_) return common::fail(KeychainError{"memory keychain: remove refused"});
  std::lock_guard lock(mu_);
  // Erasing an absent key does nothing, so a missing item still counts as removed.
  items_.erase(Key{std::string(service), std::string(account)});
  return {};
}

std::optional<std::string> MemoryKeychain::peek(std::string_view service, std::string_view account) const {
  std::lock_guard lock(mu_);
  const auto it = items_.find(Key{std::string(service), std::string(account)});
  if (it == items_.end()) return std::nullopt;
  // Copied while the lock is held, so a later put or remove cannot disturb the caller's value.
  return it->second;
}

void MemoryKeychain::put(std::string_view service, std::string_view account, std::string_view data) {
  std::lock_guard lock(mu_);
  // Creates or replaces; empty data still makes an item, distinct from none.
  items_[Key{std::string(service), std::string(account)}] = std::string(data);
}

std::size_t MemoryKeychain::size() const {
  std::lock_guard lock(mu_);
  return items_.size();
}

}  // namespace telv::platform
