#pragma once
// The rules of Now Playing that do not depend on the desktop: what the control loop posts about
// playback, when the desktop is told, and how remote commands become player positions.
#include "platform/media_controls.h"

#include <cstdint>
#include <optional>

namespace telv::audio {

// The elapsed position and the playing flag, as the control loop posts them.
struct NowPlayingProgress {
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;  // below 1,000,000,000
  bool playing = false;
};

// From a player position in ms (negative counts as 0).
NowPlayingProgress now_playing_progress(std::int64_t position_ms, bool playing);

// The last playback state the desktop was given.
struct NowPlayingMemory {
  bool playing = false;
  std::uint64_t secs = 0;
};

// True when `p` is news to the desktop (another playing flag or another whole second); `memory`
// then holds it.
bool now_playing_changed(std::optional<NowPlayingMemory>& memory, const NowPlayingProgress& p);

// A remote's amount or time in whole ms, truncated.
std::int64_t media_micros_to_ms(std::uint64_t micros);

// Where a relative seek lands: position + offset, held to [0, duration], without overflow.
std::int64_t seek_target_ms(std::uint64_t position_ms, std::uint64_t duration_ms, std::int64_t offset_ms);

}  // namespace telv::audio
