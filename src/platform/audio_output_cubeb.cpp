/*
 * Plays sound through cubeb. Each default_device call opens a cubeb context, which the device
 * shares with the streams it builds, so the connection closes when the last of them is gone.
 * build_stream opens a stream but leaves it silent until start; from then on cubeb calls data,
 * which has the render callback fill the buffer, while state and device_changed pass trouble to
 * the error callback.
 */
#include "platform/audio_output.h"

#include <cubeb/cubeb.h>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace telv::platform {
namespace {

using Context = std::shared_ptr<cubeb>;

// cubeb takes at most eight channels.
constexpr std::uint32_t max_channels = 8;

// cubeb holds `this` as its user pointer once open succeeds, so the object must stay at one
// address until it is destroyed.
class CubebStream final : public OutputStream {
 public:
  CubebStream(Context ctx, std::uint32_t channels, RenderCallback render, StreamErrorCallback error)
      : ctx_(std::move(ctx)), channels_(channels), render_(std::move(render)), error_(std::move(error)) {}

  // Runs before the members are destroyed, so the callbacks and the context still exist while
  // cubeb stops. After a failed open there is nothing to release.
  ~CubebStream() override {
    if (stream_ == nullptr) return;
    cubeb_stream_stop(stream_);
    cubeb_stream_destroy(stream_);
  }

  // Must succeed before start is called, as start uses stream_ without a null test.
  bool open(std::uint32_t rate) {
    cubeb_stream_params params{};
    params.format = CUBEB_SAMPLE_FLOAT32NE;
    params.rate = rate;
    params.channels = channels_;
    params.layout = CUBEB_LAYOUT_UNDEFINED;
    params.prefs = CUBEB_STREAM_PREF_NONE;
    std::uint32_t latency = 0;
    // The facility's default buffer; a backend that cannot say gets 20 ms.
    if (cubeb_get_min_latency(ctx_.get(), &params, &latency) != CUBEB_OK || latency == 0) {
      // The latency is in frames: at 48,000 Hz, 48,000 / 50 = 960 frames are 20 ms. The lower
      // bound of 1 keeps rates under 50 from giving zero.
      latency = std::max<std::uint32_t>(rate / 50, 1);
    }
    // The null arguments mean no input side and the default output device.
    const int rv = cubeb_stream_init(ctx_.get(), &stream_, "Narration", nullptr, nullptr, nullptr, &params, latency,
                                     &CubebStream::data, &CubebStream::state, this);
    if (rv != CUBEB_OK) {
      stream_ = nullptr;
      std::fprintf(stderr, "[telv-audio] the output stream could not be built (cubeb %d)\n", rv);
      return false;
    }
    // Backends that follow the default device themselves do not offer this; those that do not
    // report the change and the player decides.
    (void)cubeb_stream_register_device_changed_callback(stream_, &CubebStream::device_changed);
    return true;
  }

  bool start() override {
    const int rv = cubeb_stream_start(stream_);
    if (rv != CUBEB_OK) std::fprintf(stderr, "[telv-audio] the output stream could not be started (cubeb %d)\n", rv);
    return rv == CUBEB_OK;
  }

 private:
  static long data(cubeb_stream*, void* user, const void*, void* output, long frames) {
    auto* self = static_cast<CubebStream*>(user);
    if (output != nullptr && frames > 0) {
      // Frames become interleaved samples here: 480 frames in stereo ask for 960 samples. The test
      // for more than zero also keeps a negative count out of the unsigned cast.
      self->render_(output, static_cast<std::size_t>(frames) * self->channels_);
    }
    // Fewer frames than asked would drain the stream: the render callback writes silence instead.
    return frames;
  }

  static void state(cubeb_stream*, void* user, cubeb_state s) {
    // Starting, stopping and draining are reported here too and are not failures.
    if (s != CUBEB_STATE_ERROR) return;
    static_cast<CubebStream*>(user)->error_(StreamErrorKind::device_not_available, "the output stream failed");
  }

  static void device_changed(void* user) {
    static_cast<CubebStream*>(user)->error_(StreamErrorKind::device_changed, "the output device changed");
  }

  Context ctx_;  // outlives the stream
  std::uint32_t channels_;
  RenderCallback render_;
  StreamErrorCallback error_;
  cubeb_stream* stream_ = nullptr;
};

class CubebDevice final : public OutputDevice {
 public:
  explicit CubebDevice(Context ctx) : ctx_(std::move(ctx)) {}

  std::optional<OutputFormat> current_format() override {
    std::uint32_t rate = 0;
    std::uint32_t channels = 0;
    // Zero channels count as an unreadable format, so the player never gets a format it could not
    // build a stream in.
    if (cubeb_get_preferred_sample_rate(ctx_.get(), &rate) != CUBEB_OK ||
        cubeb_get_max_channel_count(ctx_.get(), &channels) != CUBEB_OK || channels == 0) {
      std::fprintf(stderr, "[telv-audio] the output device's format cannot be read\n");
      return std::nullopt;
    }
    // A device with more than eight channels is reported with eight, the most build_stream
    // accepts.
    return OutputFormat{static_cast<double>(rate), std::min(channels, max_channels), SampleFormat::f32};
  }

  std::unique_ptr<OutputStream> build_stream(const StreamConfig& config, RenderCallback render,
                                             StreamErrorCallback error) override {
    if (config.format != SampleFormat::f32 || config.channels == 0 || config.channels > max_channels) return nullptr;
    auto stream = std::make_unique<CubebStream>(ctx_, config.channels, std::move(render), std::move(error));
    // On failure the unique_ptr destroys the stream, and the callbacks moved into it go too.
    if (!stream->open(config.rate)) return nullptr;
    return stream;
  }

 private:
  Context ctx_;
};

class CubebOutput final : public AudioOutput {
 public:
  // A context per device: each start finds the default device as it is then, and nothing holds
  // a connection to the sound server while nothing plays.
  std::unique_ptr<OutputDevice> default_device() override {
    cubeb* raw = nullptr;
    // The null backend name leaves the choice of backend to cubeb.
    const int rv = cubeb_init(&raw, "Telv", nullptr);
    if (rv != CUBEB_OK || raw == nullptr) {
      std::fprintf(stderr, "[telv-audio] no output device (cubeb %d)\n", rv);
      return nullptr;
    }
    // cubeb_destroy is the shared pointer's deleter, so a stream may outlive the device that built
    // it.
    return std::make_unique<CubebDevice>(Context(raw, &cubeb_destroy));
  }
};

}  // namespace

std::shared_ptr<AudioOutput> make_cubeb_audio_output() { return std::make_shared<CubebOutput>(); }

}  // namespace telv::platform
