#pragma once
// Decodes an episode's packets to 48 kHz mono in order, from any position on its timeline.
#include "audio/episode.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

struct OpusDecoder;

namespace telv::audio {

struct OpusDecoderDeleter {
  void operator()(OpusDecoder* d) const;
};

struct OpusSource {
  static constexpr std::size_t max_packet_samples = 5760;  // 120 ms
  static constexpr std::size_t chunk = 960;                // 20 ms
  static constexpr std::int64_t preroll = 24000;           // half a second

  std::shared_ptr<const Episode> episode;
  std::unique_ptr<OpusDecoder, OpusDecoderDeleter> decoder;
  std::vector<float> buffer;  // the last decoded packet
  std::size_t buffer_len = 0;
  std::size_t read_offset = 0;
  std::optional<Episode::Reader> reader;  // at the next packet to decode
  std::int64_t cursor = 0;  // timeline position of the next sample to hand out
};

// Creates the decoder (48000 Hz, one channel); null when it cannot be created.
std::unique_ptr<OpusSource> opus_source_new(std::shared_ptr<const Episode> episode);

// Decodes the next packet into the buffer; a packet that fails becomes silence of its length.
// False when no packet remains.
bool opus_source_decode_next(OpusSource& s);

// The packet decoding starts from to reach timeline position `point`: the last one starting at or
// before it, else the first.
std::size_t opus_source_start_packet(const Episode& e, std::int64_t point);

// Positions the source at `position` samples from the first audible sample, decoding from half a
// second before it so that the decoder has settled by then.
void opus_source_seek(OpusSource& s, std::int64_t position);

// Fills `chunk` with up to `OpusSource::chunk` samples times `gain`, clamped to [-1, 1], never
// past the episode's end. Returns the count; 0 once the episode is exhausted.
std::size_t opus_source_read_chunk(OpusSource& s, float gain, float* chunk);

}  // namespace telv::audio
