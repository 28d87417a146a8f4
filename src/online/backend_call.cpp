#include "online/backend_call.h"

#include "account/backend_client.h"

namespace telv::online {
namespace {

// A coroutine of its own, not the lambda: a lambda coroutine reads its captures from the closure,
// which the caller's std::function may drop before the request ends.
asio::awaitable<common::Result<RelayAnswer, RelayFailure>> call_backend(account::AccountCore& core, std::string path,
                                                                        std::optional<Json> body) {
  auto calling = account::account_api_call(core, path, body);
  auto reply = co_await std::move(calling);
  if (!reply) co_return common::fail(relay_failure(reply.error()));
  co_return RelayAnswer{reply->status, std::move(reply->body)};
}

}  // namespace

BackendCall account_backend_call(account::AccountCore& core) {
  return [&core](std::string path, std::optional<Json> body) {
    return call_backend(core, std::move(path), std::move(body));
  };
}

}  // namespace telv::online
