#pragma once
// Now Playing and the media keys on the application side. The controls and what they were last
// told belong to the main thread; every other thread reaches them by posting, never waiting.
#include "app/app_handle.h"
#include "audio/now_playing.h"
#include "platform/media_controls.h"

#include <cstdint>
#include <string>

namespace telv::app {

// Main thread, once at start-up: the controls, stopped, their events going to media_key_event.
void register_media_controls(App& app);

// Each posts to the main thread and returns at once; a post without a shell is dropped.
// A new narration's title: the memory is forgotten, so that its first status reaches the desktop.
void post_set_now_playing(App& app, std::string title);
void post_now_playing_progress(App& app, audio::NowPlayingProgress progress);
void post_clear_now_playing(App& app);

// Main thread: the desktop is told when the playing flag or the whole second changed.
void update_now_playing_playback(App& app, const audio::NowPlayingProgress& progress);

// A media key or remote command: player commands only, no lock of the narration state taken.
void media_key_event(App& app, const platform::MediaControlEvent& event);

// Seeks by `offset_ms` from the last published position, held to the episode.
void seek_narration_by(NarrationState& narration, std::int64_t offset_ms);

}  // namespace telv::app
