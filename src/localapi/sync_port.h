#pragma once
// The sync subsystem's port over the Slot's content: picture registration needs the secret store
// (the account's picture key), the store cache and the data directory, which the router's
// environment does not hand out, so `app_call` builds this port for each call beside its
// `SlotRouterEnv`. The background pass and the store reset stay the shell's services.
#include "localapi/route_ports.h"
#include "store/slot.h"

#include <functional>
#include <memory>

namespace telv::localapi {

// The shell's pass starters, as the port hands them on.
struct SyncStarters {
  std::function<void()> try_pass;                     // skipped while a pass runs
  std::function<void()> background_pass;              // in line behind a running pass
  std::function<asio::awaitable<void>()> waiting_pass;  // in line, awaited
};

class SlotSyncPort final : public SyncPort {
 public:
  SlotSyncPort(std::shared_ptr<const store::SlotContent> content,
               std::function<asio::awaitable<void>()> forget_account_store, SyncStarters starters)
      : content_(std::move(content)),
        forget_account_store_(std::move(forget_account_store)),
        starters_(std::move(starters)) {}

  // Stores the picture as `file_name` in the store `owner` ("quiz" or "deck") of the call's user.
  asio::awaitable<std::optional<std::string>> register_picture_file(RouteCall& call, common::Bytes bytes,
                                                                    std::string file_name, std::string owner) override;
  void screens_spawn_sync(RouteCall& call) override;
  void background_sync_pass(RouteCall& call) override;
  asio::awaitable<void> sync_pass_waiting(RouteCall& call) override;
  asio::awaitable<void> forget_account_store(RouteCall& call) override;

 private:
  std::shared_ptr<const store::SlotContent> content_;
  std::function<asio::awaitable<void>()> forget_account_store_;
  SyncStarters starters_;
};

}  // namespace telv::localapi
