#pragma once
// The narration player: one episode at a time on the default audio output, driven only by
// commands on a channel and run by a thread of its own ("telv-audio") that owns all playback
// state and publishes a `PlayerStatus` after every command and while it plays. Positions inside
// the player are samples at 48000 Hz from the episode's first audible sample.
#include "audio/episode.h"
#include "audio/output_stream.h"
#include "audio/player_command.h"
#include "platform/audio_output.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace telv::audio {

struct PlayerStatus {
  std::optional<PlayerError> error;
  std::uint64_t position_ms = 0;  // 0 while nothing is loaded
  std::uint64_t duration_ms = 0;  // 0 while nothing is loaded
  float rate = 1.0f;
  bool loaded = false;
  bool playing = false;
  bool ended = false;
  bool natural_end = false;
  std::uint64_t load = 0;  // the number of the load that put the episode there; 0 with none
  std::uint64_t seeks = 0;  // seeks applied since that load: a listener tells jumps from playing on

  bool operator==(const PlayerStatus&) const = default;
};

// Receives a copy of every published status on the player thread; it must return at once.
using PlayerStatusCallback = std::function<void(const PlayerStatus&)>;

// The status as last published, shared with every holder of the handle.
struct SharedPlayerStatus {
  std::mutex mu;
  PlayerStatus status;
};

// The application's one way to the player. Its operations send a command and return at once; a
// command sent after the thread has ended is dropped. Destroying the handle ends the thread.
class PlayerHandle {
 public:
  PlayerHandle(PlayerCommandSender sender, std::shared_ptr<SharedPlayerStatus> status)
      : sender_(std::move(sender)), status_(std::move(status)) {}
  PlayerHandle(PlayerHandle&& other) noexcept = default;
  PlayerHandle& operator=(PlayerHandle&& other) noexcept;
  PlayerHandle(const PlayerHandle&) = delete;
  PlayerHandle& operator=(const PlayerHandle&) = delete;
  ~PlayerHandle() { shut_down(); }

  const PlayerCommandSender& sender() const { return sender_; }
  const std::shared_ptr<SharedPlayerStatus>& shared_status() const { return status_; }

 private:
  void shut_down();

  PlayerCommandSender sender_;
  std::shared_ptr<SharedPlayerStatus> status_;
};

// Starts the player thread "telv-audio", detached, playing through `output`.
PlayerHandle player_spawn(PlayerStatusCallback on_status, std::shared_ptr<platform::AudioOutput> output);

void player_load(const PlayerHandle& h, std::shared_ptr<const Episode> episode, float rate, std::int64_t position_ms,
                 std::uint64_t load = 0);
void player_resume(const PlayerHandle& h);
void player_pause(const PlayerHandle& h);
void player_seek(const PlayerHandle& h, std::int64_t position_ms);
void player_set_rate(const PlayerHandle& h, float rate);
void player_unload(const PlayerHandle& h);

// A copy of the status as last published.
PlayerStatus player_status(const PlayerHandle& h);

enum class EndState : std::uint8_t { not_ended, ended_naturally, ended_early };

// The player thread's own state.
struct PlayerState {
  PlayerCommandSender sender;  // copied into each stream's error callback
  std::shared_ptr<platform::AudioOutput> output;
  std::shared_ptr<const Episode> episode;
  std::uint64_t load = 0;           // the number the episode was loaded with
  std::uint64_t seeks = 0;          // seeks applied since the load
  std::int64_t position = 0;        // where playback stands while stopped
  std::int64_t start_position = 0;  // where the current stretch of listening began
  float rate = 1.0f;
  EndState ended = EndState::not_ended;
  std::optional<PlayerError> error;
  std::unique_ptr<NarrationStream> stream;  // playing means exactly that one exists
};

// Where the statuses go, and when the last one went.
struct PlayerStatusSink {
  std::shared_ptr<SharedPlayerStatus> shared;
  PlayerStatusCallback callback;
  std::chrono::steady_clock::time_point last_published{};
};

// The episode's audible length in samples; 0 with nothing loaded.
std::int64_t player_length(const PlayerState& state);

// Milliseconds from a command as samples: max(ms, 0) x 48000 / 1000, at most `length` (so that a
// huge value lands at the end instead of overflowing).
std::int64_t player_ms_to_samples(std::int64_t ms, std::int64_t length);

// A rate that is not a finite number gives 1.0; any other is held to [0.75, 2.0].
float player_rate_rule(float rate);

// The player thread's loop until `Shutdown`: each pass waits for one command (10 ms while a stream
// played in the previous pass, else 500 ms), applies and publishes it, tops the ring up, ends the
// episode once its last frame has been rendered, and publishes at most every 100 ms while playing.
// No last status is published.
void player_command_loop(PlayerCommandReceiver receiver, PlayerState state, PlayerStatusSink sink);

// Remembers where the sound stopped and drops the stream (the audio still queued is discarded).
void player_stop_stream(PlayerState& state);

void player_publish_status(const PlayerState& state, PlayerStatusSink& sink);

}  // namespace telv::audio
