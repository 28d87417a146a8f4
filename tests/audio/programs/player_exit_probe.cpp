// Starts a player on a device with a render thread of its own, waits until it plays, and returns
// from main while it still plays. "local" destroys the handle at the end of main, as the
// application's state is destroyed; "static" leaves it to the exit handlers. The program must
// end with status 0 either way: the player thread is never joined.
#include "audio/player.h"
#include "support/fake_audio_output.h"
#include "support/ogg_opus_writer.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>

using namespace telv;

namespace {
std::optional<audio::PlayerHandle> kept;
}

int main(int argc, char** argv) {
  const bool keep = argc > 1 && std::strcmp(argv[1], "static") == 0;
  auto decoded = audio::decode_episode(test_support::ogg_opus_file(test_support::sine_pcm(440.0, 10.0)));
  if (!decoded) return 2;
  auto output = std::make_shared<test_support::FakeAudioOutput>(test_support::FakeDeviceProfile{.speed = 1});
  auto playing = std::make_shared<std::atomic<bool>>(false);
  audio::PlayerHandle player =
      audio::player_spawn([playing](const audio::PlayerStatus& s) { playing->store(s.playing); }, output);
  audio::player_load(player, *decoded, 1.0f, 0);
  audio::player_resume(player);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!(playing->load() && output->frames_requested() > 4800)) {
    if (std::chrono::steady_clock::now() > deadline) {
      std::fprintf(stderr, "the player did not start\n");
      return 3;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (keep) kept.emplace(std::move(player));
  return 0;
}
