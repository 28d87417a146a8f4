#pragma once
// A narration file checked and split into its Opus packets on the 48 kHz sample timeline. Nothing
// is decoded to sound here: the player decodes the packets while it plays.
#include "common/bytes.h"
#include "common/result.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace telv::audio {

// Why a file is not a playable narration. Each code has one fixed text (`to_text`).
enum class EpisodeError {
  no_audio,
  truncated_page,
  not_an_ogg_page,
  more_than_one_stream,
  broken_packet,
  no_opus_head,
  unsupported_version,
  unsupported_channel_mapping,
  no_opus_tags,
};
std::string_view to_text(EpisodeError e);

struct EpisodePacket {
  common::Bytes bytes;
  std::uint64_t start = 0;    // timeline position of the packet's first sample
  std::uint64_t samples = 0;  // length at 48000 Hz, above 0
};

// Immutable once parsed; the application and the player thread share it by reference.
struct Episode {
  std::vector<EpisodePacket> packets;  // contiguous on the timeline, never empty
  std::uint16_t pre_skip = 0;
  std::int64_t end_sample = 0;  // where the audible signal ends
  float gain_db = 0.0f;
  std::uint8_t channels = 1;  // as declared; playback always mixes down to one

  // The audible length in samples: end_sample - pre_skip, at least 0.
  std::int64_t length() const;
};

common::Result<std::shared_ptr<const Episode>, EpisodeError> decode_episode(common::ByteView file);

// Each packet's sample count at 48000 Hz; 0 for an empty or invalid packet.
std::vector<std::uint64_t> opus_packet_sample_counts(std::span<const common::Bytes> packets);

}  // namespace telv::audio
