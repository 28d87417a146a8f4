/*
 * Compares account states and turns them into the JSON the interface reads. account_status_json
 * builds on access_state_json, which takes its word from access_state_word, so a new kind needs a
 * case in the word switch and, if it carries a payload, in the other two switches.
 */
#include "account/account_status.h"

namespace telv::account {

bool access_state_eq(const AccessState& a, const AccessState& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    // Only the payload that belongs to the kind counts; a leftover text in a signed_out state
    // makes no difference.
    case AccessKind::signed_out: return a.reason == b.reason;
    case AccessKind::update_required:
    case AccessKind::error: return a.text == b.text;
    default: return true;
  }
}

std::string_view access_state_word(AccessKind kind) {
  switch (kind) {
    case AccessKind::signed_out: return "signed_out";
    case AccessKind::signing_in: return "signing_in";
    case AccessKind::ready: return "ready";
    case AccessKind::update_required: return "update_required";
    case AccessKind::paused: return "paused";
    case AccessKind::offline: return "offline";
    case AccessKind::error: return "error";
  }
  return "error";
}

Json access_state_json(const AccessState& a) {
  Json j = Json::object();
  j["state"] = access_state_word(a.kind);
  switch (a.kind) {
    // An absent reason is written as null, so the key is present for each signed_out state.
    case AccessKind::signed_out: j["reason"] = a.reason ? Json(*a.reason) : Json(nullptr); break;
    case AccessKind::update_required: j["min_version"] = a.text; break;
    case AccessKind::error: j["code"] = a.text; break;
    default: break;
  }
  return j;
}

Json account_status_json(const AccountStatus& s) {
  Json j = Json::object();
  j["user"] = s.user ? user_json(*s.user) : Json(nullptr);
  j["access"] = access_state_json(s.access);
  return j;
}

AccountStatus account_keychain_unavailable_status() {
  return {std::nullopt, AccessState::error("keychain_unavailable")};
}

}  // namespace telv::account
