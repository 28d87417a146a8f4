/*
 * Shows the narration's title and progress in the desktop's media controls and turns media keys
 * into player commands. The posting functions hand their work to the main thread, where
 * app.media_controls and app.now_playing_memory are used without a lock; progress is compared with
 * that memory, so only news reaches the controls. Key events go the other way, straight to the
 * player, and their effect returns as progress from its later statuses.
 */
#include "app/now_playing.h"

#include "audio/player.h"

namespace telv::app {

namespace {

constexpr std::int64_t kSkipMs = 15'000;

// The posted functions keep a reference to app, so it has to outlive whatever is still queued.
void post(App& app, std::function<void()> f) {
  if (app.shell != nullptr) app.shell->post_main(std::move(f));
}

}  // namespace

void register_media_controls(App& app) {
  app.media_controls = platform::make_media_controls(
      "telv", app.context.product_name, [&app](const platform::MediaControlEvent& e) { media_key_event(app, e); });
  if (app.media_controls) app.media_controls->set_playback(platform::MediaPosition{});
}

void post_set_now_playing(App& app, std::string title) {
  post(app, [&app, title = std::move(title)] {
    app.now_playing_memory.reset();
    if (app.media_controls) app.media_controls->set_metadata({title, {std::string(product_name)}, "TELV handouts"});
  });
}

void post_now_playing_progress(App& app, audio::NowPlayingProgress progress) {
  post(app, [&app, progress] { update_now_playing_playback(app, progress); });
}

void post_clear_now_playing(App& app) {
  post(app, [&app] {
    if (app.media_controls) app.media_controls->set_playback(platform::MediaPosition{});
  });
}

void update_now_playing_playback(App& app, const audio::NowPlayingProgress& p) {
  const auto news = audio::now_playing_changed(app.now_playing_memory, p);
  if (!news || !app.media_controls) return;
  platform::MediaPosition position;
  position.playback = p.playing ? platform::MediaPlayback::playing : platform::MediaPlayback::paused;
  position.elapsed = std::chrono::seconds(p.secs) + std::chrono::nanoseconds(p.nanos);
  position.rate = static_cast<double>(p.rate);
  position.seeked = news->seeked;
  app.media_controls->set_playback(position);
}

void seek_narration_by(NarrationState& narration, std::int64_t offset_ms) {
  const audio::PlayerStatus s = audio::player_status(narration.player);
  // From 60000 ms, an offset of kSkipMs aims at 75000 and one of -kSkipMs at 45000.
  audio::player_seek(narration.player, audio::seek_target_ms(s.position_ms, s.duration_ms, offset_ms));
}

void media_key_event(App& app, const platform::MediaControlEvent& e) {
  NarrationState* n = app.narration.get();
  if (n == nullptr) return;
  using K = platform::MediaControlEvent::Kind;
  // For seek_by this is a distance whose sign comes from e.forward, so 5000000 micros backward
  // gives an offset of -5000 ms; for set_position it is the target itself.
  const std::int64_t amount = audio::media_micros_to_ms(e.micros);
  switch (e.kind) {
    case K::play: audio::player_resume(n->player); return;
    case K::pause:
    case K::stop: audio::player_pause(n->player); return;
    case K::toggle:
      // Decided by the player's own status, not by what the controls were last told.
      if (audio::player_status(n->player).playing) audio::player_pause(n->player);
      else audio::player_resume(n->player);
      return;
    case K::next: seek_narration_by(*n, kSkipMs); return;
    case K::previous: seek_narration_by(*n, -kSkipMs); return;
    case K::seek: seek_narration_by(*n, e.forward ? kSkipMs : -kSkipMs); return;
    case K::seek_by: seek_narration_by(*n, e.forward ? amount : -amount); return;
    case K::set_position: audio::player_seek(n->player, amount); return;
    case K::other: return;
  }
}

}  // namespace telv::app
