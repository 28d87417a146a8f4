// The player on the machine's real sound path: cubeb into the PulseAudio null sink that
// tests/platform/with_pulse.sh starts (ctest -R audio_real_device), with the sink's monitor
// recorded by parec. Skipped outside that wrapper.
#include "audio/player.h"
#include "platform/audio_output.h"

#include "support/ogg_opus_writer.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <numbers>
#include <thread>

extern char** environ;

using namespace telv::audio;
using namespace telv::test_support;
using namespace std::chrono_literals;

namespace {

// parec writing the sink's monitor to a file as mono 16-bit samples at 48 kHz.
class MonitorRecording {
 public:
  MonitorRecording(const std::string& sink, const std::filesystem::path& file) : file_(file) {
    const std::string device = "--device=" + sink + ".monitor";
    const std::string path = file.string();
    const char* argv[] = {"parec", "--raw", "--format=s16le", "--rate=48000", "--channels=1", "--latency-msec=20",
                          device.c_str(), path.c_str(), nullptr};
    if (posix_spawnp(&pid_, "parec", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) pid_ = -1;
  }
  ~MonitorRecording() { stop(); }

  bool started() const { return pid_ > 0; }

  // True once the recording has begun to grow.
  bool wait_recording(std::chrono::seconds within) const {
    const auto deadline = std::chrono::steady_clock::now() + within;
    std::error_code ec;
    while (std::chrono::steady_clock::now() < deadline) {
      if (std::filesystem::file_size(file_, ec) > 0 && !ec) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  std::vector<std::int16_t> stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
    std::ifstream in(file_, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
  }

 private:
  std::filesystem::path file_;
  pid_t pid_ = -1;
};

// How long the recording holds a 1 kHz tone: 10 ms windows that are loud enough and whose energy
// lies mostly at 1 kHz (Goertzel), counted.
double tone_seconds(const std::vector<std::int16_t>& x) {
  constexpr std::size_t window = 480;
  const double coeff = 2.0 * std::cos(2.0 * std::numbers::pi * 1000.0 / 48000.0);
  std::size_t windows = 0;
  for (std::size_t at = 0; at + window <= x.size(); at += window) {
    double s1 = 0.0, s2 = 0.0, energy = 0.0;
    for (std::size_t i = at; i < at + window; ++i) {
      const double v = x[i] / 32768.0;
      energy += v * v;
      const double s0 = v + coeff * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    const double tone = (s1 * s1 + s2 * s2 - coeff * s1 * s2) * 2.0 / static_cast<double>(window);
    const double rms = std::sqrt(energy / window);
    if (rms > 0.1 && tone > 0.8 * energy) ++windows;
  }
  return static_cast<double>(windows) * 0.01;
}

}  // namespace

TEST(RealDevice, ToneAtDoubleRatePlaysHalfItsLengthIntoTheSink) {
  const char* sink = std::getenv("TELV_PULSE_SINK");
  if (sink == nullptr) GTEST_SKIP() << "needs the sound server of tests/platform/with_pulse.sh";
  auto episode = decode_episode(ogg_opus_file(sine_pcm(1000.0, 4.0)));
  ASSERT_TRUE(episode);

  TempDir dir("telv-real-device");
  MonitorRecording monitor(sink, dir.path() / "monitor.raw");
  ASSERT_TRUE(monitor.started());
  ASSERT_TRUE(monitor.wait_recording(10s));

  std::mutex mu;
  std::condition_variable changed;
  std::vector<PlayerStatus> statuses;
  auto player = player_spawn(
      [&](const PlayerStatus& s) {
        std::lock_guard l(mu);
        statuses.push_back(s);
        changed.notify_all();
      },
      telv::platform::make_cubeb_audio_output());
  player_load(player, *episode, 2.0f, 0);
  player_resume(player);
  std::unique_lock l(mu);
  ASSERT_TRUE(changed.wait_for(l, 20s, [&] { return !statuses.empty() && statuses.back().ended; }));
  const PlayerStatus end = statuses.back();
  const bool played = std::any_of(statuses.begin(), statuses.end(), [](const PlayerStatus& s) { return s.playing; });
  l.unlock();
  EXPECT_TRUE(played);
  EXPECT_TRUE(end.natural_end);
  EXPECT_FALSE(end.error) << to_code(*end.error);
  EXPECT_EQ(end.position_ms, 4000u);

  // What the server still held when the player saw its last frame taken reaches the monitor.
  std::this_thread::sleep_for(500ms);
  const double heard = tone_seconds(monitor.stop());
  EXPECT_NEAR(heard, 2.0, 0.5);
}
