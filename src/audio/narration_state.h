#pragma once
// The application side's record of narration: the narration now loaded, the statuses the player
// publishes on their way to the control loop, and the status object the page receives.
#include "audio/narration_files.h"
#include "audio/player.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace telv::audio {

// The narration now loaded, filled by the load command.
struct CurrentNarration {
  std::string user_id;  // every write the narration causes goes to this user's database
  std::string handout_id;
  std::vector<NarrationCue> cues;  // ascending by start time
  std::optional<std::chrono::steady_clock::time_point> last_position_save;
  // The number of the load that filled it: only statuses of that load belong to this narration.
  std::uint64_t load = 0;
};

// The narration a status belongs to: `current` when it was filled by the load the status reports,
// none otherwise (a status of an earlier or later load, or of no load).
const CurrentNarration* narration_of_status(const PlayerStatus& status, const std::optional<CurrentNarration>& current);
CurrentNarration* narration_of_status(const PlayerStatus& status, std::optional<CurrentNarration>& current);

// The block being narrated at `position_ms`: that of the last cue starting at or before it (of
// equal start times the latest in the list); none before the first cue.
std::optional<std::string> narration_block_at(const std::vector<NarrationCue>& cues, std::int64_t position_ms);

// The page's status object, its keys in a fixed order.
nlohmann::ordered_json audio_status_json(const PlayerStatus& status, const CurrentNarration* current);

// The rate as the setting stores it: the player's rate rule applied, then the shortest decimal
// that reads back as the same float, without exponent or trailing ".0" ("1", "2", "1.25").
std::string audio_rate_setting_text(float rate);

// Player statuses in the order published. The player thread only appends; it never waits on the
// reader. `on_push`, once set, is called after each append, outside the lock, to wake the reader.
class NarrationStatusQueue {
 public:
  void set_on_push(std::function<void()> on_push);
  void push(const PlayerStatus& status);
  // Takes everything queued so far, oldest first.
  std::deque<PlayerStatus> take_all();
  // Claims the right to drain; false when another drain holds it. `release_drain` gives it back
  // and reports whether statuses arrived meanwhile (the caller then drains again).
  bool try_claim_drain();
  bool release_drain();

 private:
  std::mutex mu_;
  std::deque<PlayerStatus> items_;
  bool draining_ = false;
  std::function<void()> on_push_;
};

// The player's status callback: a copy of each status into the queue.
PlayerStatusCallback forward_player_status(std::shared_ptr<NarrationStatusQueue> queue);

}  // namespace telv::audio
