#pragma once
// The managed application state that the setup step creates once and every command, task and
// handler shares for the rest of the run.
#include "app/channel.h"
#include "store/slot.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace telv::app {

using Slot = store::Slot;

// The handle of a running task: calling it aborts the task.
using TaskAbort = std::function<void()>;

// The task that streams the running tutor turn.
struct TutorTurns {
  std::mutex mu;
  std::optional<TaskAbort> task;
};

// The running duel event streams, by their token.
struct DuelStreams {
  std::mutex mu;
  std::map<std::string, TaskAbort> streams;
};

// The update found by the last update check, as its `UpdateInfo` JSON object.
struct Pending {
  std::mutex mu;
  std::optional<nlohmann::ordered_json> update;
};

// A command for the narration player thread.
struct PlayerCommand {
  enum class Kind { resume, pause, seek } kind;
  std::int64_t ms = 0;
};

// Stand-in for the narration subsystem's state until the player exists: there is no player
// thread, so every send fails (and callers ignore that, as they do when the thread has gone).
struct NarrationState {
  bool narration_standin_send(const PlayerCommand&) { return false; }
  // The true status of a player with nothing loaded.
  nlohmann::ordered_json narration_standin_status_json() const;

  std::mutex current_mu;
  std::optional<nlohmann::ordered_json> current;  // the current narration
  std::mutex channel_mu;
  std::optional<Channel> status_channel;
};

}  // namespace telv::app
