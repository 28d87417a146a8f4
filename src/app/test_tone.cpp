/*
 * Fills an in-memory episode with Opus packets of a generated sine, 20 ms at a time, and sets the
 * skip and end positions so that the episode's length is the requested one.
 */
#include "app/test_tone.h"

#include <opus.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace telv::app {

std::shared_ptr<const audio::Episode> test_tone_episode(double hz, double seconds) {
  constexpr int frame = 960;  // 20 ms packets
  int error = OPUS_OK;
  OpusEncoder* enc = opus_encoder_create(48000, 1, OPUS_APPLICATION_AUDIO, &error);
  if (enc == nullptr || error != OPUS_OK) return nullptr;
  opus_int32 lookahead = 0;
  opus_encoder_ctl(enc, OPUS_GET_LOOKAHEAD(&lookahead));

  const auto samples = static_cast<std::int64_t>(std::llround(seconds * 48000.0));
  auto episode = std::make_shared<audio::Episode>();
  // The decoder's output lags by the look-ahead, which the episode skips: the input is encoded
  // far enough for its last sample to come out.
  const std::int64_t total = samples + lookahead;
  std::vector<float> pcm(frame);
  std::vector<unsigned char> packet(4000);
  // Only whole packets are encoded, so the last one is padded with silence: one second with a
  // look-ahead of 312 makes 48,312 samples, hence 51 packets holding 48,960.
  for (std::int64_t at = 0; at < total; at += frame) {
    for (int i = 0; i < frame; ++i) {
      const std::int64_t t = at + i;
      pcm[static_cast<std::size_t>(i)] =
          t < samples ? 0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(t) / 48000.0))
                      : 0.0f;
    }
    const opus_int32 n = opus_encode_float(enc, pcm.data(), frame, packet.data(), static_cast<opus_int32>(packet.size()));
    if (n <= 0) {
      opus_encoder_destroy(enc);
      return nullptr;
    }
    episode->add_packet(common::ByteView(packet.data(), static_cast<std::size_t>(n)), frame);
  }
  opus_encoder_destroy(enc);
  episode->pre_skip = static_cast<std::uint16_t>(lookahead);
  // `Episode::length` subtracts `pre_skip` from this, so the look-ahead cancels out and `samples`
  // remain; the padding of the last packet lies past the end.
  episode->end_sample = lookahead + samples;
  return episode;
}

}  // namespace telv::app
