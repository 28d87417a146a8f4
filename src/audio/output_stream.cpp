/*
 * Builds a playing output stream for the current episode on the default device. player_start
 * connects two sides through a ring: the pipeline holds the producer and fills it with audio,
 * while the device's render callback draws from the consumer through a shared RenderTarget. Both
 * sides also share the counter of rendered frames. Stream errors come back as commands to the
 * player instead of touching its state from the callback.
 */
#include "audio/output_stream.h"

#include "audio/player.h"

#include <algorithm>
#include <utility>

namespace telv::audio {

std::string_view to_code(PlayerError e) {
  switch (e) {
    case PlayerError::no_episode: return "no_episode";
    case PlayerError::no_device: return "no_device";
    case PlayerError::decoder: return "decoder";
    case PlayerError::device_lost: return "device_lost";
  }
  return "device_lost";
}

// Half a second's worth at the device's rate, but at least 16384: a rate of 48000 gives 24000,
// while 16000 would give 8000 and is raised to 16384.
std::size_t ring_capacity_for(unsigned device_rate) { return std::max<std::size_t>(device_rate / 2, 16384); }

namespace {

template <class T>
platform::RenderCallback typed_callback(std::shared_ptr<RenderTarget> target) {
  return [target = std::move(target)](void* buffer, std::size_t samples) {
    render_output(*target, static_cast<T*>(buffer), samples);
  };
}

// The device's rate as a whole number of hertz: clamped to [0, 4294967295] and truncated; a rate
// that is not a number counts as 0, which no pipeline can be built for.
unsigned device_rate_of(double rate) {
  // Written as a negated comparison so that NaN, for which every comparison with > is false, also
  // ends up as 0.
  if (!(rate > 0.0)) return 0;
  return static_cast<unsigned>(std::min(rate, 4294967295.0));
}

}  // namespace

// Picks the sample type the device's buffer is written in. The callback shares ownership of the
// target, so the target lives as long as the callback does. Packed 24-bit and unknown formats have
// no matching type here and give none.
std::optional<platform::RenderCallback> render_callback_for(platform::SampleFormat format,
                                                            std::shared_ptr<RenderTarget> target) {
  using F = platform::SampleFormat;
  switch (format) {
    case F::f32: return typed_callback<float>(std::move(target));
    case F::f64: return typed_callback<double>(std::move(target));
    case F::i16: return typed_callback<std::int16_t>(std::move(target));
    case F::u16: return typed_callback<std::uint16_t>(std::move(target));
    case F::i8: return typed_callback<std::int8_t>(std::move(target));
    case F::u8: return typed_callback<std::uint8_t>(std::move(target));
    case F::i32: return typed_callback<std::int32_t>(std::move(target));
    case F::u32: return typed_callback<std::uint32_t>(std::move(target));
    case F::i24:
    case F::other: return std::nullopt;
  }
  return std::nullopt;
}

// Only passes the kind of error on as a command; the message is dropped, and so is the result of a
// send that fails.
void stream_error_callback(const PlayerCommandSender& sender, platform::StreamErrorKind kind, std::string_view) {
  (void)sender.send(command::StreamError{kind});
}

common::Result<void, PlayerError> player_start(PlayerState& state) {
  if (!state.episode) return common::fail(PlayerError::no_episode);
  auto device = state.output ? state.output->default_device() : nullptr;
  if (!device) return common::fail(PlayerError::no_device);
  const auto format = device->current_format();
  if (!format || format->channels == 0) return common::fail(PlayerError::no_device);
  // Checked before anything is built: a device in a format no stream can be built in.
  auto target = std::make_shared<RenderTarget>();
  // The callback is made while the target is still empty. It shares that target, so the consumer,
  // counter and channel count set further down reach it, and they must be in place before the
  // stream starts.
  auto render = render_callback_for(format->format, target);
  if (!render) return common::fail(PlayerError::no_device);
  const unsigned rate = device_rate_of(format->rate);

  auto [producer, consumer] = ring_new(ring_capacity_for(rate));
  auto rendered = std::make_shared<std::atomic<std::uint64_t>>(0);
  // Starts at the state's position and rate, so starting again after a lost device or a pause
  // resumes from the position held there. A failure here is reported as a decoder error.
  auto pipeline = pipeline_new(state.episode, state.position, state.rate, rate, std::move(producer), rendered);
  if (!pipeline) return common::fail(PlayerError::decoder);
  target->consumer = std::move(consumer);
  target->rendered_frames = rendered;
  target->channels = format->channels;

  // The error callback owns a copy of the sender and does not refer to the player's state.
  auto output = device->build_stream(
      platform::StreamConfig{format->channels, rate, format->format}, std::move(*render),
      [sender = state.sender](platform::StreamErrorKind kind, std::string_view message) {
        stream_error_callback(sender, kind, message);
      });
  if (!output) return common::fail(PlayerError::no_device);

  // Fills the ring before the device starts, so the first render calls find audio waiting.
  pipeline_fill(**pipeline);
  if (!output->start()) return common::fail(PlayerError::no_device);

  auto stream = std::make_unique<NarrationStream>();
  stream->pipeline = std::move(*pipeline);
  stream->rendered_frames = std::move(rendered);
  stream->device_rate = rate;
  stream->channels = format->channels;
  stream->output = std::move(output);
  // Each failure above returns before this point, so a stream the state already had stays in place
  // unless the new one has started. The old stream is then released before the new one is stored.
  state.stream.reset();
  state.stream = std::move(stream);
  return {};
}

}  // namespace telv::audio
