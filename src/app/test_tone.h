#pragma once
// A pure tone as a narration episode, encoded in memory: what window-test runs play through the
// player without a narration file.
#include "audio/episode.h"

#include <memory>

namespace telv::app {

// `seconds` of a sine at `hz` (half of full scale), mono at 48000 Hz; null when the encoder fails.
std::shared_ptr<const audio::Episode> test_tone_episode(double hz, double seconds);

}  // namespace telv::app
