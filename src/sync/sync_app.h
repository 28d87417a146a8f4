#pragma once
// What the sync subsystem needs of the application it runs in, without seeing it: events to the
// interface, the running version, the data directory, the runtime, the unlocked state, the push
// setting, and a timer for ticks, waits and pauses. The shell implements it over its application
// handle; tests implement it with recorded events and a timer they step.
#include "platform/runtime.h"
#include "store/slot.h"

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace telv::sync {

// Monotonic time and sleeping on it.
class SyncTimer {
 public:
  virtual ~SyncTimer() = default;
  virtual std::chrono::steady_clock::time_point now() = 0;
  virtual asio::awaitable<void> sleep(std::chrono::milliseconds duration) = 0;
};

// The runtime's own timer: the steady clock and an asio::steady_timer.
class SteadySyncTimer final : public SyncTimer {
 public:
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  asio::awaitable<void> sleep(std::chrono::milliseconds duration) override;
};

class SyncApp {
 public:
  virtual ~SyncApp() = default;
  // Sends an application event to the interface.
  virtual void emit(std::string_view event, const nlohmann::ordered_json& payload) = 0;
  virtual std::string version() const = 0;
  virtual std::filesystem::path data_dir() const = 0;
  virtual platform::Runtime& runtime() = 0;
  virtual SyncTimer& timer() = 0;
  // The unlocked state; null while the secret store is closed.
  virtual std::shared_ptr<const store::SlotContent> unlocked() const = 0;
  // The value of TELV_SYNC_PUSH, none when unset or not valid text.
  virtual std::optional<std::string> push_setting() const = 0;
  // How long one backend request of a pass may take in all before it counts as a lost connection.
  // A backend that stops answering half way holds the pass this long; tests that play such a
  // backend shorten it.
  virtual std::chrono::milliseconds sync_request_timeout() const;
};

}  // namespace telv::sync
