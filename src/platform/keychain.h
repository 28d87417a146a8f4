#pragma once
// The one place the program keeps a secret outside its own files: a generic password per
// (service, account). "No such item" is a value, kept apart from a facility that cannot be
// reached, locked or absent, which is an error: callers must never mistake an unreachable
// keychain for a first run.
#include "common/result.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace telv::platform {

// The facility's own error text ("the Secret Service is not running", ...).
struct KeychainError {
  std::string text;
};

class Keychain {
 public:
  virtual ~Keychain() = default;
  // The item's data, nothing when no such item exists, or the facility's error.
  virtual common::Result<std::optional<std::string>, KeychainError> read(std::string_view service,
                                                                         std::string_view account) = 0;
  // Creates or replaces the item's data.
  virtual common::Result<void, KeychainError> write(std::string_view service, std::string_view account,
                                                    std::string_view data) = 0;
  // Removes the item; a missing item counts as removed.
  virtual common::Result<void, KeychainError> remove(std::string_view service, std::string_view account) = 0;
};

// How long one keychain call may take before the keychain counts as unavailable. Generous, so
// that a person can answer an unlock prompt; bounded, because a prompt may never be answered
// (a desktop without anyone at it, a keyring daemon that asks where nobody can see).
inline constexpr std::chrono::milliseconds keychain_deadline{30'000};

// The desktop's Secret Service over libsecret. Every call returns within `deadline`: a call
// that takes longer is cancelled and answers the facility's error.
std::unique_ptr<Keychain> make_libsecret_keychain(std::chrono::milliseconds deadline = keychain_deadline);

}  // namespace telv::platform
