#pragma once
// How a backend answer relayed by the local API becomes its reply, and the shaping of the credit
// balance. Pure; the relay itself (relays.h) sends the request.
#include "common/result.h"
#include "localapi/reply.h"
#include "online/online_reply.h"

#include <cstdint>

namespace telv::localapi {

// The mapping itself lives with the online features, which answer their commands by it too.
using online::RelayAnswer;
using online::RelayFailure;

// offline 503, session ended 401 "signed_out", other failures 500; a status outside 2xx keeps the
// status with the body's text "error" (else "failed"); a 2xx object body passes as it is and any
// other 2xx body becomes {"ok": true}.
using online::relay_reply;

// "local/credits": a 200 reply becomes {"balance": n}, n the body's numeric "balance" rounded
// down, at least 0, 0 when missing or not finite, clamped to int64; other replies pass.
LocalApiReply credits_reply(LocalApiReply relayed);

}  // namespace telv::localapi
