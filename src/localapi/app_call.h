#pragma once
// `app_call`: the one command through which the interface reads every screen and makes every
// change. It answers 503 "keychain_unavailable" itself while the secret store is closed; every
// other reply comes from the router. The result is the reply text {"status":N,"body":...}.
#include "common/result.h"
#include "localapi/router.h"
#include "store/slot.h"

#include <functional>
#include <memory>
#include <string>

namespace telv::localapi {

// Builds the routing environment over the Slot's content for one call; the environment keeps the
// content alive until the call has answered.
using RouterEnvFactory = std::function<std::unique_ptr<RouterEnv>(std::shared_ptr<const store::SlotContent>)>;

struct AppCallDeps {
  platform::Runtime& runtime;
  RoutePorts ports;
  RouterEnvFactory make_env;
};

// The reply text, or the JSON writer's message when the reply cannot be written.
asio::awaitable<common::Result<std::string, std::string>> app_call(const store::Slot& slot, std::string path,
                                                                   Json body, const AppCallDeps& deps);

}  // namespace telv::localapi
