#pragma once
// What the interface may do (`AccessState`) and the status it sees (`AccountStatus`: the user
// and the access state), with their JSON forms. The interface chooses its screens from this
// alone; the ready state is written "ready", the word the interface's shell accepts.
#include "account/account_records.h"

#include <optional>
#include <string>

namespace telv::account {

enum class AccessKind { signed_out, signing_in, ready, update_required, paused, offline, error };

struct AccessState {
  AccessKind kind = AccessKind::signed_out;
  std::optional<std::string> reason;  // signed_out
  std::string text;                   // update_required: min_version; error: code

  static AccessState signed_out(std::optional<std::string> reason = std::nullopt) {
    return {AccessKind::signed_out, std::move(reason), {}};
  }
  static AccessState signing_in() { return {AccessKind::signing_in, std::nullopt, {}}; }
  static AccessState ready() { return {AccessKind::ready, std::nullopt, {}}; }
  static AccessState update_required(std::string min_version) {
    return {AccessKind::update_required, std::nullopt, std::move(min_version)};
  }
  static AccessState paused() { return {AccessKind::paused, std::nullopt, {}}; }
  static AccessState offline() { return {AccessKind::offline, std::nullopt, {}}; }
  static AccessState error(std::string code) { return {AccessKind::error, std::nullopt, std::move(code)}; }
};

// Same variant and, for the variants with a payload, the same payload (an absent reason differs
// from any present one).
bool access_state_eq(const AccessState& a, const AccessState& b);

// The word under "state".
std::string_view access_state_word(AccessKind kind);
// {"state": word} plus the variant's payload key.
Json access_state_json(const AccessState& a);

struct AccountStatus {
  std::optional<User> user;
  AccessState access;
};

// {"user": User or null, "access": {...}}.
Json account_status_json(const AccountStatus& s);

// A null user with {"state": "error", "code": "keychain_unavailable"}: every account command's
// answer while the secret store is closed.
AccountStatus account_keychain_unavailable_status();

}  // namespace telv::account
