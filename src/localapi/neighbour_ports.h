#pragma once
// Sync and narration ports made of the same services the shell hands to the account commands:
// the local API's account deletion ends the session the way sign-out does, so both must reach
// the same narration stop, listening-time flush and store reset.
#include "localapi/route_ports.h"

#include <functional>

namespace telv::localapi {

struct Neighbours {
  std::function<asio::awaitable<void>()> stop_narration;
  std::function<asio::awaitable<void>()> flush_listening_time;
  std::function<asio::awaitable<void>()> forget_account_store;
  std::function<void()> spawn_sync_pass;
  std::function<void(std::string_view user_id)> mark_handout_activity;
  std::function<void()> background_sync_pass;
  std::function<asio::awaitable<void>()> sync_pass_waiting;
};

// Ports over `neighbours`; a service left empty is one whose subsystem does nothing yet.
class NeighbourPorts final : public SyncPort, public NarrationPort {
 public:
  explicit NeighbourPorts(Neighbours n) : n_(std::move(n)) {}

  // Picture registration is the Slot's sync port's (sync_port.h); over these services alone the
  // picture route answers "failed", never a path it did not store.
  asio::awaitable<std::optional<std::string>> register_picture_file(RouteCall&, common::Bytes, std::string,
                                                                    std::string) override {
    co_return std::nullopt;
  }
  void screens_spawn_sync(RouteCall&) override {
    if (n_.spawn_sync_pass) n_.spawn_sync_pass();
  }
  void background_sync_pass(RouteCall&) override {
    if (n_.background_sync_pass) n_.background_sync_pass();
  }
  asio::awaitable<void> sync_pass_waiting(RouteCall&) override {
    if (n_.sync_pass_waiting) co_await n_.sync_pass_waiting();
  }
  asio::awaitable<void> forget_account_store(RouteCall&) override {
    if (n_.forget_account_store) co_await n_.forget_account_store();
  }
  void mark_handout_activity(std::string_view user_id) override {
    if (n_.mark_handout_activity) n_.mark_handout_activity(user_id);
  }
  asio::awaitable<void> stop_narration() override {
    if (n_.stop_narration) co_await n_.stop_narration();
  }
  asio::awaitable<void> flush_listening_time() override {
    if (n_.flush_listening_time) co_await n_.flush_listening_time();
  }

 private:
  Neighbours n_;
};

}  // namespace telv::localapi
