#pragma once
// audio_load: prepares one handout's narration for playing. The copy on this device is used while
// the backend publishes no other; otherwise the narration is asked for, downloaded, verified and
// stored sealed (a failed refresh falls back to the stored copy). The file is decoded, the start
// position and rate are worked out, and the episode goes to the player paused.
#include "app/app_handle.h"
#include "app/channel.h"
#include "audio/narration_download.h"

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <string>

namespace telv::app {

// Always an object: {"ok": true, "durationMs", "cues", "startMs", "rate", "stale": false,
// "examCode"} or {"ok": false, "error": code}. A load overtaken by a later one before it reached
// the player leaves the player to the later one and answers "failed".
asio::awaitable<nlohmann::ordered_json> audio_load(App& app, std::string handout_id, std::string title,
                                                   Channel progress, audio::NarrationDownloadLimits limits = {});

// Where listening starts: the saved position, else the last read block's first cue, else 0; a
// start within the last 3 s of the episode, or outside it, starts over.
std::int64_t narration_start_ms(std::optional<std::int64_t> saved_ms, const std::optional<std::string>& last_block,
                                const std::vector<audio::NarrationCue>& cues, std::int64_t duration_ms);

// The first `n` characters (Unicode scalar values) of UTF-8 text.
std::string first_chars(std::string_view text, std::size_t n);

}  // namespace telv::app
