#pragma once
// What the narration benchmarks share: the calling thread's CPU clock and a speech-like episode.
#include "audio/episode.h"
#include "support/ogg_opus_writer.h"

#include <cmath>
#include <ctime>
#include <memory>
#include <stdexcept>

namespace telv::bench {

inline double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// A swept tone with a slow tremolo, near enough to a voice for the stretcher.
inline std::shared_ptr<const audio::Episode> speech_like_episode(double seconds) {
  auto pcm = test_support::sweep_pcm(120.0, 3000.0, seconds);
  for (std::size_t i = 0; i < pcm.size(); ++i) {
    pcm[i] *= 0.6f + 0.4f * static_cast<float>(std::sin(static_cast<double>(i) * 2e-4));
  }
  auto decoded = audio::decode_episode(test_support::ogg_opus_file(pcm, test_support::OpusEncoding{.bitrate = 32000}));
  if (!decoded) throw std::runtime_error("the benchmark's episode does not decode");
  return *decoded;
}

}  // namespace telv::bench
