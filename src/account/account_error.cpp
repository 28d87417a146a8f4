/*
 * Gives an account error two texts: a display text that may include the detail or HTTP status, and
 * a coarse code for callers that only tell offline and an ended session from the rest.
 */
#include "account/account_error.h"

#include <fmt/format.h>

namespace telv::account {

std::string AccountError::text() const {
  switch (kind) {
    case AccountErrorKind::offline: return "offline";
    case AccountErrorKind::session_ended: return "the session ended";
    case AccountErrorKind::sign_in_failed: return "sign-in failed: " + detail;
    case AccountErrorKind::attempt_mismatch: return "the sign-in link didn't come from this attempt";
    case AccountErrorKind::http: return fmt::format("http {}", status);
    case AccountErrorKind::config: return "config: " + detail;
    case AccountErrorKind::keys: return "keys: " + detail;
    case AccountErrorKind::json: return "json: " + detail;
  }
  // Reached only by a value outside the enum, as the switch names each kind.
  return "offline";
}

std::string_view account_error_code(const AccountError& e) {
  switch (e.kind) {
    case AccountErrorKind::offline: return "offline";
    case AccountErrorKind::session_ended: return "session_ended";
    // Detail and status are dropped here: "http 502" and a config error both become "error".
    default: return "error";
  }
}

}  // namespace telv::account
