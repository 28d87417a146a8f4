/*
 * Works out what to post about playback and where a remote's seek lands, as plain calculations
 * that keep no state of their own. The last state told to the desktop lives in the caller's memory
 * object, which now_playing_changed overwrites only when it reports news.
 */
#include "audio/now_playing.h"

#include <algorithm>
#include <limits>

namespace telv::audio {

NowPlayingProgress now_playing_progress(std::int64_t position_ms, bool playing, float rate, std::uint64_t seeks) {
  const auto p = static_cast<std::uint64_t>(std::max<std::int64_t>(position_ms, 0));
  // 1234 ms becomes 1 second and 234,000,000 nanoseconds.
  return {p / 1000, static_cast<std::uint32_t>((p % 1000) * 1'000'000), playing, rate, seeks};
}

std::optional<NowPlayingNews> now_playing_changed(std::optional<NowPlayingMemory>& memory, const NowPlayingProgress& p) {
  const bool seeked = memory && memory->seeks != p.seeks;
  // The nanoseconds are not compared: after news at 1200 ms, 1900 ms stays silent and 2000 ms is
  // news again. An empty memory makes the first call news, with seeked false.
  if (memory && !seeked && memory->playing == p.playing && memory->secs == p.secs && memory->rate == p.rate) {
    return std::nullopt;
  }
  memory = NowPlayingMemory{p.playing, p.secs, p.rate, p.seeks};
  return NowPlayingNews{seeked};
}

std::int64_t media_micros_to_ms(std::uint64_t micros) {
  // The largest count of microseconds, in ms, is far below INT64_MAX.
  return static_cast<std::int64_t>(micros / 1000);
}

std::int64_t seek_target_ms(std::uint64_t position_ms, std::uint64_t duration_ms, std::int64_t offset_ms) {
  constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  const std::uint64_t duration = std::min(duration_ms, max);
  const std::uint64_t position = std::min(position_ms, duration);
  std::uint64_t target = 0;
  if (offset_ms >= 0) {
    const auto ahead = static_cast<std::uint64_t>(offset_ms);
    // Compares with the room left instead of adding first, so the sum cannot wrap. At 50,000 of
    // 60,000 ms, an offset of 15,000 exceeds the 10,000 left and lands on 60,000.
    target = ahead > duration - position ? duration : position + ahead;
  } else {
    // -(offset + 1) + 1 keeps INT64_MIN in range.
    const std::uint64_t back = static_cast<std::uint64_t>(-(offset_ms + 1)) + 1;
    target = back > position ? 0 : position - back;
  }
  return static_cast<std::int64_t>(target);
}

}  // namespace telv::audio
