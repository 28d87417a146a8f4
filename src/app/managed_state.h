#pragma once
// The managed application state that the setup step creates once and every command, task and
// handler shares for the rest of the run.
#include "app/channel.h"
#include "audio/player.h"
#include "store/slot.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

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

// Narration's managed state: the player, and (stand-in until the narration commands arrive) the
// current narration and the page's status channel. Until then the player's statuses go nowhere.
struct NarrationState {
  explicit NarrationState(audio::PlayerHandle p) : player(std::move(p)) {}

  audio::PlayerHandle player;
  // The true status of a player with nothing loaded.
  nlohmann::ordered_json narration_standin_status_json() const;

  std::mutex current_mu;
  std::optional<nlohmann::ordered_json> current;  // the current narration
  std::mutex channel_mu;
  std::optional<Channel> status_channel;
};

}  // namespace telv::app
