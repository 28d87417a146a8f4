#pragma once
// The exam content subsystem's port over the Slot's content: the handout route needs the account
// core and the store cache, which the router's environment does not hand out, so `app_call` builds
// this port beside its `SlotRouterEnv` for each call.
#include "localapi/route_ports.h"
#include "store/slot.h"

#include <memory>

namespace telv::localapi {

class SlotContentPort final : public ContentPort {
 public:
  explicit SlotContentPort(std::shared_ptr<const store::SlotContent> content) : content_(std::move(content)) {}

  asio::awaitable<common::Result<void, std::string>> handout_route(RouteCall& call, std::string handout_id) override;
  asio::awaitable<JobAnswer<Json>> handout_audio_index_route(RouteCall& call) override;

 private:
  std::shared_ptr<const store::SlotContent> content_;
};

}  // namespace telv::localapi
