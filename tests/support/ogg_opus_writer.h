#pragma once
// Ogg Opus files made in the test: generated sound encoded with libopus and laid into Ogg pages
// with correct checksums, or with whatever fault a test asks for (header flags, granules, serial
// numbers, lacing, odd packets, trailing bytes, wrong checksums).
#include "common/bytes.h"

#include <cstdint>
#include <span>
#include <vector>

namespace telv::test_support {

// Generated sound at 48 kHz, interleaved when there are two channels.
std::vector<float> sine_pcm(double hz, double seconds, int channels = 1, float amplitude = 0.5f);
std::vector<float> sweep_pcm(double from_hz, double to_hz, double seconds, int channels = 1, float amplitude = 0.5f);
std::vector<float> silence_pcm(double seconds, int channels = 1);

struct OpusEncoding {
  int channels = 1;
  int frame_samples = 960;  // per packet, at 48 kHz
  int bitrate = 64000;
};

// An encoded stream before it goes into pages.
struct OpusStream {
  int channels = 1;
  int pre_skip = 0;               // the encoder's look-ahead
  std::int64_t pcm_samples = 0;   // per channel, as given to the encoder
  std::vector<common::Bytes> audio;
};

OpusStream encode_opus(std::span<const float> pcm, const OpusEncoding& enc = {});

// The identification and comment headers.
common::Bytes opus_head(int channels, int pre_skip, std::int16_t gain_q8 = 0, std::uint8_t mapping = 0,
                        std::uint8_t version = 1);
common::Bytes opus_tags();

struct OggPage {
  std::uint8_t header_type = 0;  // 1 continued, 2 first, 4 end of stream
  std::int64_t granule = -1;
  std::uint32_t serial = 0x5eed;
  std::uint32_t sequence = 0;
  std::vector<std::uint8_t> lacing;
  common::Bytes body;
  bool wrong_checksum = false;
};

// Lays packets into pages in order: a page closes after `packets_per_page` packets or when its
// segment table is full, in which case the packet goes on in the next page (continued flag). A
// page's granule is `granule_after` of the last packet completed on it, else -1. The first page is
// flagged as such, the last as the end of the stream; sequence numbers count up from 0.
std::vector<OggPage> paginate(std::span<const common::Bytes> packets, std::span<const std::int64_t> granule_after,
                              std::size_t packets_per_page = 10, std::size_t max_segments = 255);

// A well-formed file's pages: the headers on a page each, then the audio with granules that count
// from 0, the last one cut to the end of the input sound.
std::vector<OggPage> opus_pages(const OpusStream& s, std::size_t packets_per_page = 10, std::int16_t gain_q8 = 0);

// The pages as bytes, with the checksum of each (unless a page asks for a wrong one).
common::Bytes ogg_bytes(std::span<const OggPage> pages);

common::Bytes ogg_opus_file(std::span<const float> pcm, const OpusEncoding& enc = {});

}  // namespace telv::test_support
