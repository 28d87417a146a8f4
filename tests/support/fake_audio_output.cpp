/*
 * Plays an audio device for tests: a found device builds a stream, and the stream calls the
 * player's render callback into its own buffer and counts the frames. Buffers are rendered either
 * by the stream's own paced thread or, at speed 0, by the test through `step`. Output, devices and
 * streams hold one shared state by shared pointer, so a stream can outlive the output that made
 * it. A device and its streams work from a copy of the profile taken when the device was found.
 */
#include "support/fake_audio_output.h"

#include <chrono>
#include <mutex>
#include <thread>
#include <utility>

namespace telv::test_support {

using platform::SampleFormat;

std::size_t sample_bytes(SampleFormat format) {
  switch (format) {
    case SampleFormat::f32: return 4;
    case SampleFormat::f64: return 8;
    case SampleFormat::i16:
    case SampleFormat::u16: return 2;
    case SampleFormat::i8:
    case SampleFormat::u8: return 1;
    case SampleFormat::i32:
    case SampleFormat::u32: return 4;
    case SampleFormat::i24: return 3;
    case SampleFormat::other: return 4;
  }
  return 4;
}

class FakeStream;

// Where both mutexes are needed, `step_mu` is taken before or together with `mu`; the reverse
// order could deadlock with `step`. The counters are atomics and need neither.
struct FakeAudioOutput::Shared {
  std::mutex mu;
  std::mutex step_mu;  // held while step() renders, so that the stream cannot end under it
  FakeDeviceProfile profile;
  std::atomic<int> devices_found{0};
  std::atomic<int> built{0};
  std::atomic<int> started{0};
  std::atomic<int> live{0};
  std::atomic<std::uint64_t> frames{0};
  std::vector<std::uint8_t> recorded;
  platform::StreamErrorCallback last_error;
  FakeStream* running = nullptr;  // the started stream, for step()
};

class FakeStream final : public platform::OutputStream {
 public:
  // The buffer is sized in bytes: 512 frames of 2 channels in f32 take 512 × 2 × 4 = 4096.
  FakeStream(std::shared_ptr<FakeAudioOutput::Shared> shared, FakeDeviceProfile profile, platform::StreamConfig config,
             platform::RenderCallback render)
      : shared_(std::move(shared)), profile_(profile), config_(config), render_(std::move(render)),
        buffer_(profile.buffer_frames * config.channels * sample_bytes(config.format)) {
    ++shared_->live;
  }

  ~FakeStream() override {
    // The thread is joined first, since it renders through members of this object. Taking
    // `step_mu` then waits for a `step` in progress before the raw `running` pointer is cleared.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    {
      std::scoped_lock l(shared_->step_mu, shared_->mu);
      if (shared_->running == this) shared_->running = nullptr;
    }
    --shared_->live;
  }

  bool start() override {
    if (profile_.refuse_start) return false;
    ++shared_->started;
    {
      std::lock_guard l(shared_->mu);
      shared_->running = this;
    }
    if (profile_.speed > 0.0) thread_ = std::thread([this] { run(); });
    return true;
  }

  // One buffer through the render callback, counted and recorded.
  void render_one() {
    // The callback's count is in samples, not frames: 512 stereo frames ask for 1024.
    render_(buffer_.data(), profile_.buffer_frames * config_.channels);
    shared_->frames += profile_.buffer_frames;
    if (profile_.record) {
      std::lock_guard l(shared_->mu);
      shared_->recorded.insert(shared_->recorded.end(), buffer_.begin(), buffer_.end());
    }
  }

 private:
  // A device clock: buffers fall due at fixed times, and a late thread catches up.
  void run() {
    // 512 frames at 48000 Hz last about 10.7 ms at speed 1 and about 1.07 ms at speed 10.
    const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(
        static_cast<double>(profile_.buffer_frames) / (static_cast<double>(config_.rate) * profile_.speed)));
    auto due = std::chrono::steady_clock::now();
    while (!stop_) {
      render_one();
      // Added to the due time, not to the current time, so delays do not pile up. The stop flag is
      // seen after the sleep, so ending a stream can take up to one period.
      due += period;
      std::this_thread::sleep_until(due);
    }
  }

  std::shared_ptr<FakeAudioOutput::Shared> shared_;
  FakeDeviceProfile profile_;
  platform::StreamConfig config_;
  platform::RenderCallback render_;
  std::vector<std::uint8_t> buffer_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

namespace {

bool buildable(SampleFormat f) { return f != SampleFormat::i24 && f != SampleFormat::other; }

class FakeDevice final : public platform::OutputDevice {
 public:
  FakeDevice(std::shared_ptr<FakeAudioOutput::Shared> shared, FakeDeviceProfile profile)
      : shared_(std::move(shared)), profile_(profile) {}

  std::optional<platform::OutputFormat> current_format() override {
    if (!profile_.format_readable) return std::nullopt;
    return platform::OutputFormat{profile_.rate, profile_.channels, profile_.format};
  }

  std::unique_ptr<platform::OutputStream> build_stream(const platform::StreamConfig& config,
                                                       platform::RenderCallback render,
                                                       platform::StreamErrorCallback error) override {
    if (profile_.refuse_build || !buildable(config.format) || config.channels == 0 || config.rate == 0) return nullptr;
    {
      std::lock_guard l(shared_->mu);
      // Replaces the callback of the stream before, so an injected error goes to the newest stream
      // built.
      shared_->last_error = std::move(error);
    }
    ++shared_->built;
    return std::make_unique<FakeStream>(shared_, profile_, config, std::move(render));
  }

 private:
  std::shared_ptr<FakeAudioOutput::Shared> shared_;
  FakeDeviceProfile profile_;
};

}  // namespace

FakeAudioOutput::FakeAudioOutput(FakeDeviceProfile profile) : shared_(std::make_shared<Shared>()) { shared_->profile = profile; }

FakeAudioOutput::~FakeAudioOutput() = default;

void FakeAudioOutput::set_profile(const FakeDeviceProfile& profile) {
  std::lock_guard l(shared_->mu);
  shared_->profile = profile;
}

std::unique_ptr<platform::OutputDevice> FakeAudioOutput::default_device() {
  FakeDeviceProfile profile;
  {
    std::lock_guard l(shared_->mu);
    profile = shared_->profile;
  }
  // Counts the attempt before `present` is tested, so a lookup that finds no device counts too.
  ++shared_->devices_found;
  if (!profile.present) return nullptr;
  return std::make_unique<FakeDevice>(shared_, profile);
}

int FakeAudioOutput::devices_found() const { return shared_->devices_found; }
int FakeAudioOutput::streams_built() const { return shared_->built; }
int FakeAudioOutput::streams_started() const { return shared_->started; }
int FakeAudioOutput::streams_live() const { return shared_->live; }
std::uint64_t FakeAudioOutput::frames_requested() const { return shared_->frames; }

std::vector<std::uint8_t> FakeAudioOutput::recorded() const {
  std::lock_guard l(shared_->mu);
  return shared_->recorded;
}

bool FakeAudioOutput::raise_error(platform::StreamErrorKind kind, std::string_view message) {
  platform::StreamErrorCallback error;
  {
    std::lock_guard l(shared_->mu);
    // Copied so that the call below runs without the lock; a callback that asks this output for
    // something would otherwise deadlock.
    error = shared_->last_error;
  }
  if (!error) return false;
  error(kind, message);
  return true;
}

std::size_t FakeAudioOutput::step(std::size_t buffers) {
  std::size_t done = 0;
  for (; done < buffers; ++done) {
    // Taken anew for each buffer, so a stream being destroyed can end between two buffers; the
    // loop then finds no running stream and returns the smaller count.
    std::lock_guard step(shared_->step_mu);
    FakeStream* s = nullptr;
    {
      std::lock_guard l(shared_->mu);
      s = shared_->running;
    }
    if (s == nullptr) break;
    s->render_one();
  }
  return done;
}

}  // namespace telv::test_support
