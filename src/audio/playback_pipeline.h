#pragma once
// One run of playback on the player thread: Opus decoding, the episode's gain, time stretching
// when the rate is not 1.0 and resampling when the device does not run at 48 kHz, into the ring
// that the render callback drains. Timing marks tie the frames pushed into the ring to episode
// positions, so that the position being heard is known, not the one being decoded.
#include "audio/episode.h"
#include "audio/opus_source.h"
#include "audio/resampler.h"
#include "audio/sample_ring.h"
#include "audio/time_stretcher.h"
#include "common/result.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace telv::audio {

enum class PipelineError { decoder, resampler };

struct TimingMark {
  std::uint64_t frames = 0;   // samples pushed into the ring when this output has been pushed
  std::int64_t position = 0;  // samples from the first audible sample
  float rate = 1.0f;
};

struct PlaybackPipeline {
  static constexpr std::size_t min_free_to_fill = 8192;

  std::unique_ptr<OpusSource> source;
  float gain = 1.0f;
  float rate = 1.0f;
  TimeStretcher stretcher;
  bool stretcher_behind = false;  // the source moved on while the stretcher was bypassed
  std::optional<Resampler> resampler;
  bool resampler_flushed = false;
  std::vector<float> accumulator;
  std::vector<float> chunk;
  std::vector<float> output;
  std::vector<float> pending;
  std::size_t pending_at = 0;
  RingProducer ring;
  std::shared_ptr<std::atomic<std::uint64_t>> rendered_frames;
  std::uint64_t pushed_frames = 0;
  double produced_position = 0.0;
  std::deque<TimingMark> marks;
  bool finished = false;
  unsigned device_rate = 48000;

  bool pending_empty() const { return pending_at >= pending.size(); }
};

// Builds the pipeline for playback from `start` (samples from the first audible sample).
common::Result<std::unique_ptr<PlaybackPipeline>, PipelineError> pipeline_new(
    std::shared_ptr<const Episode> episode, std::int64_t start, float rate, unsigned device_rate, RingProducer ring,
    std::shared_ptr<std::atomic<std::uint64_t>> rendered_frames);

// Tops the ring up: returns once the ring has fewer than 8192 free slots, the output waits in the
// pending queue, or the episode is exhausted.
void pipeline_fill(PlaybackPipeline& p);

// Applies to audio produced from now on.
void pipeline_set_rate(PlaybackPipeline& p, float rate);

// The position being heard now, in samples from the first audible sample.
std::int64_t opus_source_position(const PlaybackPipeline& p);

}  // namespace telv::audio
