/*
 * Drives the output side of playback against a fake audio device, from single samples up to a
 * started player. The conversion tests push floats into a ring, let the device pull buffers
 * through the render callback and compare the recorded bytes with a table per sample format. The
 * start tests give player_start a state whose output is the fake, then look at the error or at the
 * stream and pipeline it built, and at how many device streams exist. The last test sends a device
 * error through the player's command channel.
 */
#include "audio/output_stream.h"
#include "audio/player.h"

#include "support/fake_audio_output.h"
#include "support/ogg_opus_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using namespace telv::audio;
using namespace telv::test_support;
using telv::platform::SampleFormat;
using telv::platform::StreamConfig;

namespace {

// NaN compares unequal even to itself, so checks that expect it have to use isnan.
const double nan_value = std::numeric_limits<double>::quiet_NaN();

// The rendered bytes of one sample of `format`, as a number.
double sample_at(const std::vector<std::uint8_t>& bytes, std::size_t index, SampleFormat format) {
  // The index counts samples, not frames, so callers multiply the frame by the channel count and
  // add the channel.
  const std::uint8_t* p = bytes.data() + index * sample_bytes(format);
  // The argument only selects the type. Copying the bytes avoids reading a T through a byte
  // pointer, and a double holds every 32-bit integer exactly, so results can be compared with
  // plain equality.
  auto as = [p]<class T>(T) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return static_cast<double>(v);
  };
  switch (format) {
    case SampleFormat::f32: return as(float{});
    case SampleFormat::f64: return as(double{});
    case SampleFormat::i16: return as(std::int16_t{});
    case SampleFormat::u16: return as(std::uint16_t{});
    case SampleFormat::i8: return as(std::int8_t{});
    case SampleFormat::u8: return as(std::uint8_t{});
    case SampleFormat::i32: return as(std::int32_t{});
    case SampleFormat::u32: return as(std::uint32_t{});
    // NaN equals no expected number, so a format without a case here can't pass by accident.
    default: return nan_value;
  }
}

// A failed decode is recorded as a test failure and gives a null episode.
std::shared_ptr<const Episode> output_tone_episode(double seconds) {
  auto e = decode_episode(ogg_opus_file(sine_pcm(1000.0, seconds)));
  if (!e) ADD_FAILURE() << to_text(e.error());
  return e ? *e : nullptr;
}

}  // namespace

// Each format's row for the same ring samples, carried into every channel of a frame, then the
// silence of an empty ring, which is not counted as rendered.
TEST(RenderOutput, ConvertsEveryFormatIntoEveryChannelAndCountsOnlyCarriedFrames) {
  // -1, +1, beyond full scale both ways, not a number, a quarter, and a value whose 16-bit
  // product (-1.5) shows truncation toward zero.
  const std::vector<float> ring_samples{-1.0f, 1.0f, 1.5f, -1.5f, std::numeric_limits<float>::quiet_NaN(), 0.25f,
                                        -3.0f / 65536.0f};
  struct Case {
    SampleFormat format;
    std::vector<double> want;  // per ring sample, then the silence value
  };
  // Float formats pass values through unclamped, so 1.5 stays 1.5, while integer formats clamp and
  // turn NaN into their silence value. Scaling a quarter to 16 bits gives 0.25 * 32768 = 8192, and
  // the unsigned row adds 32768 for 40960. Truncation comes before that offset: -1.5 becomes -1
  // and then 32767, where truncating 32766.5 would give 32766.
  const Case cases[] = {
      {SampleFormat::f32, {-1.0, 1.0, 1.5, -1.5, nan_value, 0.25, -3.0 / 65536.0, 0.0}},
      {SampleFormat::f64, {-1.0, 1.0, 1.5, -1.5, nan_value, 0.25, -3.0 / 65536.0, 0.0}},
      {SampleFormat::i16, {-32768, 32767, 32767, -32768, 0, 8192, -1, 0}},
      {SampleFormat::u16, {0, 65535, 65535, 0, 32768, 40960, 32767, 32768}},
      {SampleFormat::i8, {-128, 127, 127, -128, 0, 32, 0, 0}},
      {SampleFormat::u8, {0, 255, 255, 0, 128, 160, 128, 128}},
      {SampleFormat::i32, {-2147483648.0, 2147483647.0, 2147483647.0, -2147483648.0, 0, 536870912.0, -98304, 0}},
      {SampleFormat::u32, {0, 4294967295.0, 4294967295.0, 0, 2147483648.0, 2684354560.0, 2147385344.0, 2147483648.0}},
  };
  constexpr std::size_t buffer_frames = 5;
  for (const std::uint32_t channels : {1u, 2u, 6u}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "format " << static_cast<int>(c.format) << ", " << channels << " channels");
      FakeAudioOutput output({.channels = channels, .format = c.format, .buffer_frames = buffer_frames, .speed = 0,
                              .record = true});
      auto target = std::make_shared<RenderTarget>();
      // The callback takes samples from the consumer end, which moves into the target, while the
      // test keeps the producer end. The capacity of 64 leaves ample room for the seven samples.
      auto [producer, consumer] = ring_new(64);
      target->consumer = std::move(consumer);
      target->rendered_frames = std::make_shared<std::atomic<std::uint64_t>>(0);
      // Must equal the channel count of the stream built below: the ring is mono, and the callback
      // repeats each sample this many times to fill a frame.
      target->channels = channels;
      auto render = render_callback_for(c.format, target);
      ASSERT_TRUE(render);
      auto device = output.default_device();
      auto stream = device->build_stream(StreamConfig{channels, 48000, c.format}, std::move(*render), {});
      ASSERT_TRUE(stream && stream->start());
      // Pushed after the start, which is fine because at speed 0 the buffers are pulled by the
      // step call below.
      for (float s : ring_samples) ring_push(producer, s);

      // Seven samples and three frames of underrun over two buffers.
      ASSERT_EQ(output.step(2), 2u);
      // Ten frames were written but only seven came from the ring. The three frames of silence
      // must not count, or the playing position would run ahead of the audio.
      EXPECT_EQ(target->rendered_frames->load(), ring_samples.size());
      const auto bytes = output.recorded();
      ASSERT_EQ(bytes.size(), 2 * buffer_frames * channels * sample_bytes(c.format));
      for (std::size_t frame = 0; frame < 2 * buffer_frames; ++frame) {
        // Frames 0 to 6 take their own entry; frames 7 to 9 are capped at index 7, the silence
        // value at the end of the row.
        const double want = c.want[std::min(frame, ring_samples.size())];
        for (std::size_t ch = 0; ch < channels; ++ch) {
          const double got = sample_at(bytes, frame * channels + ch, c.format);
          if (std::isnan(want)) {
            EXPECT_TRUE(std::isnan(got)) << "frame " << frame << " channel " << ch;
          } else {
            EXPECT_EQ(got, want) << "frame " << frame << " channel " << ch;
          }
        }
      }
    }
  }
}

// An unsupported format gives an empty result, not a callback that plays silence, so the caller
// can refuse the device.
TEST(RenderOutput, NoVariantForFormatsNoStreamIsBuiltIn) {
  for (const auto f : {SampleFormat::i24, SampleFormat::other}) {
    EXPECT_FALSE(render_callback_for(f, std::make_shared<RenderTarget>()));
  }
}

// A failed start names its cause, leaves no stream behind (the device's stream is gone too) and
// keeps the player as it was.
TEST(PlayerStart, RefusalsNameTheirCauseAndLeaveNothingBehind) {
  const auto episode = output_tone_episode(1.0);
  struct Case {
    const char* name;
    bool loaded;
    FakeDeviceProfile profile;
    PlayerError want;
  };
  // Each row changes one thing from a working setup, so the error can be traced to it. An unusable
  // device rate is reported as a decoder error, while the other device faults come back as
  // no_device.
  const Case cases[] = {
      {"nothing loaded", false, {}, PlayerError::no_episode},
      {"no default device", true, {.present = false}, PlayerError::no_device},
      {"format unreadable", true, {.format_readable = false}, PlayerError::no_device},
      {"24-bit device", true, {.format = SampleFormat::i24}, PlayerError::no_device},
      {"no channels", true, {.channels = 0}, PlayerError::no_device},
      {"refuses to build", true, {.refuse_build = true}, PlayerError::no_device},
      {"refuses to start", true, {.refuse_start = true}, PlayerError::no_device},
      {"rate 0", true, {.rate = 0.0}, PlayerError::decoder},
      {"rate not a number", true, {.rate = nan_value}, PlayerError::decoder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto output = std::make_shared<FakeAudioOutput>(c.profile);
    PlayerState state;
    state.output = output;
    if (c.loaded) state.episode = episode;
    // A position other than zero, so that a failed start which rewound the player would show up.
    state.position = 4800;
    const auto started = player_start(state);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), c.want);
    EXPECT_FALSE(state.stream);
    // Matters most for the device that refuses to start, because its stream has already been built
    // by then and has to be released again.
    EXPECT_EQ(output->streams_live(), 0);
    EXPECT_EQ(state.position, 4800);
  }
}

// The ring holds half a second of the device's rate, at least 16384 samples; only a device that
// does not run at 48 kHz gets a resampler. Nothing has been rendered yet, so the ring's size is
// what it holds plus what is still free.
TEST(PlayerStart, RingAndResamplerFollowTheDeviceRate) {
  // Three seconds outlast even the largest ring here, so the first fill can't run out of audio.
  const auto episode = output_tone_episode(3.0);
  struct Case {
    double rate;
    std::size_t ring;
    bool resampler;
  };
  // Half of 44100 is 22050, but half of 32000 is 16000, which is below the minimum and is raised
  // to 16384. The 96000 case shows that a faster device gets a resampler as well as a slower one.
  for (const Case c : {Case{48000.0, 24000, false}, Case{44100.0, 22050, true}, Case{32000.0, 16384, true},
                       Case{96000.0, 48000, true}}) {
    SCOPED_TRACE(c.rate);
    auto output = std::make_shared<FakeAudioOutput>(FakeDeviceProfile{.rate = c.rate, .speed = 0});
    PlayerState state;
    state.output = output;
    state.episode = episode;
    ASSERT_TRUE(player_start(state));
    ASSERT_TRUE(state.stream);
    // Refers into the stream's pipeline, so it must not be used after the reset at the end of the
    // loop body.
    auto& p = *state.stream->pipeline;
    EXPECT_EQ(ring_free(p.ring) + p.pushed_frames, c.ring);
    EXPECT_GT(p.pushed_frames, 0u) << "the ring is filled before the stream starts";
    EXPECT_EQ(p.resampler.has_value(), c.resampler);
    EXPECT_EQ(state.stream->device_rate, static_cast<unsigned>(c.rate));
    EXPECT_EQ(output->streams_started(), 1);
    // Dropping the player's stream must release the device's stream too, even though it is
    // running.
    state.stream.reset();
    EXPECT_EQ(output->streams_live(), 0);
  }
}

TEST(StreamErrorCallback, SendsTheKindAndIgnoresAnEndedPlayer) {
  auto [sender, receiver] = channel_new<PlayerCommand>();
  stream_error_callback(sender, telv::platform::StreamErrorKind::stream_invalidated, "reconfigured");
  PlayerCommand got;
  // A wait of zero is enough because the callback puts the command into the channel before it
  // returns.
  ASSERT_TRUE(receiver.receive_for(std::chrono::seconds(0), got));
  ASSERT_TRUE(std::holds_alternative<command::StreamError>(got));
  EXPECT_EQ(std::get<command::StreamError>(got).kind, telv::platform::StreamErrorKind::stream_invalidated);
  { auto gone = std::move(receiver); }
  // The block above moved the receiver into a local that is already destroyed, so this command has
  // nowhere to go and the call simply has to return.
  stream_error_callback(sender, telv::platform::StreamErrorKind::device_not_available, "gone");  // no effect
}
