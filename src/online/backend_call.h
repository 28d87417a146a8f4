#pragma once
// The authenticated backend request as the online features' routes receive it: a callable, so
// that the local API hands in its own (with the router's environment) and tests the account
// core's directly.
#include "account/account_core.h"
#include "online/online_reply.h"

#include <asio/awaitable.hpp>

#include <functional>
#include <optional>
#include <string>

namespace telv::online {

// A POST with `body` when given, else a GET; the answer or why there was none.
using BackendCall =
    std::function<asio::awaitable<common::Result<RelayAnswer, RelayFailure>>(std::string path, std::optional<Json> body)>;

// One request through `core`'s session (bearer, version and device headers). `core` must outlive
// every call.
BackendCall account_backend_call(account::AccountCore& core);

}  // namespace telv::online
