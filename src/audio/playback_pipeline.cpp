/*
 * Pulls decoded, gain-scaled audio through an optional time stretcher and an optional resampler,
 * and pushes the result into the sample ring. pipeline_new sets up the stages and seeks the
 * source; pipeline_fill then runs repeatedly on the player thread, with accumulate gathering its
 * input. Each block of output leaves a timing mark, which opus_source_position compares with the
 * render callback's frame count to find what is being heard.
 */
#include "audio/playback_pipeline.h"

#include "common/saturating.h"

#include <algorithm>
#include <cmath>

namespace telv::audio {

namespace {

// Gathers input for one output step. True when the source and the stretcher have run dry.
bool accumulate(PlaybackPipeline& p) {
  // Without a resampler a single sample is enough to go on; the resampler takes whole blocks. The
  // loop repeats because the stretcher may take a chunk and give nothing back yet.
  const std::size_t want = p.resampler ? Resampler::chunk : 1;
  while (p.accumulator.size() < want) {
    const std::size_t n = opus_source_read_chunk(*p.source, p.gain, p.chunk.data());
    if (p.rate != 1.0f) {
      // What the stretcher held before a stretch at rate 1.0 lies behind the source by now: played
      // on, it would repeat older audio out of order, so it starts afresh.
      if (p.stretcher_behind) {
        p.stretcher.reset();
        p.stretcher_behind = false;
      }
      if (n == 0) {
        p.stretcher.finish(p.accumulator);
        return true;
      }
      p.stretcher.put(p.chunk.data(), n, p.accumulator);
    } else {
      // The stretcher is bypassed and keeps whatever it holds.
      if (n == 0) return true;
      p.stretcher_behind = true;
      p.accumulator.insert(p.accumulator.end(), p.chunk.begin(), p.chunk.begin() + static_cast<std::ptrdiff_t>(n));
    }
  }
  return false;
}

void clamp_unit(std::vector<float>& v) {
  for (float& x : v) x = std::clamp(x, -1.0f, 1.0f);
}

}  // namespace

common::Result<std::unique_ptr<PlaybackPipeline>, PipelineError> pipeline_new(
    std::shared_ptr<const Episode> episode, std::int64_t start, float rate, unsigned device_rate, RingProducer ring,
    std::shared_ptr<std::atomic<std::uint64_t>> rendered_frames) {
  auto p = std::make_unique<PlaybackPipeline>();
  // Read before the episode is moved into the source below. Decibels become an amplitude factor:
  // -20 dB gives 0.1.
  p->gain = episode->gain_db != 0.0f ? std::pow(10.0f, episode->gain_db / 20.0f) : 1.0f;
  p->source = opus_source_new(std::move(episode));
  if (!p->source) return common::fail(PipelineError::decoder);
  opus_source_seek(*p->source, start);
  p->rate = rate;
  p->stretcher.set_tempo(rate);
  if (device_rate != 48000) {
    auto r = Resampler::create(device_rate);
    if (!r) return common::fail(PipelineError::resampler);
    p->resampler.emplace(std::move(*r));
  }
  p->device_rate = device_rate;
  p->chunk.assign(OpusSource::chunk, 0.0f);
  p->accumulator.reserve(4 * OpusSource::chunk);
  p->output.reserve(4 * OpusSource::chunk);
  p->pending.reserve(4 * OpusSource::chunk);
  p->ring = std::move(ring);
  p->rendered_frames = std::move(rendered_frames);
  // Taken from the cursor after the seek, not from `start`, so marks count from where the source
  // really stands; the cursor includes the pre-skip, positions do not.
  p->produced_position = static_cast<double>(p->source->cursor - p->source->episode->pre_skip);
  return p;
}

void pipeline_set_rate(PlaybackPipeline& p, float rate) {
  p.rate = rate;
  p.stretcher.set_tempo(rate);
}

void pipeline_fill(PlaybackPipeline& p) {
  const std::int64_t length = p.source->episode->length();
  for (;;) {
    if (!p.pending_empty()) {
      // The render callback can only free more slots meanwhile, so n pushes fit.
      const std::size_t n = std::min(ring_free(p.ring), p.pending.size() - p.pending_at);
      for (std::size_t i = 0; i < n; ++i) ring_push(p.ring, p.pending[p.pending_at + i]);
      p.pushed_frames += n;
      p.pending_at += n;
      if (!p.pending_empty()) return;
      p.pending.clear();
      p.pending_at = 0;
    }
    if (ring_free(p.ring) < PlaybackPipeline::min_free_to_fill || p.finished) return;

    const bool input_ended = accumulate(p);
    p.output.clear();
    if (p.accumulator.empty()) {
      // The resampler holds back a few milliseconds of the last chunk until it is flushed.
      if (!p.resampler || p.resampler_flushed) {
        p.finished = true;
        return;
      }
      p.resampler->flush(p.output);
      p.resampler_flushed = true;
      clamp_unit(p.output);
    } else if (!p.resampler) {
      p.output.swap(p.accumulator);
      p.accumulator.clear();
      // Counted in episode samples: 960 output samples at rate 1.5 cover 1440 of the episode.
      p.produced_position += static_cast<double>(p.output.size()) * p.rate;
    } else {
      const std::size_t take = std::min(p.accumulator.size(), Resampler::chunk);
      if (take < Resampler::chunk && !input_ended) continue;
      std::copy_n(p.accumulator.begin(), take, p.chunk.begin());
      // Only the last block is short. It is padded with silence to full size, and the position
      // below advances by `take` alone, leaving the padding out.
      std::fill(p.chunk.begin() + static_cast<std::ptrdiff_t>(take), p.chunk.end(), 0.0f);
      p.accumulator.erase(p.accumulator.begin(), p.accumulator.begin() + static_cast<std::ptrdiff_t>(take));
      p.produced_position += static_cast<double>(take) * p.rate;
      p.resampler->process(p.chunk.data(), p.output);
      // The converter's filter may ring slightly past full scale on a clamped input.
      clamp_unit(p.output);
    }
    if (p.output.empty()) continue;

    p.pending.insert(p.pending.end(), p.output.begin(), p.output.end());
    const std::int64_t position = common::clamp_i64(common::f64_to_i64(p.produced_position), 0, length);
    // Pending is empty before the insert above, so this sum is the pushed count once the whole
    // block is in the ring. The mark keeps its own rate, so a later rate change does not alter how
    // queued audio is measured.
    p.marks.push_back(TimingMark{p.pushed_frames + p.output.size(), position, p.rate});
    // A mark goes only when the next one is already behind the rendered count too, so the mark
    // that covers the sound being heard stays.
    const std::uint64_t rendered = p.rendered_frames->load(std::memory_order_acquire);
    while (p.marks.size() > 2 && p.marks[1].frames < rendered) p.marks.pop_front();
  }
}

std::int64_t opus_source_position(const PlaybackPipeline& p) {
  const std::uint64_t r = p.rendered_frames->load(std::memory_order_acquire);
  if (p.marks.empty()) return std::max<std::int64_t>(p.source->cursor - p.source->episode->pre_skip, 0);
  // Finds the block being heard and steps back from its end by the frames not yet rendered. With a
  // mark at 44100 frames and position 72000, rate 1.5, a 44100 Hz device and 22050 frames
  // rendered, that is 22050 x 1.5 x 48000 / 44100 = 36000 back, giving 36000. Past the last mark,
  // the position holds there.
  auto mark = std::find_if(p.marks.begin(), p.marks.end(), [r](const TimingMark& m) { return m.frames >= r; });
  if (mark == p.marks.end()) mark = std::prev(p.marks.end());
  const double behind = mark->frames > r ? static_cast<double>(mark->frames - r) : 0.0;
  const double position =
      static_cast<double>(mark->position) - behind * mark->rate * 48000.0 / static_cast<double>(p.device_rate);
  return std::max<std::int64_t>(common::f64_to_i64(position), 0);
}

}  // namespace telv::audio
