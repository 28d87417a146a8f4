#pragma once
// The commands of the narration player thread. Each command's number is its index in
// `PlayerCommand`: 0 Load, 1 Resume, 2 Pause, 3 Seek, 4 SetRate, 5 Unload, 6 StreamError,
// 7 Shutdown.
#include "audio/command_channel.h"
#include "audio/episode.h"
#include "platform/audio_output.h"

#include <cstdint>
#include <memory>
#include <variant>

namespace telv::audio {

namespace command {
struct Load {
  std::shared_ptr<const Episode> episode;
  float rate = 1.0f;
  std::int64_t position_ms = 0;
  // The caller's number for this load, repeated in every status until the next load or unload,
  // so that a status can be told apart from those of an episode loaded before or after it.
  std::uint64_t load = 0;
};
struct Resume {};
struct Pause {};
struct Seek {
  std::int64_t position_ms = 0;
};
struct SetRate {
  float rate = 1.0f;
};
struct Unload {};
// Reported by the output stream's error callback; it names no stream.
struct StreamError {
  platform::StreamErrorKind kind = platform::StreamErrorKind::other;
};
struct Shutdown {};
}  // namespace command

using PlayerCommand = std::variant<command::Load, command::Resume, command::Pause, command::Seek, command::SetRate,
                                   command::Unload, command::StreamError, command::Shutdown>;

using PlayerCommandSender = ChannelSender<PlayerCommand>;
using PlayerCommandReceiver = ChannelReceiver<PlayerCommand>;

}  // namespace telv::audio
