#pragma once
// A keychain held in memory, for tests that exercise the secret store without a desktop
// session. Each operation can be switched to fail, to stand for a facility that cannot be
// reached or refuses a write.
#include "platform/keychain.h"

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace telv::platform {

class MemoryKeychain final : public Keychain {
 public:
  common::Result<std::optional<std::string>, KeychainError> read(std::string_view service,
                                                                 std::string_view account) override;
  common::Result<void, KeychainError> write(std::string_view service, std::string_view account,
                                            std::string_view data) override;
  common::Result<void, KeychainError> remove(std::string_view service, std::string_view account) override;

  // While set, the operation fails with a facility error and changes nothing.
  void set_fail_read(bool fail) { fail_read_ = fail; }
  void set_fail_write(bool fail) { fail_write_ = fail; }
  void set_fail_remove(bool fail) { fail_remove_ = fail; }

  // Direct access for test set-up and checks, bypassing the failure switches.
  std::optional<std::string> peek(std::string_view service, std::string_view account) const;
  void put(std::string_view service, std::string_view account, std::string_view data);
  std::size_t size() const;

 private:
  using Key = std::pair<std::string, std::string>;
  mutable std::mutex mu_;
  std::map<Key, std::string> items_;
  std::atomic<bool> fail_read_{false};
  std::atomic<bool> fail_write_{false};
  std::atomic<bool> fail_remove_{false};
};

}  // namespace telv::platform
