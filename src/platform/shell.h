#pragma once
// The desktop shell as the program sees it: one window showing the page from the program's own
// origin, named command calls from that page, custom URL schemes answered later from any thread,
// events and streamed channel messages back to the page, and a way to run a closure on the main
// thread. Two shells implement it: the GTK + WebKitGTK window and the headless twin that speaks
// JSON lines over stdin/stdout. Code above this layer never sees GTK or WebKit.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace telv::platform {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The largest command body a shell takes in: above the largest any command accepts (a 10 MiB
// tutor attachment as raw bytes; a 3 MiB picture as base64 inside JSON). Larger ones are
// refused before more than this is read.
inline constexpr std::size_t max_call_body = std::size_t{16} << 20;

// The answer to one command call: the JSON text of the resolved value, or of the rejection.
struct CallReply {
  bool ok = false;
  std::string json;
};

// One command call that the shell has already checked for its sender: it came from the main
// frame of a window of ours and carried the bridge key. `from_app_origin` says whether that frame
// showed a page of the program's own origin; the access-control check above decides with it.
struct ShellCall {
  std::string name;
  std::string window_label;
  bool from_app_origin = false;
  bool raw = false;         // `body` holds raw bytes rather than a JSON object's text
  std::string body;         // JSON text, or the raw bytes
  HeaderList headers;       // the request headers the page set (raw calls read "x-kind" etc.)
  // Answers the call exactly once, from any thread.
  std::function<void(CallReply)> reply;
};

struct SchemeResponse {
  std::uint16_t status = 200;
  std::string content_type;
  HeaderList headers;
  std::string body;
};

// Answers one scheme request exactly once, from any thread.
using SchemeResponder = std::function<void(SchemeResponse)>;
// Receives the request's full URL as the web view saw it (nothing decoded) and its responder.
using SchemeHandler = std::function<void(std::string url, SchemeResponder)>;

struct WindowLayout {
  std::string label;
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  // The colour ("#rrggbb") the window and its web view show before the page paints its first
  // frame; empty leaves the toolkit's own.
  std::string background;
  // The window's icon as the bytes of a PNG; empty leaves the window without one.
  std::string icon_png;
};

struct ShellConfig {
  // The program's own origin is "<app_scheme>://localhost".
  std::string app_scheme = "telv-app";
  // The per-start bridge key (Z85 text) that every call must carry.
  std::string bridge_key;
  // Called on the thread that delivers calls, only for calls that passed the sender check.
  std::function<void(ShellCall)> on_call;
  // Answers requests of the program's own origin (the page and its assets).
  SchemeHandler app_origin;
  // Extra URL schemes of the web view, registered in this order.
  std::vector<std::pair<std::string, SchemeHandler>> schemes;
  // The hosted backend's https origin, handed to the page beside its flag (banners load from it).
  std::string backend_origin;
  // The theme ("light" or "dark") the page uses until it has read the user's settings.
  std::string start_theme = "dark";
  // A CA file of the deployment (local and test runs): the web view trusts the backend host's
  // certificate once it verifies against it. Empty: the system's trust alone, as in releases.
  std::string backend_ca_file;
  // Where the web view keeps its local storage and caches (persistent across runs).
  std::string web_data_dir;
  // Test runs: one stderr line per page load and window presentation.
  bool trace_calls = false;
  // Writes the page's console messages to stdout (used by window tests).
  bool console_to_stdout = false;
  // Test builds: a WebDriver session (WebKitWebDriver) may drive the window. Its view is made as
  // one controlled by automation and handed to the session that asks for a browsing context.
  bool automation = false;
};

class Shell {
 public:
  virtual ~Shell() = default;

  // Runs the main loop on the calling thread until the shell decides to exit; `ready` runs on
  // the main thread once the loop is about to start (the setup step goes there).
  virtual int run(const std::function<bool()>& ready) = 0;
  // Asks the main loop to end (from any thread).
  virtual void quit() = 0;
  // Runs `f` on the main thread, in posting order.
  virtual void post_main(std::function<void()> f) = 0;

  // Opens a window that shows `start_path` of the program's own origin. Main thread only.
  virtual bool create_window(const WindowLayout& window, std::string_view start_path) = 0;
  virtual bool has_window(std::string_view label) = 0;
  // Shows the window and gives it the focus; does nothing when there is no such window.
  virtual void present_window(std::string_view label) = 0;

  // Sends an application event to the page's subscribers (any thread, delivered in order).
  virtual void emit(std::string_view event, std::string payload_json) = 0;
  // Sends one message over the page's channel `id` (any thread, delivered in order).
  virtual void channel_send(std::uint64_t id, std::string message_json) = 0;
  // Page subscriptions ("plugin:event|listen"): `channel` receives the event's messages.
  virtual std::uint64_t listen(std::string event, std::uint64_t channel) = 0;
  virtual void unlisten(std::string_view event, std::uint64_t listener_id) = 0;
};

}  // namespace telv::platform
