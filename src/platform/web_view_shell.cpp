/*
 * Runs the desktop window: GTK windows around WebKit web views, with the program's own URI schemes
 * answered in process. A page's call arrives as an "ipc" POST, is checked, has its body read in
 * pieces and goes to the configured handler, whose answer finishes the request. In the other
 * direction, events and channel messages gather into one JSON batch that is run as script in the
 * page. GTK and WebKit belong to the main thread, so replies and batches cross over through a
 * locked queue that an idle source drains. The context and its schemes are set up in the
 * constructor, windows are added after that, and run() then holds the main loop.
 */
#include "platform/web_view_shell.h"

#include "common/bytes.h"
#include "common/crypto.h"
#include "common/version.h"
#include "platform/bridge_script.h"
#include "platform/event_listeners.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

// GTK's type-checking macros are C casts.
#pragma GCC diagnostic ignored "-Wold-style-cast"

namespace telv::platform {
namespace {

// Turns each "%" with two hex digits after it into one byte: in "a%20b" the digits give 2 * 16 + 0
// = 32, a space. An incomplete or non-hex escape stays as it is, so "%2" and "%zz" come out
// unchanged. Decoding goes over the text once, so "%2541" becomes "%41" and not "A", and "+" is
// not treated as a space.
std::string percent_decode(std::string_view in) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && hex(in[i + 1]) >= 0 && hex(in[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(in[i + 1]) * 16 + hex(in[i + 2])));
      i += 2;
    } else {
      out.push_back(in[i]);
    }
  }
  return out;
}

// Lowers ASCII letters only and ignores the locale, which is what comparing header names needs.
// Other bytes pass through unchanged.
std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Answers a request at once, so it must run on the main thread and only once for a request. A null
// allow_origin leaves the CORS header out. The caller keeps its own reference to the request.
void finish_scheme_request(WebKitURISchemeRequest* request, const SchemeResponse& r, const char* allow_origin) {
  const gsize size = r.body.size();
  // The stream gets its own copy of the body and frees it with g_free, because WebKit may read it
  // after r is gone.
  GInputStream* stream = g_memory_input_stream_new_from_data(g_memdup2(r.body.data(), size), static_cast<gssize>(size), g_free);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, r.status, nullptr);
  if (!r.content_type.empty()) webkit_uri_scheme_response_set_content_type(response, r.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (!r.content_type.empty()) soup_message_headers_append(headers, "Content-Type", r.content_type.c_str());
  for (const auto& [name, value] : r.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  if (allow_origin != nullptr) soup_message_headers_append(headers, "Access-Control-Allow-Origin", allow_origin);
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// Gives the window its icon (the window manager reads it as _NET_WM_ICON). A picture that does not
// decode leaves the window without one: the program runs on, and says so once.
void set_window_icon(GtkWindow* window, std::string_view png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GError* error = nullptr;
  // If the write fails, its error is already set, so the close below is given no place for a
  // second one: a GError must not be written over another.
  bool read = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), &error) != 0;
  // Closed whatever the write did: an open loader complains when it goes.
  read = (gdk_pixbuf_loader_close(loader, read ? &error : nullptr) != 0) && read;
  // The loader owns the picture. The window has to take its reference before the loader is
  // released below.
  GdkPixbuf* icon = read ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (icon != nullptr) {
    gtk_window_set_icon(window, icon);
  } else {
    std::fprintf(stderr, "[telv-shell] the window icon did not decode: %s\n",
                 error != nullptr ? error->message : "no picture");
  }
  if (error != nullptr) g_error_free(error);
  g_object_unref(loader);
}

// The GTK and WebKit implementation of Shell. Work for the window goes through post_main, while
// channel_send guards its own state with a lock and can be called beside the main loop.
class WebViewShell final : public Shell {
 public:
  explicit WebViewShell(ShellConfig config) : config_(std::move(config)) {
    origin_ = config_.app_scheme + "://localhost";
    build_context();
  }

  // Destroying a window runs on_window_destroy, which clears the entry in place and does not erase
  // it, so this loop over windows_ stays valid. The context is released after the windows whose
  // views use it.
  ~WebViewShell() override {
    for (auto& w : windows_) {
      if (w.window != nullptr) gtk_widget_destroy(w.window);
    }
    if (context_ != nullptr) g_object_unref(context_);
  }

  // Returns 1 without entering the main loop when ready() says no, and 0 once the loop has ended.
  int run(const std::function<bool()>& ready) override {
    if (!ready()) return 1;
    // A polite end (SIGTERM, SIGINT) leaves the main loop the same way closing the window does.
    // Until here the signals keep their default action, so that they end the program at any
    // point of start-up: a GLib source would only see them once the loop runs.
    for (const int sig : {SIGTERM, SIGINT}) {
      // GLib calls this from the main loop and not inside the signal handler, so GTK functions may
      // be used here. The source stays installed after it has fired.
      g_unix_signal_add(sig, [](gpointer) -> gboolean {
        if (gtk_main_level() > 0) gtk_main_quit();
        return G_SOURCE_CONTINUE;
      }, nullptr);
    }
    gtk_main();
    // The program is ending: should that take long, a second signal ends it at once.
    for (const int sig : {SIGTERM, SIGINT}) std::signal(sig, SIG_DFL);
    return 0;
  }

  // Posted instead of called directly, so that another thread may ask for the end too.
  void quit() override {
    post_main([] { gtk_main_quit(); });
  }

  // Queues f for the main loop and returns without running it, even when called on the main
  // thread. The flag is tested and set under the lock, so one idle source serves a whole burst:
  // three posts before the next drain add one source, and the three functions run in the order
  // they were posted.
  void post_main(std::function<void()> f) override {
    bool schedule = false;
    {
      std::lock_guard l(post_mu_);
      posted_.push_back(std::move(f));
      schedule = !drain_scheduled_;
      drain_scheduled_ = true;
    }
    // Default priority puts posted work ahead of GTK's redraws and ordinary idle work, so that a
    // busy page does not hold back replies.
    if (schedule) g_idle_add_full(G_PRIORITY_DEFAULT, &WebViewShell::drain_posted, this, nullptr);
  }

  // Builds the window and its view, records them and starts the page load. Returns false only when
  // GTK gives no window.
  bool create_window(const WindowLayout& wanted, std::string_view start_path) override {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (window == nullptr) return false;
    gtk_window_set_title(GTK_WINDOW(window), wanted.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), wanted.width, wanted.height);
    GdkGeometry hints{};
    hints.min_width = wanted.min_width;
    hints.min_height = wanted.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    if (!wanted.icon_png.empty()) set_window_icon(GTK_WINDOW(window), wanted.icon_png);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The script carries the bridge key that on_ipc_request asks for. It goes into the top frame
    // only, so child frames are not given the key, and at document start, so it is in place before
    // the page's own scripts run.
    const std::string script = bridge_script(config_.bridge_key, config_.backend_origin, config_.start_theme);
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);

    // The context, the content manager and the automation flag can only be set while the view is
    // being constructed, hence g_object_new with properties.
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                              "user-content-manager", content, "is-controlled-by-automation",
                                              config_.automation ? TRUE : FALSE, nullptr));
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, config_.console_to_stdout ? TRUE : FALSE);
    g_signal_connect(view, "decide-policy", G_CALLBACK(&WebViewShell::on_decide_policy), this);
    g_signal_connect(view, "create", G_CALLBACK(&WebViewShell::on_create), this);
    if (config_.trace_calls) g_signal_connect(view, "load-changed", G_CALLBACK(&WebViewShell::on_load_changed), this);
    // Clears the window's entry when it is destroyed, whether by the user or by the destructor.
    // Without it windows_ would keep dangling pointers.
    g_signal_connect(window, "destroy", G_CALLBACK(&WebViewShell::on_window_destroy), this);

    GdkRGBA background;
    if (!wanted.background.empty() && gdk_rgba_parse(&background, wanted.background.c_str())) {
      // The page is slow to paint its first frame; until it does, the window shows the page's own
      // background instead of the toolkit's grey.
      webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &background);
      GtkCssProvider* css = gtk_css_provider_new();
      const std::string rule = "window { background-color: " + wanted.background + "; }";
      gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
      gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                     GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
      g_object_unref(css);
    }
    gtk_container_add(GTK_CONTAINER(window), view);
    // Recorded before the load starts, so that a call from the new page finds its window. Adding
    // an entry can move the others, so a pointer from find() must not be kept across
    // create_window.
    windows_.push_back(Window{wanted.label, window, WEBKIT_WEB_VIEW(view)});
    std::string uri = origin_;
    uri.append("/");
    uri.append(start_path);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri.c_str());
    gtk_widget_show_all(window);
    return true;
  }

  // A window that was closed counts as absent, although its entry stays in windows_.
  bool has_window(std::string_view label) override { return find(label) != nullptr; }

  // Shows the window and brings it forward. An unknown label or a closed window is passed over
  // silently.
  void present_window(std::string_view label) override {
    Window* w = find(label);
    if (w == nullptr || w->window == nullptr) return;
    gtk_widget_show(w->window);
    gtk_window_present(GTK_WINDOW(w->window));
    if (config_.trace_calls) std::fprintf(stderr, "[telv-shell] window \"%s\" presented\n", w->label.c_str());
  }

  // Sends one message to each listener of the event, through that listener's channel. payload_json
  // is pasted in as it is and must already be valid JSON, while the event name is escaped here.
  // Event "saved" for listener 4 with payload 1 gives {"event":"saved","id":4,"payload":1}.
  void emit(std::string_view event, std::string payload_json) override {
    const auto subscribers = listeners_.for_event(event);
    if (subscribers.empty()) return;
    const std::string name = nlohmann::json(std::string(event)).dump();
    for (const auto& [id, channel] : subscribers) {
      std::string message = "{\"event\":" + name + ",\"id\":" + std::to_string(id) + ",\"payload\":" + payload_json + "}";
      channel_send(channel, std::move(message));
    }
  }

  // Adds [channel, number, message] to the pending batch. Numbers count up from 0 separately for
  // each channel and are taken under the same lock as the append, so their order matches the order
  // in the batch. Two messages "a" and "b" on a fresh channel 7 leave [[7,0,"a"],[7,1,"b"] until
  // flush_batch adds the last bracket. message_json must be valid JSON, or the whole batch fails
  // to parse.
  void channel_send(std::uint64_t id, std::string message_json) override {
    bool schedule = false;
    {
      std::lock_guard l(out_mu_);
      const std::uint64_t seq = seq_[id]++;
      // An empty batch means no flush is pending, so the message that opens the batch also
      // schedules its delivery. Later ones just join it.
      if (batch_.empty()) {
        batch_.push_back('[');
        schedule = true;
      } else {
        batch_.push_back(',');
      }
      batch_.append("[" + std::to_string(id) + "," + std::to_string(seq) + ",");
      batch_.append(message_json);
      batch_.push_back(']');
    }
    // Posted after out_mu_ is released, so the two locks are never held together.
    if (schedule) post_main([this] { flush_batch(); });
  }

  std::uint64_t listen(std::string event, std::uint64_t channel) override {
    return listeners_.add(std::move(event), channel);
  }
  void unlisten(std::string_view event, std::uint64_t listener_id) override { listeners_.remove(event, listener_id); }

 private:
  // One entry for each window created. Both pointers are borrowed from GTK and become null when
  // the window is destroyed.
  struct Window {
    std::string label;
    GtkWidget* window;
    WebKitWebView* view;
  };

  // The user data of a registered scheme. The web context owns it and deletes it through the
  // destroy function given at registration.
  struct SchemeBinding {
    WebViewShell* shell;
    SchemeHandler handler;
  };

  // Finds an open window by its label, or returns null. If two open windows share a label, the
  // earlier one is found.
  Window* find(std::string_view label) {
    for (auto& w : windows_) {
      if (w.label == label && w.window != nullptr) return &w;
    }
    return nullptr;
  }

  // Finds the open window that holds this view, which is how a call is tied to the window it came
  // from.
  Window* find(WebKitWebView* view) {
    for (auto& w : windows_) {
      if (w.view == view && w.window != nullptr) return &w;
    }
    return nullptr;
  }

  // Creates the context that the views share and registers the schemes on it. This has to come
  // before the first view, because a page can only load from a scheme its context knows.
  void build_context() {
    WebKitWebsiteDataManager* data = nullptr;
    if (!config_.web_data_dir.empty()) {
      const std::string cache = config_.web_data_dir + "/cache";
      data = webkit_website_data_manager_new("base-data-directory", config_.web_data_dir.c_str(),
                                             "base-cache-directory", cache.c_str(), nullptr);
    } else {
      // With no data directory, cookies and storage live in memory and end with the program.
      data = webkit_website_data_manager_new_ephemeral();
    }
    context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);

    // The program's schemes are secure (so the page is a secure context: crypto.randomUUID and
    // the clipboard work) and CORS-enabled (so fetch from the page's origin reaches "ipc:").
    auto add = [&](const std::string& scheme, WebKitURISchemeRequestCallback cb, gpointer data_ptr, GDestroyNotify free_fn) {
      webkit_web_context_register_uri_scheme(context_, scheme.c_str(), cb, data_ptr, free_fn);
      webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
      webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    };
    for (auto& [scheme, handler] : config_.schemes) {
      add(scheme, &WebViewShell::on_scheme_request, new SchemeBinding{this, handler},
          [](gpointer p) { delete static_cast<SchemeBinding*>(p); });
    }
    add(config_.app_scheme, &WebViewShell::on_scheme_request, new SchemeBinding{this, config_.app_origin},
        [](gpointer p) { delete static_cast<SchemeBinding*>(p); });
    // The shell itself is the user data here, so there is no destroy function: the context must
    // not free it.
    add("ipc", &WebViewShell::on_ipc_request, this, nullptr);
    trust_backend_certificate();
    if (config_.automation) {
      webkit_web_context_set_automation_allowed(context_, TRUE);
      g_signal_connect(context_, "automation-started", G_CALLBACK(&WebViewShell::on_automation_started), this);
    }
  }

  // With a deployment CA, the web view (which keeps to the system's trust) would refuse the
  // backend's certificate that the program's own requests accept. One TLS handshake with the
  // backend, verified against that CA alone, gives its certificate; the web view then allows that
  // certificate for that host, and nothing else.
  struct TrustProbe {
    WebViewShell* shell;
    std::string host;
    // One reference, released by hand at the end of on_probe_connected. The "event" handler uses
    // the same pointer without a reference of its own, so it has to last as long as the connection
    // attempt.
    GTlsDatabase* database;
  };

  void trust_backend_certificate() {
    if (config_.backend_ca_file.empty()) return;
    const std::string prefix = "https://";
    const std::string& origin = config_.backend_origin;
    if (origin.rfind(prefix, 0) != 0) return;
    std::string authority = origin.substr(prefix.size());
    if (authority.empty() || authority.find('/') != std::string::npos) return;
    GError* error = nullptr;
    GTlsDatabase* database = g_tls_file_database_new(config_.backend_ca_file.c_str(), &error);
    if (database == nullptr) {
      std::fprintf(stderr, "[telv-shell] the deployment CA cannot be read: %s\n", error != nullptr ? error->message : "?");
      if (error != nullptr) g_error_free(error);
      return;
    }
    // The exception is made for a bare host name, so the port and the IPv6 brackets come off:
    // "example.org:8443" gives "example.org", and in "[::1]:8443" the bracket closes at index 4,
    // so three characters from index 1 give "::1".
    std::string host = authority;
    if (!host.empty() && host.front() == '[') {
      host = host.substr(1, host.find(']') == std::string::npos ? std::string::npos : host.find(']') - 1);
    } else if (const auto colon = host.rfind(':'); colon != std::string::npos) {
      host.resize(colon);
    }
    GSocketClient* client = g_socket_client_new();
    g_socket_client_set_tls(client, TRUE);
    g_socket_client_set_timeout(client, 20);
    // The TLS connection does not exist until the client is about to shake hands, so the database
    // can only be set from this signal.
    g_signal_connect(client, "event", G_CALLBACK(&WebViewShell::on_probe_event), database);
    auto* probe = new TrustProbe{this, host, database};
    // The port in the authority is used when there is one, and 443 otherwise. The running
    // operation keeps its own reference to the client, which is why ours can be dropped right
    // after.
    g_socket_client_connect_to_host_async(client, authority.c_str(), 443, nullptr, &WebViewShell::on_probe_connected, probe);
    g_object_unref(client);
  }

  // The handshake checks the backend against the deployment CA only.
  static void on_probe_event(GSocketClient*, GSocketClientEvent event, GSocketConnectable*, GIOStream* connection,
                             gpointer database) {
    if (event == G_SOCKET_CLIENT_TLS_HANDSHAKING && G_IS_TLS_CONNECTION(connection)) {
      g_tls_connection_set_database(G_TLS_CONNECTION(connection), G_TLS_DATABASE(database));
    }
  }

  // Ends the probe. A failed verification arrives here as a null connection, just like a network
  // error, so a certificate that does get this far has passed the check against the CA. On failure
  // the window goes on without the exception.
  static void on_probe_connected(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<TrustProbe> probe(static_cast<TrustProbe*>(data));
    GError* error = nullptr;
    GSocketConnection* connection = g_socket_client_connect_to_host_finish(G_SOCKET_CLIENT(source), result, &error);
    if (connection == nullptr) {
      std::fprintf(stderr, "[telv-shell] the backend's certificate is not trusted in the window: %s\n",
                   error != nullptr ? error->message : "?");
      if (error != nullptr) g_error_free(error);
      g_object_unref(probe->database);
      return;
    }
    // The socket client wraps a TLS connection to make it look like a socket connection, so the
    // TLS layer has to be taken out of the wrapper first.
    GIOStream* stream = G_IS_TCP_WRAPPER_CONNECTION(connection)
                            ? g_tcp_wrapper_connection_get_base_io_stream(G_TCP_WRAPPER_CONNECTION(connection))
                            : G_IO_STREAM(connection);
    // The certificate is borrowed from the connection, so it is used before the connection is
    // closed and released.
    GTlsCertificate* certificate = G_IS_TLS_CONNECTION(stream) ? g_tls_connection_get_peer_certificate(G_TLS_CONNECTION(stream)) : nullptr;
    if (certificate != nullptr) {
      webkit_web_context_allow_tls_certificate_for_host(probe->shell->context_, certificate, probe->host.c_str());
      if (probe->shell->config_.trace_calls) {
        std::fprintf(stderr, "[telv-shell] the backend's certificate verified against the deployment CA\n");
      }
    }
    g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
    g_object_unref(connection);
    g_object_unref(probe->database);
  }

  // A WebDriver session began: it names the program and is handed the one window's view. The
  // program has a single window, so a session's later asks for a new tab or window get nothing.
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "telv");
    // Parts that the version string lacks stay 0: "1.4" gives 1, 4, 0.
    unsigned parts[3] = {0, 0, 0};
    std::sscanf(std::string(common::app_version).c_str(), "%u.%u.%u", &parts[0], &parts[1], &parts[2]);
    webkit_application_info_set_version(info, parts[0], parts[1], parts[2]);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    auto* self = static_cast<WebViewShell*>(data);
    // Reset for each session, so that a later session is handed the view again.
    self->automation_view_given_ = false;
    g_signal_connect(session, "create-web-view", G_CALLBACK(&WebViewShell::on_automation_create_web_view), self);
    std::fprintf(stderr, "[telv-shell] automation session started\n");
  }

  // Gives out the view of "main", or of the first window when "main" is not open. Null tells
  // WebKit that there is no view to give.
  static WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
    auto* self = static_cast<WebViewShell*>(data);
    Window* w = self->find(std::string_view("main"));
    if (w == nullptr && !self->windows_.empty() && self->windows_.front().window != nullptr) w = &self->windows_.front();
    if (w == nullptr || self->automation_view_given_) return nullptr;
    self->automation_view_given_ = true;
    return w->view;
  }

  // Takes the whole queue under the lock and runs it after letting go. A function may therefore
  // call post_main itself without a deadlock; what it posts goes to a new idle source and waits
  // for the next turn of the loop.
  static gboolean drain_posted(gpointer self_ptr) {
    auto* self = static_cast<WebViewShell*>(self_ptr);
    std::deque<std::function<void()>> work;
    {
      std::lock_guard l(self->post_mu_);
      work.swap(self->posted_);
      // Cleared under the same lock as the swap: a post that comes after it finds the flag down
      // and schedules a new drain, so no function is left waiting in the queue.
      self->drain_scheduled_ = false;
    }
    for (auto& f : work) f();
    return G_SOURCE_REMOVE;
  }

  // Delivers the pending batch to "main", or to the first window when "main" is not open. The swap
  // leaves batch_ empty, so the next channel_send opens a new batch and schedules its own flush.
  // With no open window to run it in, the batch is dropped.
  void flush_batch() {
    std::string batch;
    {
      std::lock_guard l(out_mu_);
      batch.swap(batch_);
    }
    if (batch.empty()) return;
    batch.push_back(']');
    Window* w = find(std::string_view("main"));
    if (w == nullptr && !windows_.empty()) w = &windows_.front();
    if (w == nullptr || w->window == nullptr) return;
    const std::string js = bridge_delivery_call(batch);
    webkit_web_view_evaluate_javascript(w->view, js.data(), static_cast<gssize>(js.size()), nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }

  bool is_app_uri(const char* uri) const {
    if (uri == nullptr) return false;
    const std::string_view u(uri);
    return u.size() >= origin_.size() && u.compare(0, origin_.size(), origin_) == 0 &&
           (u.size() == origin_.size() || u[origin_.size()] == '/' || u[origin_.size()] == '?' ||
            u[origin_.size()] == '#');
  }

  // Makes the function that answers a request later, from whichever thread has the answer. It
  // holds a reference to the request, which is finished and released exactly once, on the main
  // thread: by the first answer, or by ~Once when the last copy of the function goes without one.
  // Further answers are ignored. cors decides whether the reply names the program's origin as
  // allowed.
  SchemeResponder make_responder(WebKitURISchemeRequest* request, bool cors) {
    g_object_ref(request);
    // Shared by all copies of the responder, so that they agree on whether the request has been
    // answered.
    struct Once {
      WebViewShell* shell;
      WebKitURISchemeRequest* request;
      bool cors;
      std::mutex mu;
      bool done = false;
      ~Once() {
        // A responder dropped unanswered must not leave the web view waiting forever.
        if (!done) {
          auto* shell_ptr = shell;
          auto* req = request;
          // The last copy may be dropped on another thread, so the error is posted too. The lambda
          // takes the request pointer by value, because this object is gone by the time it runs.
          shell_ptr->post_main([req] {
            GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, "no answer");
            webkit_uri_scheme_request_finish_error(req, err);
            g_error_free(err);
            g_object_unref(req);
          });
        }
      }
    };
    auto once = std::make_shared<Once>();
    once->shell = this;
    once->request = request;
    once->cors = cors;
    return [once](SchemeResponse response) {
      {
        // The lock covers only the flag. Whoever sets it owns the answer, so two threads replying
        // together cannot finish the request twice.
        std::lock_guard l(once->mu);
        if (once->done) return;
        once->done = true;
      }
      WebKitURISchemeRequest* req = once->request;
      WebViewShell* shell = once->shell;
      const bool with_cors = once->cors;
      shell->post_main([shell, req, with_cors, response = std::move(response)] {
        finish_scheme_request(req, response, with_cors ? shell->origin_.c_str() : nullptr);
        g_object_unref(req);
      });
    };
  }

  // Serves the configured schemes and the app scheme alike; the binding says which handler to
  // call. An empty handler gives a 404. The handler may keep the responder and answer after this
  // function has returned.
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* binding = static_cast<SchemeBinding*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    auto responder = binding->shell->make_responder(request, false);
    if (!binding->handler) {
      responder(SchemeResponse{404, "text/plain", {}, {}});
      return;
    }
    binding->handler(uri != nullptr ? std::string(uri) : std::string(), std::move(responder));
  }

  // Turns a call away at once, without a responder, so the caller must return and leave the
  // request alone afterwards. The reply names the program's origin, which lets the page read the
  // status and the reason, sent as a JSON string such as "refused: not a POST".
  void refuse(WebKitURISchemeRequest* request, std::uint16_t status, const char* why) {
    std::fprintf(stderr, "[telv-bridge] refused a call: %s\n", why);
    SchemeResponse r{status, "application/json", {}, nlohmann::json(std::string("refused: ") + why).dump()};
    finish_scheme_request(request, r, origin_.c_str());
  }

  // The checks run from cheap to costly: method, sending window, key, address and declared length
  // come before the body is read. Each failure answers the request itself and returns.
  static void on_ipc_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<WebViewShell*>(data);
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (method == nullptr || std::string_view(method) != "POST") {
      self->refuse(request, 405, "not a POST");
      return;
    }
    Window* window = self->find(webkit_uri_scheme_request_get_web_view(request));
    if (window == nullptr) {
      self->refuse(request, 403, "not from a window of ours");
      return;
    }
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    // The header name is passed as a C string, so bridge_key_header has to stay a null-terminated
    // constant.
    const char* key = headers != nullptr ? soup_message_headers_get_one(headers, bridge_key_header.data()) : nullptr;
    const std::string_view expected = self->config_.bridge_key;
    const std::string_view given = key != nullptr ? std::string_view(key) : std::string_view();
    // An empty configured key refuses each call and does not match an empty header. The comparison
    // takes constant time, so how long it takes does not tell how much of a key was right.
    if (expected.empty() || !common::constant_time_equal(common::as_bytes(given), common::as_bytes(expected))) {
      self->refuse(request, 403, key == nullptr ? "no bridge key" : "wrong bridge key");
      return;
    }

    ShellCall call;
    call.window_label = window->label;
    const char* origin = headers != nullptr ? soup_message_headers_get_one(headers, "Origin") : nullptr;
    // Needs both the Origin header and the page now shown in the window to be the program's own.
    // The result is passed on in the call; nothing is refused here because of it.
    call.from_app_origin = origin != nullptr && self->origin_ == origin &&
                           self->is_app_uri(webkit_web_view_get_uri(window->view));
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    std::string_view path = uri != nullptr ? std::string_view(uri) : std::string_view();
    constexpr std::string_view prefix = "ipc://localhost/";
    // substr shortens itself to what is there, so an address shorter than the prefix just compares
    // unequal.
    if (path.substr(0, prefix.size()) != prefix) {
      self->refuse(request, 400, "malformed address");
      return;
    }
    path.remove_prefix(prefix.size());
    if (const auto q = path.find_first_of("?#"); q != std::string_view::npos) path = path.substr(0, q);
    call.name = percent_decode(path);

    if (headers != nullptr) {
      SoupMessageHeadersIter it;
      soup_message_headers_iter_init(&it, headers);
      const char* name = nullptr;
      const char* value = nullptr;
      // Names are passed on in lower case, and a repeated header keeps each of its values in
      // order.
      while (soup_message_headers_iter_next(&it, &name, &value)) {
        std::string n = lower(name);
        if (n == lower(bridge_key_header)) continue;  // the key goes no further than this check
        call.headers.emplace_back(std::move(n), value);
      }
    }
    // libsoup returns the type without its parameters, so "application/json; charset=utf-8" still
    // counts as JSON. A missing type makes the call raw.
    const char* content_type = headers != nullptr ? soup_message_headers_get_content_type(headers, nullptr) : nullptr;
    call.raw = content_type == nullptr || std::string_view(content_type) != "application/json";
    // Turns away a body that declares itself too large before any of it is read. A body without a
    // declared length is counted in on_body_piece instead.
    if (headers != nullptr && soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH &&
        soup_message_headers_get_content_length(headers) > static_cast<goffset>(max_call_body)) {
      self->refuse(request, 413, "the body is too large");
      return;
    }
    if (GInputStream* body = webkit_uri_scheme_request_get_http_body(request)) {
      // Read off the main loop, piece by piece, and never past the cap.
      g_object_ref(request);
      read_body_piece(new BodyRead{self, request, body, std::move(call)});
      return;
    }
    self->dispatch_call(request, std::move(call));
  }

  // A command call whose body is still being read.
  struct BodyRead {
    WebViewShell* self;
    WebKitURISchemeRequest* request;  // a reference of our own
    GInputStream* stream;             // owned
    ShellCall call;

    // Runs on each way out of on_body_piece except the one that goes on reading. A dispatched
    // request lives on, because its responder has taken its own reference.
    ~BodyRead() {
      g_object_unref(stream);
      g_object_unref(request);
    }
  };

  // Asks for up to 65536 bytes and hands ownership of read to the callback. One read is under way
  // at a time, so the pieces arrive in order.
  static void read_body_piece(BodyRead* read) {
    g_input_stream_read_bytes_async(read->stream, 1 << 16, G_PRIORITY_DEFAULT, nullptr, on_body_piece, read);
  }

  // Handles one piece: an error refuses the call, an empty piece is the end of the stream and
  // dispatches it, and other pieces are appended before the next read.
  static void on_body_piece(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<BodyRead> read(static_cast<BodyRead*>(data));
    GError* error = nullptr;
    GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
    if (bytes == nullptr) {
      g_error_free(error);
      read->self->refuse(read->request, 400, "the body could not be read");
      return;
    }
    gsize n = 0;
    const auto* piece = static_cast<const char*>(g_bytes_get_data(bytes, &n));
    if (n == 0) {
      g_bytes_unref(bytes);
      read->self->dispatch_call(read->request, std::move(read->call));
      return;
    }
    // Checked before appending, so the stored body never exceeds max_call_body. A body of exactly
    // that size is accepted.
    if (read->call.body.size() + n > max_call_body) {
      g_bytes_unref(bytes);
      read->self->refuse(read->request, 413, "the body is too large");
      return;
    }
    read->call.body.append(piece, n);
    g_bytes_unref(bytes);
    // Ownership passes to the next callback. Without the release, read would be deleted here while
    // the new read still uses it.
    read_body_piece(read.release());
  }

  // Hands the finished call to the configured handler. A good reply is sent as 200 and a failed
  // one as 400, both with the reply's JSON as the body. A handler that drops the call without
  // replying still ends the request, through the responder.
  void dispatch_call(WebKitURISchemeRequest* request, ShellCall call) {
    auto* self = this;
    auto responder = self->make_responder(request, true);
    call.reply = [responder](CallReply reply) {
      responder(SchemeResponse{static_cast<std::uint16_t>(reply.ok ? 200 : 400), "application/json", {}, std::move(reply.json)});
    };
    if (self->config_.on_call) {
      self->config_.on_call(std::move(call));
    } else {
      // The inner quotes belong to the text, because the reply must be JSON.
      call.reply(CallReply{false, "\"no command handler\""});
    }
  }

  // Returning TRUE tells WebKit that the decision was made here, and FALSE leaves it to WebKit's
  // default. Requests for a new window are ignored whatever their address.
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    auto* self = static_cast<WebViewShell*>(data);
    (void)view;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      WebKitURIRequest* req = webkit_navigation_action_get_request(action);
      const char* uri = webkit_uri_request_get_uri(req);
      const std::string_view u = uri != nullptr ? uri : "";
      // Only the program's own origin may be shown; about:blank and srcdoc frames stay within it.
      if (self->is_app_uri(uri) || u == "about:blank" || u == "about:srcdoc") return FALSE;
      std::fprintf(stderr, "[telv-shell] navigation away from the application refused\n");
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    const char* uri = webkit_web_view_get_uri(view);
    std::fprintf(stderr, "[telv-shell] page loaded: %s\n", uri != nullptr ? uri : "");
  }

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;  // window.open never opens anything
  }

  // Clears the entry but keeps it in windows_, as the destructor may be looping over the list at
  // this moment. The same pass finds out whether another window is still open.
  static void on_window_destroy(GtkWidget* widget, gpointer data) {
    auto* self = static_cast<WebViewShell*>(data);
    bool any = false;
    for (auto& w : self->windows_) {
      if (w.window == widget) {
        w.window = nullptr;
        w.view = nullptr;
      }
      any = any || w.window != nullptr;
    }
    // In the destructor the main loop has already ended, so there is nothing to quit; the level
    // check covers that case.
    if (!any && gtk_main_level() > 0) gtk_main_quit();  // the last window closed: the program exits
  }

  ShellConfig config_;
  // Scheme and host without a trailing slash, the form in which an Origin header is written. It is
  // compared with that header and sent back as the allowed origin.
  std::string origin_;
  WebKitWebContext* context_ = nullptr;
  std::vector<Window> windows_;
  EventListeners listeners_;
  bool automation_view_given_ = false;

  // Guards posted_ and drain_scheduled_, which change together.
  std::mutex post_mu_;
  std::deque<std::function<void()>> posted_;
  // True from the first post until drain_posted takes the queue, which means an idle source is on
  // its way.
  bool drain_scheduled_ = false;

  // Guards batch_ and seq_, so that a number and its place in the batch are settled in one step.
  std::mutex out_mu_;
  // Either empty or an open JSON array that still lacks its closing bracket.
  std::string batch_;
  // The next number for each channel. A channel seen for the first time starts at 0, the value a
  // new map entry gets.
  std::unordered_map<std::uint64_t, std::uint64_t> seq_;
};

}  // namespace

// Returns null when GTK cannot start, for example without a display. GTK removes the options it
// knows from argc and argv, so the caller should read its own arguments after this call.
std::unique_ptr<Shell> make_web_view_shell(ShellConfig config, int& argc, char**& argv) {
  // GDK names its hidden client-leader window after the application name; the package name
  // there leaves the window "main" the only window titled with the product name.
  g_set_application_name("telv-desktop");
  if (!gtk_init_check(&argc, &argv)) return nullptr;
  return std::make_unique<WebViewShell>(std::move(config));
}

}  // namespace telv::platform
