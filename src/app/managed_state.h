#pragma once
// The managed application state that the setup step creates once and every command, task and
// handler shares for the rest of the run.
#include "app/channel.h"
#include "audio/listening_time.h"
#include "audio/narration_state.h"
#include "audio/player.h"
#include "platform/async_mutex.h"
#include "platform/updater.h"
#include "store/slot.h"

#include <nlohmann/json.hpp>

#include <atomic>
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

// A running duel feed. Abort handles cannot be compared, so each feed carries an id of its own:
// a feed on its way out removes its token's entry only while that entry is still its own.
struct DuelFeed {
  std::uint64_t id = 0;
  TaskAbort abort;
};

// The running duel event streams, by their token.
struct DuelStreams {
  std::mutex mu;
  std::uint64_t last_id = 0;
  std::map<std::string, DuelFeed> streams;
};

// The update found by the last check that offered one, until an installation takes it.
struct Pending {
  std::mutex mu;
  std::optional<platform::FoundUpdate> update;
  // Held by an installation from its start to its end.
  platform::AsyncMutex installing;
};

// Narration's managed state: the player, the page's status channel, the narration now loaded and
// the study-time counters, each behind its own mutex. Where two are held together, `current`
// comes before `events` and before `listening`. Created once and kept for the life of the process.
struct NarrationState {
  explicit NarrationState(audio::PlayerHandle p, std::shared_ptr<audio::NarrationStatusQueue> q = nullptr)
      : player(std::move(p)), statuses(std::move(q)) {}
  // The process keeps its state to the end; a state that goes earlier (tests) first stops its
  // player's statuses from waking a reader that refers to the application.
  ~NarrationState() {
    if (statuses) statuses->set_on_push({});
  }

  audio::PlayerHandle player;
  std::shared_ptr<audio::NarrationStatusQueue> statuses;
  std::mutex events_mu;
  std::optional<Channel> events;  // the channel of the latest audio_events
  std::mutex current_mu;
  std::optional<audio::CurrentNarration> current;
  // The number of the latest audio_load to start; each load takes the next one.
  std::atomic<std::uint64_t> loads{0};
  // The user and handout ("<user>/<handout>") of that latest load; guarded by `current_mu`.
  std::string latest_load;
  std::mutex listening_mu;
  audio::ListeningTime listening;
};

}  // namespace telv::app
