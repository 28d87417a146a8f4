/*
 * Turns the result of a backend call into one local reply in two steps. relay_failure reduces an
 * account error to one of three causes, and relay_reply maps that cause, or the answer's status
 * and body, to a status and a JSON body. Refusals share the one shape that error_reply builds.
 */
#include "online/online_reply.h"

#include <algorithm>

namespace telv::online {

RelayFailure relay_failure(const account::AccountError& e) {
  switch (e.kind) {
    case account::AccountErrorKind::offline: return RelayFailure::offline;
    case account::AccountErrorKind::session_ended: return RelayFailure::session_ended;
    default: return RelayFailure::other;
  }
}

// An empty value passes, because all_of holds when there is no byte to test.
bool is_visible_ascii(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u == '\t' || (u >= 32 && u <= 126);
  });
}

OnlineReply error_reply(std::uint16_t status, std::string_view code) {
  return OnlineReply{status, Json{{"error", std::string(code)}}};
}

OnlineReply relay_reply(const common::Result<RelayAnswer, RelayFailure>& answer) {
  if (!answer) {
    switch (answer.error()) {
      case RelayFailure::offline: return error_reply(503, "offline");
      case RelayFailure::session_ended: return error_reply(401, "signed_out");
      case RelayFailure::other: break;
    }
    return error_reply(500, "failed");
  }
  const long status = answer->status;
  const Json& body = answer->body;
  if (status < 200 || status > 299) {
    // The code stays "failed" unless the body is an object whose "error" is text, so a 404 with
    // {"error": 7} becomes 404 "failed".
    std::string code = "failed";
    if (body.is_object()) {
      auto it = body.find("error");
      if (it != body.end() && it->is_string()) code = it->get<std::string>();
    }
    // Statuses outside what a 16-bit reply can carry are not HTTP statuses; treat them as failures.
    const auto wire = (status > 0 && status <= 0xFFFF) ? static_cast<std::uint16_t>(status) : std::uint16_t{500};
    return error_reply(wire, code);
  }
  // The 2xx status itself is not kept: a 201 with an object body goes out as 200 with that body,
  // and a 204 with a null body as 200 {"ok": true}.
  if (body.is_object()) return OnlineReply{200, body};
  return OnlineReply{200, Json{{"ok", true}}};
}

}  // namespace telv::online
