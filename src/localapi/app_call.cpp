#include "localapi/app_call.h"

namespace telv::localapi {

asio::awaitable<common::Result<std::string, std::string>> app_call(const store::Slot& slot, std::string path,
                                                                   Json body, const AppCallDeps& deps) {
  // One shared reference for the whole call: a keychain retry that replaces the content meanwhile
  // does not change what this call works with.
  std::shared_ptr<const store::SlotContent> content = slot.get();
  if (!content) co_return local_api_reply_json(local_api_error(503, ApiCode::keychain_unavailable));
  std::unique_ptr<RouterEnv> env = deps.make_env(content);
  auto routed = route_local_api(std::move(path), std::move(body), *env, deps.ports, deps.runtime);
  LocalApiReply reply = co_await std::move(routed);
  env.reset();
  content.reset();
  co_return local_api_reply_json(reply);
}

}  // namespace telv::localapi
