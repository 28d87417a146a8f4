#pragma once
// An audio output with a device made to order, behind the same interface as the real one: any
// rate, channel count and format (also ones the player refuses), refusal to be found, read,
// built or started, a render thread of its own at a multiple of real time (or no thread: the
// test renders buffer by buffer), injected stream errors, and a record of what was rendered.
#include "platform/audio_output.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace telv::test_support {

struct FakeDeviceProfile {
  bool present = true;          // the default device is found
  bool format_readable = true;  // its current format can be read
  double rate = 48000.0;
  std::uint32_t channels = 2;
  platform::SampleFormat format = platform::SampleFormat::f32;
  bool refuse_build = false;
  bool refuse_start = false;
  std::size_t buffer_frames = 512;
  // Its render thread asks for buffers at this multiple of real time; 0 means no thread: the test
  // renders with `step`.
  double speed = 1.0;
  bool record = false;  // keep the bytes every stream rendered
};

std::size_t sample_bytes(platform::SampleFormat format);

class FakeAudioOutput final : public platform::AudioOutput {
 public:
  explicit FakeAudioOutput(FakeDeviceProfile profile = {});
  ~FakeAudioOutput() override;

  // What the devices found from now on are like.
  void set_profile(const FakeDeviceProfile& profile);

  std::unique_ptr<platform::OutputDevice> default_device() override;

  int devices_found() const;
  int streams_built() const;
  int streams_started() const;
  int streams_live() const;  // built and not yet destroyed
  // Frames the render callbacks were asked for, over all streams.
  std::uint64_t frames_requested() const;
  // The bytes rendered so far (all streams in order), when the profile records.
  std::vector<std::uint8_t> recorded() const;

  // Calls the error callback of the newest stream, also once that stream is gone (as a report
  // queued before its end would arrive); false when no stream was ever built.
  bool raise_error(platform::StreamErrorKind kind, std::string_view message = {});

  // A device without a thread: renders `buffers` buffers of the started stream on the caller's
  // thread. Returns the buffers rendered (0 when no stream is running).
  std::size_t step(std::size_t buffers = 1);

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace telv::test_support
