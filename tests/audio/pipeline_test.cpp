#include "audio/playback_pipeline.h"

#include "support/ogg_opus_writer.h"

#include <opus.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

using namespace telv::audio;
using namespace telv::test_support;
using telv::common::Bytes;

namespace {

std::shared_ptr<const Episode> episode_from(const std::vector<OggPage>& pages) {
  auto e = decode_episode(ogg_bytes(pages));
  if (!e) ADD_FAILURE() << to_text(e.error());
  return e ? *e : nullptr;
}

std::shared_ptr<const Episode> episode_of(const std::vector<float>& pcm, std::int16_t gain_q8 = 0) {
  return episode_from(opus_pages(encode_opus(pcm), 10, gain_q8));
}

// What a decoder fed the same packets gives, on the episode's timeline from its first packet,
// with a failed packet as silence of its length.
std::vector<float> reference_decode(const Episode& e) {
  int error = 0;
  OpusDecoder* d = opus_decoder_create(48000, 1, &error);
  std::vector<float> out;
  std::vector<float> buf(5760);
  for (Episode::Reader r(e, 0); !r.done();) {
    const EpisodePacket p = r.next();
    const int n = opus_decode_float(d, p.bytes.data(), static_cast<opus_int32>(p.bytes.size()), buf.data(), 5760, 0);
    if (n > 0) {
      out.insert(out.end(), buf.begin(), buf.begin() + n);
    } else {
      out.insert(out.end(), p.samples, 0.0f);
    }
  }
  opus_decoder_destroy(d);
  return out;
}

// The part of the reference that is heard: from pre_skip to end_sample, times the gain, clamped.
std::vector<float> audible_reference(const Episode& e, float gain) {
  const auto all = reference_decode(e);
  const auto origin = static_cast<std::int64_t>(e.packet(0).start);
  std::vector<float> out;
  for (std::int64_t t = e.pre_skip; t < e.end_sample; ++t) {
    out.push_back(std::clamp(all[static_cast<std::size_t>(t - origin)] * gain, -1.0f, 1.0f));
  }
  return out;
}

std::size_t ring_capacity(unsigned device_rate) { return std::max<std::size_t>(device_rate / 2, 16384); }

// One playback run driven as the player does it: a fill, then the render side takes what the ring
// holds; every mark that was ever held is kept for inspection.
struct Playback {
  std::unique_ptr<PlaybackPipeline> pipeline;
  RingConsumer consumer;
  std::shared_ptr<std::atomic<std::uint64_t>> rendered = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::vector<float> heard;
  std::map<std::uint64_t, TimingMark> marks;

  Playback(std::shared_ptr<const Episode> e, std::int64_t start, float rate, unsigned device_rate) {
    auto [producer, c] = ring_new(ring_capacity(device_rate));
    consumer = std::move(c);
    auto p = pipeline_new(std::move(e), start, rate, device_rate, std::move(producer), rendered);
    EXPECT_TRUE(p);
    pipeline = std::move(*p);
  }

  void fill() {
    pipeline_fill(*pipeline);
    for (const auto& m : pipeline->marks) marks[m.frames] = m;
  }
  void render(std::size_t max_frames = SIZE_MAX) {
    float s = 0.0f;
    for (std::size_t i = 0; i < max_frames && ring_pop(consumer, s); ++i) {
      heard.push_back(s);
      rendered->fetch_add(1);
    }
  }
  bool ended() const {
    return pipeline->finished && pipeline->pending_empty() && rendered->load() >= pipeline->pushed_frames;
  }
  void play_to_end() {
    for (int guard = 0; guard < 1'000'000 && !ended(); ++guard) {
      fill();
      render();
    }
    ASSERT_TRUE(ended());
  }
};

// Error energy against the reference's, in dB.
double error_db(std::span<const float> got, std::span<const float> want) {
  double err = 0.0, ref = 0.0;
  for (std::size_t i = 0; i < want.size(); ++i) {
    err += (double{got[i]} - want[i]) * (double{got[i]} - want[i]);
    ref += double{want[i]} * want[i];
  }
  return 10.0 * std::log10(err / ref + 1e-30);
}

// The tone's frequency from its rising zero crossings, interpolated between samples.
double frequency_of(std::span<const float> x, double rate) {
  double first = -1.0, last = -1.0;
  int crossings = 0;
  for (std::size_t i = 1; i < x.size(); ++i) {
    if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
      const double t = static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
      if (first < 0.0) first = t;
      last = t;
      ++crossings;
    }
  }
  return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0.0;
}

// A damaged packet: its table of contents gives one 20 ms frame, but the padding it declares
// runs past its end, so the decoder refuses it.
const Bytes damaged_packet{0xfb, 0x41, 0xff, 0xff};

}  // namespace

TEST(PlaybackPipeline, UnitRateDeliversTheReferenceDecodeSampleForSample) {
  const auto pcm = sweep_pcm(200.0, 4000.0, 1.5, 1, 0.9f);
  struct Case { const char* name; std::int16_t gain_q8; };
  for (const Case c : {Case{"0 dB", 0}, Case{"+6 dB, clamped", 6 * 256}}) {
    SCOPED_TRACE(c.name);
    const auto e = episode_of(pcm, c.gain_q8);
    const float gain = c.gain_q8 == 0 ? 1.0f : std::pow(10.0f, 6.0f / 20.0f);
    Playback run(e, 0, 1.0f, 48000);
    run.play_to_end();
    const auto want = audible_reference(*e, gain);
    ASSERT_EQ(run.heard.size(), want.size());  // nothing after end_sample
    EXPECT_EQ(run.heard, want);
    if (c.gain_q8 != 0) {
      EXPECT_NE(std::count(run.heard.begin(), run.heard.end(), 1.0f), 0);
    }
  }
}

TEST(PlaybackPipeline, DamagedPacketIsSilenceOfItsLengthAndTheTimelineHolds) {
  int error = 0;
  OpusDecoder* d = opus_decoder_create(48000, 1, &error);
  float buf[5760];
  ASSERT_LT(opus_decode_float(d, damaged_packet.data(), 4, buf, 5760, 0), 0);
  opus_decoder_destroy(d);

  auto stream = encode_opus(sine_pcm(1000.0, 1.0));
  const auto clean = episode_from(opus_pages(stream));
  constexpr std::size_t damaged = 20;
  stream.audio[damaged] = damaged_packet;
  const auto e = episode_from(opus_pages(stream));
  ASSERT_EQ(e->packet_count(), clean->packet_count());

  Playback run(e, 0, 1.0f, 48000);
  run.play_to_end();
  const auto want = audible_reference(*e, 1.0f);
  ASSERT_EQ(run.heard.size(), want.size());
  EXPECT_EQ(run.heard, want);
  const auto gap = static_cast<std::size_t>(e->packet(damaged).start) - e->pre_skip;
  for (std::size_t i = gap; i < gap + 960; ++i) ASSERT_EQ(run.heard[i], 0.0f) << i;
  // Some packets later the decoder has recovered and the tone sits where the clean decode has it.
  const auto clean_heard = audible_reference(*clean, 1.0f);
  const std::size_t from = gap + 960 * 10;
  EXPECT_LT(error_db(std::span(run.heard).subspan(from, 9600), std::span(clean_heard).subspan(from, 9600)), -40.0);
}

TEST(OpusSource, SeekToZeroDropsExactlyThePreSkip) {
  const auto e = episode_of(sweep_pcm(300.0, 3000.0, 1.0));
  const auto want = audible_reference(*e, 1.0f);
  auto s = opus_source_new(e);
  ASSERT_TRUE(s);
  float chunk[960];
  opus_source_seek(*s, 20000);
  for (int i = 0; i < 5; ++i) opus_source_read_chunk(*s, 1.0f, chunk);
  opus_source_seek(*s, 0);
  EXPECT_EQ(s->cursor, e->pre_skip);
  ASSERT_EQ(opus_source_read_chunk(*s, 1.0f, chunk), 960u);
  EXPECT_TRUE(std::equal(chunk, chunk + 960, want.begin()));
}

TEST(OpusSource, SeekDecodesFromHalfASecondBeforeTheTarget) {
  const auto e = episode_of(sweep_pcm(200.0, 5000.0, 12.0, 1, 0.7f));
  const auto want = audible_reference(*e, 1.0f);
  constexpr std::int64_t ten_seconds = 480000;
  const std::int64_t preroll_point = e->pre_skip + ten_seconds - 24000;
  const auto first = e->packet(opus_source_start_packet(*e, preroll_point));
  EXPECT_LE(static_cast<std::int64_t>(first.start), preroll_point);
  EXPECT_GT(static_cast<std::int64_t>(first.start + first.samples), preroll_point);

  auto s = opus_source_new(e);
  opus_source_seek(*s, ten_seconds);
  EXPECT_EQ(s->cursor, e->pre_skip + ten_seconds);
  std::vector<float> got(24000);
  for (std::size_t at = 0; at < got.size(); at += 960) ASSERT_EQ(opus_source_read_chunk(*s, 1.0f, got.data() + at), 960u);
  EXPECT_LT(error_db(got, std::span(want).subspan(ten_seconds, got.size())), -60.0);
}

TEST(PlaybackPipeline, SeekBeyondTheEndFinishesAtOnce) {
  const auto e = episode_of(sine_pcm(1000.0, 0.5));
  Playback run(e, e->length() + 5000, 1.0f, 48000);
  EXPECT_EQ(run.pipeline->source->cursor, e->end_sample);
  EXPECT_EQ(opus_source_position(*run.pipeline), e->length());  // no mark yet: the cursor
  run.fill();
  EXPECT_TRUE(run.pipeline->finished);
  EXPECT_EQ(run.pipeline->pushed_frames, 0u);
}

TEST(PlaybackPipeline, StretchKeepsPitchAndScalesLength) {
  const auto e = episode_of(sine_pcm(1000.0, 3.0));
  for (float rate : {0.75f, 1.5f, 2.0f}) {
    SCOPED_TRACE(rate);
    Playback run(e, 0, rate, 48000);
    run.play_to_end();
    const auto& out = run.heard;
    const double want_length = static_cast<double>(e->length()) / rate;
    const double slack = TimeStretcher::hop + TimeStretcher::frame / rate + TimeStretcher::search;
    EXPECT_NEAR(static_cast<double>(out.size()), want_length, slack);
    EXPECT_NEAR(frequency_of(std::span(out).subspan(4800, out.size() - 9600), 48000.0), 1000.0, 10.0);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float x) { return x >= -1.0f && x <= 1.0f; }));
    for (const auto& [frames, m] : run.marks) {
      EXPECT_GE(m.position, 0);
      EXPECT_LE(m.position, e->length());
    }
  }
}

TEST(PlaybackPipeline, ResampledTotalIsThePaddedInputAtTheDeviceRate) {
  const auto e = episode_of(sine_pcm(1000.0, 1.03));
  Playback run(e, 0, 1.0f, 44100);
  run.play_to_end();
  const auto chunks = (static_cast<std::size_t>(e->length()) + 959) / 960;
  EXPECT_EQ(run.heard.size(), chunks * 882);
  EXPECT_NEAR(frequency_of(std::span(run.heard).subspan(4410, run.heard.size() - 8820), 44100.0), 1000.0, 10.0);
  EXPECT_TRUE(std::all_of(run.heard.begin(), run.heard.end(), [](float x) { return x >= -1.0f && x <= 1.0f; }));

  // With time stretching in front, the same tone keeps its pitch at the device rate too.
  Playback fast(e, 0, 1.5f, 44100);
  fast.play_to_end();
  EXPECT_EQ(fast.heard.size() % 882, 0u);
  EXPECT_NEAR(frequency_of(std::span(fast.heard).subspan(4410, fast.heard.size() - 8820), 44100.0), 1000.0, 10.0);
}

TEST(PlaybackPipeline, PositionFollowsWhatIsHeardAtDoubleRate) {
  const auto e = episode_of(sine_pcm(1000.0, 4.0));
  Playback run(e, 24000, 2.0f, 48000);
  EXPECT_EQ(opus_source_position(*run.pipeline), 24000);  // no mark yet: the cursor less the pre-skip
  run.fill();
  const auto& marks = run.pipeline->marks;
  ASSERT_GT(marks.size(), 6u);

  // Each second of output moves the produced position on by two.
  const auto& a = marks[1];
  const auto& b = marks[marks.size() - 1];
  EXPECT_NEAR(static_cast<double>(b.position - a.position) / static_cast<double>(b.frames - a.frames), 2.0, 0.01);

  // Between two marks the heard position moves two samples per rendered frame.
  const std::uint64_t r1 = marks[4].frames + 10;
  const std::uint64_t r2 = marks[5].frames - 10;
  run.rendered->store(r1);
  const auto p1 = opus_source_position(*run.pipeline);
  run.rendered->store(r2);
  const auto p2 = opus_source_position(*run.pipeline);
  EXPECT_NEAR(static_cast<double>(p2 - p1), 2.0 * static_cast<double>(r2 - r1), 1.0);
  EXPECT_EQ(p2, marks[5].position - 20);

  // Played to the end, the heard position is the episode's length.
  run.rendered->store(0);
  run.play_to_end();
  EXPECT_EQ(opus_source_position(*run.pipeline), e->length());
}

TEST(PlaybackPipeline, RateChangeAppliesToWhatIsProducedNext) {
  const auto e = episode_of(sine_pcm(1000.0, 3.0));
  Playback run(e, 0, 1.0f, 48000);
  run.fill();
  const auto before = run.pipeline->marks.back();
  pipeline_set_rate(*run.pipeline, 2.0f);
  run.render();
  run.fill();
  const auto after = run.pipeline->marks.back();
  EXPECT_EQ(before.rate, 1.0f);
  EXPECT_EQ(after.rate, 2.0f);
  EXPECT_EQ(run.pipeline->stretcher.tempo(), 2.0f);
  run.play_to_end();
  EXPECT_LT(run.heard.size(), static_cast<std::size_t>(e->length()));
}

TEST(PlaybackPipeline, DeviceRateZeroCannotBeBuilt) {
  const auto e = episode_of(sine_pcm(1000.0, 0.2));
  auto [producer, consumer] = ring_new(16384);
  auto p = pipeline_new(e, 0, 1.0f, 0, std::move(producer), std::make_shared<std::atomic<std::uint64_t>>(0));
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error(), PipelineError::resampler);
}

// Back from rate 1.0 the stretcher must not play what it held from before: the tone runs on
// without a jump where the rate changes. (Its period is no divisor of the stretcher's hop, so
// stale audio cannot line up with it by chance.)
TEST(PlaybackPipeline, LeavingUnitRateContinuesFromTheSource) {
  const auto e = episode_of(sine_pcm(1013.0, 3.0));
  Playback run(e, 0, 1.5f, 48000);
  run.fill();
  run.render();
  pipeline_set_rate(*run.pipeline, 1.0f);
  for (int i = 0; i < 3; ++i) {
    run.fill();
    run.render();
  }
  const std::size_t change = run.pipeline->pushed_frames + (run.pipeline->pending.size() - run.pipeline->pending_at);
  pipeline_set_rate(*run.pipeline, 1.5f);
  run.play_to_end();
  ASSERT_GT(run.heard.size(), change + 3000);
  float largest_step = 0.0f;
  for (std::size_t i = change - 50; i < change + 3000; ++i) {
    largest_step = std::max(largest_step, std::abs(run.heard[i] - run.heard[i - 1]));
  }
  EXPECT_LT(largest_step, 0.08f);  // the tone at 0.5 moves at most 0.067 a sample
}
