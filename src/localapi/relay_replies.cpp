#include "localapi/relay_replies.h"

#include "common/saturating.h"

#include <cmath>
#include <limits>

namespace telv::localapi {

LocalApiReply relay_reply(const common::Result<RelayAnswer, RelayFailure>& answer) {
  if (!answer) {
    switch (answer.error()) {
      case RelayFailure::offline: return local_api_error(503, ApiCode::offline);
      case RelayFailure::session_ended: return local_api_error(401, ApiCode::signed_out);
      case RelayFailure::other: break;
    }
    return failed_reply();
  }
  const long status = answer->status;
  const Json& body = answer->body;
  if (status < 200 || status > 299) {
    std::string code = "failed";
    if (body.is_object()) {
      auto it = body.find("error");
      if (it != body.end() && it->is_string()) code = it->get<std::string>();
    }
    // Statuses outside what a 16-bit reply can carry are not HTTP statuses; treat them as failures.
    const auto wire = (status > 0 && status <= 0xFFFF) ? static_cast<std::uint16_t>(status) : std::uint16_t{500};
    return local_api_error(wire, code);
  }
  if (body.is_object()) return value_reply(body);
  return ok_reply();
}

LocalApiReply credits_reply(LocalApiReply relayed) {
  if (relayed.status != 200) return relayed;
  double balance = 0;
  if (relayed.body.is_object()) {
    auto it = relayed.body.find("balance");
    if (it != relayed.body.end() && it->is_number()) balance = it->get<double>();
  }
  std::int64_t n = 0;
  if (std::isfinite(balance) && balance > 0) n = common::f64_floor_to_i64(balance);
  return LocalApiReply{200, Json{{"balance", n}}};
}

}  // namespace telv::localapi
