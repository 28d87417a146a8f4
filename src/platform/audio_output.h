#pragma once
// The system's audio output as the narration player needs it: the default output device, its
// current format, and an output stream on it whose render callback fills interleaved buffers of
// the device format and whose error callback reports a classified error. Destroying a stream
// stops it and releases the device; the callbacks it holds are released with it.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace telv::platform {

// Interleaved sample layouts a device may report. A stream is only built in the first eight;
// the rest stand for what a device can be in and the player refuses.
enum class SampleFormat : std::uint8_t { f32, f64, i16, u16, i8, u8, i32, u32, i24, other };

// Why a running stream failed. The numbers are fixed: the player tells 0, 6, 8 and 11 apart from
// the rest, and every other kind stops the sound.
enum class StreamErrorKind : std::uint8_t {
  device_busy = 0,
  device_changed = 1,        // the route changed and the stream was moved to another device
  device_not_available = 2,  // it may have been disconnected
  host_unavailable = 3,
  invalid_argument = 4,
  permission_denied = 5,
  realtime_refused = 6,      // real-time scheduling was refused for the audio thread
  resource_limit = 7,
  stream_invalidated = 8,    // the configuration is no longer valid: the stream must be rebuilt
  config_unsupported = 9,
  operation_unsupported = 10,
  xrun = 11,                 // a buffer underrun or overrun
  backend_specific = 12,
  other = 13,
};

// The device's current output format. The rate is the facility's own floating-point figure.
struct OutputFormat {
  double rate = 0.0;
  std::uint32_t channels = 0;
  SampleFormat format = SampleFormat::f32;
};

struct StreamConfig {
  std::uint32_t channels = 0;
  std::uint32_t rate = 0;
  SampleFormat format = SampleFormat::f32;
  // The buffer size is the facility's default.
};

// Fills `samples` interleaved samples (samples / channels frames) of the stream's format at
// `buffer`. Runs on the facility's real-time thread: it must not lock, allocate or wait.
using RenderCallback = std::function<void(void* buffer, std::size_t samples)>;
// Reports a failure of the running stream, with the facility's message (may be empty). May run
// on any thread.
using StreamErrorCallback = std::function<void(StreamErrorKind kind, std::string_view message)>;

class OutputStream {
 public:
  virtual ~OutputStream() = default;
  // Starts rendering; false when the facility refuses.
  virtual bool start() = 0;
};

class OutputDevice {
 public:
  virtual ~OutputDevice() = default;
  // Nothing when the format cannot be read.
  virtual std::optional<OutputFormat> current_format() = 0;
  // Null when the facility cannot build the stream.
  virtual std::unique_ptr<OutputStream> build_stream(const StreamConfig& config, RenderCallback render,
                                                     StreamErrorCallback error) = 0;
};

class AudioOutput {
 public:
  virtual ~AudioOutput() = default;
  // The default output device as it is now; null when there is none.
  virtual std::unique_ptr<OutputDevice> default_device() = 0;
};

// The desktop's sound server through cubeb: the default device at its preferred rate and channel
// count, always in 32-bit float (the server converts).
std::shared_ptr<AudioOutput> make_cubeb_audio_output();

}  // namespace telv::platform
