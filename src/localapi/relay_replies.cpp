/*
 * Reduces a successful balance reply to one whole number, dropping the body's other members.
 */
#include "localapi/relay_replies.h"

#include "common/saturating.h"

#include <cmath>
#include <limits>

namespace telv::localapi {

LocalApiReply credits_reply(LocalApiReply relayed) {
  if (relayed.status != 200) return relayed;
  double balance = 0;
  if (relayed.body.is_object()) {
    auto it = relayed.body.find("balance");
    if (it != relayed.body.end() && it->is_number()) balance = it->get<double>();
  }
  std::int64_t n = 0;
  // NaN and infinity are kept from the conversion; 12.9 gives 12, and -3 stays 0.
  if (std::isfinite(balance) && balance > 0) n = common::f64_floor_to_i64(balance);
  return LocalApiReply{200, Json{{"balance", n}}};
}

}  // namespace telv::localapi
