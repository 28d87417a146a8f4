#pragma once
// The player's output while it plays: the default device's stream, fed from the sample ring by a
// render callback on the system's real-time thread, and the pipeline that keeps the ring full on
// the player thread. The two threads share only the ring and the count of frames rendered.
#include "audio/player_command.h"
#include "audio/playback_pipeline.h"
#include "audio/sample_ring.h"
#include "common/result.h"
#include "platform/audio_output.h"

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>

namespace telv::audio {

// The player's error codes: the first three from a failed start, the last from a stream that
// failed while playing.
enum class PlayerError : std::uint8_t { no_episode, no_device, decoder, device_lost };
std::string_view to_code(PlayerError e);

struct NarrationStream {
  std::unique_ptr<PlaybackPipeline> pipeline;  // holds the ring's producer end
  std::shared_ptr<std::atomic<std::uint64_t>> rendered_frames;
  unsigned device_rate = 0;
  std::uint32_t channels = 0;
  // Declared last, so destroyed first: the output stops before the pipeline and the ring go.
  std::unique_ptr<platform::OutputStream> output;
};

struct PlayerState;

// Opens the default output device and starts a stream from the player's position at its rate,
// installing it as the player's stream. Every step that fails releases what earlier steps made.
common::Result<void, PlayerError> player_start(PlayerState& state);

// The number of ring slots for a device rate: half a second, and never less than 16384.
std::size_t ring_capacity_for(unsigned device_rate);

// What the render callback owns: the ring's consumer end, the shared count of frames rendered and
// the device's channel count (at least 1).
struct RenderTarget {
  RingConsumer consumer;
  std::shared_ptr<std::atomic<std::uint64_t>> rendered_frames;
  std::uint32_t channels = 1;
};

namespace detail {

template <class T>
struct SampleTraits;
template <>
struct SampleTraits<float> {
  static constexpr float silence = 0.0f;
  static float from(float s) { return s; }
};
template <>
struct SampleTraits<double> {
  static constexpr double silence = 0.0;
  static double from(float s) { return s; }
};

// s x 2^(bits - 1), truncated toward zero and saturated; not a number gives silence. Scaling by
// a power of two is exact in float, so every comparison below sees the true product.
template <class I>
I signed_from(float s) {
  if (std::isnan(s)) return 0;
  constexpr float scale = static_cast<float>(std::numeric_limits<I>::max()) + 1.0f;
  constexpr float top = static_cast<float>(std::numeric_limits<I>::max());
  const float v = s * scale;
  if (v >= top) return std::numeric_limits<I>::max();
  if (v <= -scale) return std::numeric_limits<I>::min();
  return static_cast<I>(v);
}

template <>
struct SampleTraits<std::int16_t> {
  static constexpr std::int16_t silence = 0;
  static std::int16_t from(float s) { return signed_from<std::int16_t>(s); }
};
template <>
struct SampleTraits<std::uint16_t> {
  static constexpr std::uint16_t silence = 32768;
  static std::uint16_t from(float s) { return static_cast<std::uint16_t>(signed_from<std::int16_t>(s) + 32768); }
};
template <>
struct SampleTraits<std::int8_t> {
  static constexpr std::int8_t silence = 0;
  static std::int8_t from(float s) { return signed_from<std::int8_t>(s); }
};
template <>
struct SampleTraits<std::uint8_t> {
  static constexpr std::uint8_t silence = 128;
  static std::uint8_t from(float s) { return static_cast<std::uint8_t>(signed_from<std::int8_t>(s) + 128); }
};
template <>
struct SampleTraits<std::int32_t> {
  static constexpr std::int32_t silence = 0;
  static std::int32_t from(float s) { return signed_from<std::int32_t>(s); }
};
template <>
struct SampleTraits<std::uint32_t> {
  static constexpr std::uint32_t silence = 2147483648u;
  static std::uint32_t from(float s) { return static_cast<std::uint32_t>(signed_from<std::int32_t>(s)) + 2147483648u; }
};

}  // namespace detail

// Fills one interleaved buffer of `samples` samples: one ring sample per frame, written to every
// channel; a frame the ring cannot fill is silent and not counted, so that an underrun holds the
// player's position instead of moving it. One atomic addition per buffer; no lock, no
// allocation, no wait.
template <class T>
void render_output(RenderTarget& t, T* out, std::size_t samples) {
  using Traits = detail::SampleTraits<T>;
  const std::size_t channels = t.channels;
  const std::size_t frames = samples / channels;
  std::uint64_t carried = 0;
  float s = 0.0f;
  for (std::size_t f = 0; f < frames; ++f) {
    T v = Traits::silence;
    if (ring_pop(t.consumer, s)) {
      v = Traits::from(s);
      ++carried;
    }
    T* frame = out + f * channels;
    for (std::size_t c = 0; c < channels; ++c) frame[c] = v;
  }
  // A buffer that does not end on a frame boundary gets silence in its last, partial frame.
  for (std::size_t i = frames * channels; i < samples; ++i) out[i] = Traits::silence;
  t.rendered_frames->fetch_add(carried, std::memory_order_release);
}

// The render callback variant for `format`; nothing for a format no stream is built in.
std::optional<platform::RenderCallback> render_callback_for(platform::SampleFormat format,
                                                            std::shared_ptr<RenderTarget> target);

// Passes a failure of the running stream to the player thread; a send that fails (the thread has
// ended) is ignored, and the message is not kept.
void stream_error_callback(const PlayerCommandSender& sender, platform::StreamErrorKind kind, std::string_view message);

}  // namespace telv::audio
