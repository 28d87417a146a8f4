#pragma once
// The desktop's media controls: what it shows of the narration being played (title, artist,
// album, playing or paused, the elapsed time) and the media keys and remote commands it delivers.
// On Linux this is MPRIS 2 on the session bus; without a session bus there are no controls.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace telv::platform {

struct MediaMetadata {
  std::string title;
  std::vector<std::string> artist;
  std::string album;
};

enum class MediaPlayback { stopped, playing, paused };

struct MediaControlEvent {
  enum class Kind { play, pause, toggle, next, previous, stop, seek, seek_by, set_position, other };
  Kind kind = Kind::other;
  bool forward = true;  // seek and seek_by
  // seek_by: how far; set_position: the time from the start. Unsigned, so that the largest
  // distance a remote can name in either direction still fits.
  std::uint64_t micros = 0;
};

using MediaEventHandler = std::function<void(const MediaControlEvent&)>;

// What the desktop shows of playback: its state, the elapsed time, the rate the desktop's clock
// runs at, and whether the elapsed time comes from a jump rather than from playing on.
struct MediaPosition {
  MediaPlayback playback = MediaPlayback::stopped;
  std::chrono::nanoseconds elapsed{0};
  double rate = 1.0;
  bool seeked = false;
};

// Lives on the main thread: every call, and every event delivered, happens there.
class MediaControls {
 public:
  virtual ~MediaControls() = default;
  // A new track: the controls name it afresh, so that a command aimed at the one before is
  // known as stale.
  virtual void set_metadata(const MediaMetadata& metadata) = 0;
  virtual void set_playback(const MediaPosition& position) = 0;
};

// The controls under the bus name "org.mpris.MediaPlayer2.<name>", their events going to
// `handler`; none without a session bus to reach. Call on the main thread, whose GLib main
// context connects to the bus (without waiting for it) and then serves it.
// Registers GIO's D-Bus types on the calling thread. The keychain (libsecret, on a thread of its
// own) and these controls (on the main thread) both create D-Bus objects; when two threads first
// register those types at once, GLib's type system can deadlock (seen as a start-up that never
// answers). Called once at start, before any thread that could reach the keychain.
void register_dbus_types();

std::unique_ptr<MediaControls> make_media_controls(const std::string& name, const std::string& identity,
                                                   MediaEventHandler handler);

}  // namespace telv::platform
