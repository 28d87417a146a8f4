#pragma once
// How the outcome of one backend call of the online features becomes a reply in the local API's
// {"status", "body"} form. The local API's relays and the tutor's commands share this one rule.
#include "account/account_error.h"
#include "common/result.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string_view>

namespace telv::online {

using Json = nlohmann::ordered_json;

// Why the backend call gave no answer: no transport, the session could not be used, or anything
// else.
enum class RelayFailure : std::uint8_t { offline, session_ended, other };

struct RelayAnswer {
  long status = 0;
  Json body;  // null when the body was empty or not JSON
};

struct OnlineReply {
  std::uint16_t status = 200;
  Json body;
};

RelayFailure relay_failure(const account::AccountError& e);

// offline 503, session ended 401 "signed_out", other failures 500 "failed"; a status outside 2xx
// keeps the status with the body's text "error" (else "failed"); a 2xx object body passes as it
// is and any other 2xx body becomes {"ok": true}.
OnlineReply relay_reply(const common::Result<RelayAnswer, RelayFailure>& answer);

// A header value the online features keep: every byte TAB or 32 to 126.
bool is_visible_ascii(std::string_view value);

// {"error": code} under `status`.
OnlineReply error_reply(std::uint16_t status, std::string_view code);

}  // namespace telv::online
