#pragma once
// The rules of Now Playing that do not depend on the desktop: what the control loop posts about
// playback, when the desktop is told, and how remote commands become player positions.
#include "platform/media_controls.h"

#include <cstdint>
#include <optional>

namespace telv::audio {

// The elapsed position, the playing flag, the rate and the player's count of seeks, as the
// control loop posts them.
struct NowPlayingProgress {
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;  // below 1,000,000,000
  bool playing = false;
  float rate = 1.0f;
  std::uint64_t seeks = 0;
};

// From a player position in ms (negative counts as 0).
NowPlayingProgress now_playing_progress(std::int64_t position_ms, bool playing, float rate = 1.0f,
                                        std::uint64_t seeks = 0);

// The last playback state the desktop was given.
struct NowPlayingMemory {
  bool playing = false;
  std::uint64_t secs = 0;
  float rate = 1.0f;
  std::uint64_t seeks = 0;
};

// What the desktop is told of `p`, when it is news: another playing flag, another whole second,
// another rate, or a seek (a desktop's clock runs on by itself and must hear of every jump, even
// within one second). `memory` then holds it.
struct NowPlayingNews {
  bool seeked = false;  // a seek since the last news of the same narration
};
std::optional<NowPlayingNews> now_playing_changed(std::optional<NowPlayingMemory>& memory, const NowPlayingProgress& p);

// A remote's amount or time in whole ms, truncated.
std::int64_t media_micros_to_ms(std::uint64_t micros);

// Where a relative seek lands: position + offset, held to [0, duration], without overflow.
std::int64_t seek_target_ms(std::uint64_t position_ms, std::uint64_t duration_ms, std::int64_t offset_ms);

}  // namespace telv::audio
