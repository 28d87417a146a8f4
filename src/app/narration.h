#pragma once
// Narration on the application side: the start-up wiring of the player, its statuses on their way
// to the page, the commands' bodies that need more than one player call, the one way narration
// is stopped, and study time reaching the account database.
#include "app/app_handle.h"
#include "app/channel.h"
#include "audio/listening_time.h"
#include "platform/audio_output.h"

#include <asio/awaitable.hpp>

#include <functional>
#include <memory>

namespace telv::app {

// The clocks of study time: monotonic for spans, the wall clock for the local date and stamps.
struct StudyClocks {
  std::function<audio::MonoTime()> monotonic = [] { return std::chrono::steady_clock::now(); };
  const common::Clock* wall = &common::system_clock();
};

// Creates the status queue, spawns the player on `output`, registers `NarrationState`, then
// starts reading the queue and the study-time ticker.
void start_narration(App& app, std::shared_ptr<platform::AudioOutput> output, StudyClocks clocks = {});

// The control loop's handling of one published status, in order: the page's channel, study
// time's playing flag, the position save (at once when not playing, else every 8 s) or at an end
// the forgotten position and, at a natural end, the handout marked read; Now Playing's progress;
// and study time written whenever playback is not running. Completes when its writes have.
asio::awaitable<void> audio_control_step(App& app, const audio::PlayerStatus& status, StudyClocks clocks = {});

// audio_events: the new channel gets the present status first, then every later one.
void register_audio_events(App& app, Channel channel);

// audio_rate: the player's rate, and the stored setting of the user whose narration is loaded.
asio::awaitable<void> set_audio_rate(App& app, float rate);

// Unloads the player, forgets the current narration and saves where it stood (unless it had
// ended). Completes when the save has finished or was skipped.
asio::awaitable<void> stop_narration(App& app);

// Writes the whole seconds of pending study time; a failed or skipped write loses them.
asio::awaitable<void> flush_listening_time(App& app, StudyClocks clocks = {});

// At exit: stop_narration, then flush_listening_time.
asio::awaitable<void> audio_shutdown(App& app);

// Marks reading activity of `user_id` (the reader's activity route and loading a narration).
void set_active_handout(App& app, std::string_view user_id, StudyClocks clocks = {});

}  // namespace telv::app
