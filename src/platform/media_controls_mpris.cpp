// MPRIS 2 on the session bus: the player's object at "/org/mpris/MediaPlayer2" with the root and
// Player interfaces, served by the main thread's GLib context.
#include "platform/media_controls.h"

#include <gio/gio.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>

namespace telv::platform {

namespace {

constexpr const char* kPath = "/org/mpris/MediaPlayer2";
// Each narration is a track of its own under this path: a client's command for one that has
// gone names a track that is no longer current, and is ignored.
constexpr const char* kTrackPrefix = "/dev/ostrevane/telv/narration/";
// The player's bounds of the playback rate.
constexpr double kMinimumRate = 0.75;
constexpr double kMaximumRate = 2.0;

constexpr const char* kIntrospection = R"(<node>
  <interface name="org.mpris.MediaPlayer2">
    <method name="Raise"/>
    <method name="Quit"/>
    <property name="CanQuit" type="b" access="read"/>
    <property name="CanRaise" type="b" access="read"/>
    <property name="HasTrackList" type="b" access="read"/>
    <property name="Identity" type="s" access="read"/>
    <property name="SupportedUriSchemes" type="as" access="read"/>
    <property name="SupportedMimeTypes" type="as" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="Next"/>
    <method name="Previous"/>
    <method name="Pause"/>
    <method name="PlayPause"/>
    <method name="Stop"/>
    <method name="Play"/>
    <method name="Seek"><arg direction="in" name="Offset" type="x"/></method>
    <method name="SetPosition">
      <arg direction="in" name="TrackId" type="o"/>
      <arg direction="in" name="Position" type="x"/>
    </method>
    <method name="OpenUri"><arg direction="in" name="Uri" type="s"/></method>
    <signal name="Seeked"><arg name="Position" type="x"/></signal>
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="Rate" type="d" access="read"/>
    <property name="Metadata" type="a{sv}" access="read"/>
    <property name="Volume" type="d" access="read"/>
    <property name="Position" type="x" access="read"/>
    <property name="MinimumRate" type="d" access="read"/>
    <property name="MaximumRate" type="d" access="read"/>
    <property name="CanGoNext" type="b" access="read"/>
    <property name="CanGoPrevious" type="b" access="read"/>
    <property name="CanPlay" type="b" access="read"/>
    <property name="CanPause" type="b" access="read"/>
    <property name="CanSeek" type="b" access="read"/>
    <property name="CanControl" type="b" access="read"/>
  </interface>
</node>)";

// A session bus this process may use without starting one: GLib would otherwise launch a bus of
// its own through X11, which outlives the program.
bool session_bus_present() {
  if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a != nullptr && *a != '\0') return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ec;
  return runtime != nullptr && *runtime != '\0' && std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec);
}

// The bus is reached without blocking the main thread: until the connection is there (or for
// good, when it fails), the controls only remember what they were told.
class MprisControls final : public MediaControls {
 public:
  MprisControls(std::string name, std::string identity, MediaEventHandler handler)
      : name_(std::move(name)), identity_(std::move(identity)), handler_(std::move(handler)),
        cancel_(g_cancellable_new()) {
    g_bus_get(G_BUS_TYPE_SESSION, cancel_, &MprisControls::on_bus, this);
  }

  ~MprisControls() override {
    g_cancellable_cancel(cancel_);
    g_object_unref(cancel_);
    if (owner_ != 0) g_bus_unown_name(owner_);
    for (guint id : objects_) g_dbus_connection_unregister_object(bus_, id);
    if (node_ != nullptr) g_dbus_node_info_unref(node_);
    if (bus_ != nullptr) g_object_unref(bus_);
  }

  static void on_bus(GObject*, GAsyncResult* result, gpointer self_ptr) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_finish(result, &error);
    if (bus == nullptr) {
      // Cancelled means the controls are gone: `self_ptr` must not be touched.
      g_clear_error(&error);
      return;
    }
    auto* self = static_cast<MprisControls*>(self_ptr);
    self->bus_ = bus;
    if (!self->start()) return;
    if (self->has_track_) self->changed("Metadata", self->metadata_variant());
    self->changed("PlaybackStatus", g_variant_new_string(self->status_text()));
  }

  bool start() {
    GError* error = nullptr;
    node_ = g_dbus_node_info_new_for_xml(kIntrospection, &error);
    if (node_ == nullptr) {
      g_clear_error(&error);
      return false;
    }
    static const GDBusInterfaceVTable vtable{&MprisControls::on_call, &MprisControls::on_get, nullptr, {}};
    for (int i = 0; node_->interfaces[i] != nullptr; ++i) {
      const guint id = g_dbus_connection_register_object(bus_, kPath, node_->interfaces[i], &vtable, this, nullptr, &error);
      if (id == 0) {
        g_clear_error(&error);
        return false;
      }
      objects_.push_back(id);
    }
    owner_ = g_bus_own_name_on_connection(bus_, ("org.mpris.MediaPlayer2." + name_).c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                          nullptr, nullptr, nullptr, nullptr);
    return true;
  }

  void set_metadata(const MediaMetadata& m) override {
    metadata_ = m;
    has_track_ = true;
    track_ = kTrackPrefix + std::to_string(++tracks_);
    changed("Metadata", metadata_variant());
  }

  // Clients keep a clock of their own from Position and Rate: they hear of a new state or rate
  // as PropertiesChanged, and of a jump as Seeked (Position itself is never signalled).
  void set_playback(const MediaPosition& p) override {
    const MediaPlayback before = playback_;
    const double rate_before = rate_;
    playback_ = p.playback;
    elapsed_ = std::chrono::duration_cast<std::chrono::microseconds>(p.elapsed);
    stamp_ = std::chrono::steady_clock::now();
    rate_ = std::isfinite(p.rate) ? std::clamp(p.rate, kMinimumRate, kMaximumRate) : 1.0;
    if (p.playback == MediaPlayback::stopped) has_track_ = false;
    if (playback_ != before) changed("PlaybackStatus", g_variant_new_string(status_text()));
    if (rate_ != rate_before) changed("Rate", g_variant_new_double(rate_));
    if (p.seeked && !objects_.empty()) {
      g_dbus_connection_emit_signal(bus_, nullptr, kPath, "org.mpris.MediaPlayer2.Player", "Seeked",
                                    g_variant_new("(x)", static_cast<gint64>(position_micros())), nullptr);
    }
  }

 private:
  const char* status_text() const {
    switch (playback_) {
      case MediaPlayback::playing: return "Playing";
      case MediaPlayback::paused: return "Paused";
      case MediaPlayback::stopped: break;
    }
    return "Stopped";
  }

  std::int64_t position_micros() const {
    auto p = elapsed_;
    if (playback_ == MediaPlayback::playing) {
      const std::chrono::duration<double, std::micro> since = std::chrono::steady_clock::now() - stamp_;
      p += std::chrono::microseconds(static_cast<std::int64_t>(since.count() * rate_));
    }
    return p.count();
  }

  GVariant* metadata_variant() const {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    if (has_track_) {
      g_variant_builder_add(&b, "{sv}", "mpris:trackid", g_variant_new_object_path(track_.c_str()));
      g_variant_builder_add(&b, "{sv}", "xesam:title", g_variant_new_string(metadata_.title.c_str()));
      GVariantBuilder artists;
      g_variant_builder_init(&artists, G_VARIANT_TYPE("as"));
      for (const auto& a : metadata_.artist) g_variant_builder_add(&artists, "s", a.c_str());
      g_variant_builder_add(&b, "{sv}", "xesam:artist", g_variant_builder_end(&artists));
      g_variant_builder_add(&b, "{sv}", "xesam:album", g_variant_new_string(metadata_.album.c_str()));
    }
    return g_variant_builder_end(&b);
  }

  // One PropertiesChanged signal of the Player interface, once the player is on the bus.
  void changed(const char* property, GVariant* value) {
    if (objects_.empty()) {
      g_variant_unref(g_variant_ref_sink(value));
      return;
    }
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&props, "{sv}", property, value);
    g_dbus_connection_emit_signal(bus_, nullptr, kPath, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                                  g_variant_new("(sa{sv}as)", "org.mpris.MediaPlayer2.Player", &props, nullptr),
                                  nullptr);
  }

  void deliver(MediaControlEvent::Kind kind, bool forward = true, std::uint64_t micros = 0) {
    if (handler_) handler_(MediaControlEvent{kind, forward, micros});
  }

  static std::uint64_t magnitude(gint64 v) {
    // -(v + 1) + 1 keeps the most negative value in range.
    return v >= 0 ? static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(-(v + 1)) + 1;
  }

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar* iface, const gchar* method,
                      GVariant* params, GDBusMethodInvocation* invocation, gpointer self_ptr) {
    auto* self = static_cast<MprisControls*>(self_ptr);
    using K = MediaControlEvent::Kind;
    const std::string m = method;
    if (std::string_view(iface) == "org.mpris.MediaPlayer2.Player") {
      if (m == "Next") self->deliver(K::next);
      else if (m == "Previous") self->deliver(K::previous);
      else if (m == "Pause") self->deliver(K::pause);
      else if (m == "PlayPause") self->deliver(K::toggle);
      else if (m == "Stop") self->deliver(K::stop);
      else if (m == "Play") self->deliver(K::play);
      else if (m == "Seek") {
        gint64 offset = 0;
        g_variant_get(params, "(x)", &offset);
        self->deliver(K::seek_by, offset >= 0, magnitude(offset));
      } else if (m == "SetPosition") {
        const gchar* track = nullptr;
        gint64 position = 0;
        g_variant_get(params, "(&ox)", &track, &position);
        // A command for another track than the current one is stale, and a time before the start
        // is none: both are ignored. One beyond the end is held there by the player.
        if (self->has_track_ && self->track_ == track && position >= 0) {
          self->deliver(K::set_position, true, static_cast<std::uint64_t>(position));
        }
      }
    }
    // Raise, Quit and OpenUri are not offered (CanRaise, CanQuit false, no URI schemes).
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar* iface, const gchar* property,
                          GError**, gpointer self_ptr) {
    auto* self = static_cast<MprisControls*>(self_ptr);
    const std::string p = property;
    if (std::string_view(iface) == "org.mpris.MediaPlayer2") {
      if (p == "Identity") return g_variant_new_string(self->identity_.c_str());
      if (p == "SupportedUriSchemes" || p == "SupportedMimeTypes") return g_variant_new_strv(nullptr, 0);
      return g_variant_new_boolean(FALSE);  // CanQuit, CanRaise, HasTrackList
    }
    if (p == "PlaybackStatus") return g_variant_new_string(self->status_text());
    if (p == "Rate") return g_variant_new_double(self->rate_);
    if (p == "MinimumRate") return g_variant_new_double(kMinimumRate);
    if (p == "MaximumRate") return g_variant_new_double(kMaximumRate);
    if (p == "Volume") return g_variant_new_double(1.0);
    if (p == "Metadata") return self->metadata_variant();
    if (p == "Position") return g_variant_new_int64(self->position_micros());
    return g_variant_new_boolean(TRUE);  // the Can* properties
  }

  std::string name_;
  std::string identity_;
  MediaEventHandler handler_;
  GCancellable* cancel_;
  GDBusConnection* bus_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  std::vector<guint> objects_;
  guint owner_ = 0;
  MediaMetadata metadata_;
  bool has_track_ = false;
  std::string track_ = std::string(kTrackPrefix) + "0";
  std::uint64_t tracks_ = 0;
  double rate_ = 1.0;
  MediaPlayback playback_ = MediaPlayback::stopped;
  std::chrono::microseconds elapsed_{0};
  std::chrono::steady_clock::time_point stamp_{};
};

}  // namespace

void register_dbus_types() {
  g_type_ensure(G_TYPE_DBUS_CONNECTION);
  g_type_ensure(G_TYPE_DBUS_PROXY);
}

std::unique_ptr<MediaControls> make_media_controls(const std::string& name, const std::string& identity,
                                                   MediaEventHandler handler) {
  if (!session_bus_present()) return nullptr;
  return std::make_unique<MprisControls>(name, identity, std::move(handler));
}

}  // namespace telv::platform
