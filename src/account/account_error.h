#pragma once
// The one error of the account subsystem, with its display texts in one table. A display text
// can become an access-state error code, so none of them ever carries a token, code, verifier
// or key, nor the bytes of a reply that might hold one.
#include <cstdint>
#include <string>
#include <string_view>

namespace telv::account {

enum class AccountErrorKind { offline, session_ended, sign_in_failed, attempt_mismatch, http, config, keys, json };

struct AccountError {
  AccountErrorKind kind = AccountErrorKind::offline;
  std::string detail;        // sign_in_failed, config, keys, json: the text after the prefix
  std::uint16_t status = 0;  // http

  static AccountError offline() { return {AccountErrorKind::offline, {}, 0}; }
  static AccountError session_ended() { return {AccountErrorKind::session_ended, {}, 0}; }
  static AccountError sign_in_failed(std::string what) { return {AccountErrorKind::sign_in_failed, std::move(what), 0}; }
  static AccountError attempt_mismatch() { return {AccountErrorKind::attempt_mismatch, {}, 0}; }
  static AccountError http(std::uint16_t status) { return {AccountErrorKind::http, {}, status}; }
  static AccountError config(std::string what) { return {AccountErrorKind::config, std::move(what), 0}; }
  static AccountError keys(std::string secret_error_text) { return {AccountErrorKind::keys, std::move(secret_error_text), 0}; }
  static AccountError json(std::string reader_error) { return {AccountErrorKind::json, std::move(reader_error), 0}; }

  // "offline", "the session ended", "sign-in failed: ...", "http 502", ...
  std::string text() const;
};

// The failure code that the exam content subsystem passes on: "offline", "session_ended" or
// "error".
std::string_view account_error_code(const AccountError& e);

}  // namespace telv::account
