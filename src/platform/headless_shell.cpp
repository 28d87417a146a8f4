#include "platform/headless_shell.h"

#include "common/encoding.h"
#include "common/json_reader.h"
#include "platform/event_listeners.h"

#include <nlohmann/json.hpp>

#include <glib.h>
#include <glib-unix.h>

#include <csignal>
#include <vector>

#include <utility>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

namespace telv::platform {
namespace {

using nlohmann::json;

class HeadlessShell final : public Shell {
 public:
  HeadlessShell(ShellConfig config, std::FILE* in, std::FILE* out)
      : config_(std::move(config)), in_(in), out_(out) {}

  ~HeadlessShell() override {
    if (reader_.joinable()) reader_.detach();  // blocked in a read of the input; the process is ending
  }

  // The main thread runs a GLib main loop, as the window's does, so that what lives on the main
  // context (the media controls on the session bus) is served here too. Posted work and every
  // change of the end condition schedule a pump on that loop.
  int run(const std::function<bool()>& ready) override {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    {
      std::lock_guard l(mu_);
      loop_ = loop;
    }
    const bool started = ready();
    if (started) {
      reader_ = std::thread([this] { read_loop(); });
      {
        std::lock_guard l(mu_);
        wake();
      }
      // A polite end (SIGTERM, SIGINT) quits at once, as the window's does, without waiting for
      // the calls still running: the program's end stops their transfers and saves narration.
      // The end of the input is gentler: every call is answered first.
      std::vector<guint> sources;
      for (const int sig : {SIGTERM, SIGINT}) {
        sources.push_back(g_unix_signal_add(sig, [](gpointer self) -> gboolean {
          static_cast<HeadlessShell*>(self)->quit();
          return G_SOURCE_CONTINUE;
        }, this));
      }
      g_main_loop_run(loop);
      for (const guint id : sources) g_source_remove(id);
      // The program is ending: should that take long, a second signal ends it at once.
      for (const int sig : {SIGTERM, SIGINT}) std::signal(sig, SIG_DFL);
    }
    {
      std::lock_guard l(mu_);
      loop_ = nullptr;
    }
    // Pumps scheduled meanwhile run now, while the shell is still there to be pumped.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_main_loop_unref(loop);
    std::fflush(out_);
    return started ? 0 : 1;
  }

  void quit() override {
    std::lock_guard l(mu_);
    quit_ = true;
    wake();
  }

  void post_main(std::function<void()> f) override {
    std::lock_guard l(mu_);
    queue_.push_back(std::move(f));
    wake();
  }

  bool create_window(const WindowLayout& window, std::string_view) override {
    std::lock_guard l(mu_);
    windows_.push_back(window.label);
    return true;
  }

  bool has_window(std::string_view label) override {
    std::lock_guard l(mu_);
    for (const auto& w : windows_) {
      if (w == label) return true;
    }
    return false;
  }

  void present_window(std::string_view label) override {
    if (has_window(label)) std::fprintf(stderr, "[telv-shell] window \"%.*s\" presented\n", static_cast<int>(label.size()), label.data());
  }

  // As the window delivers them: to the channels that listen for the event, nothing otherwise, so
  // that no event (a sign-in callback's code among them) reaches stdout unasked.
  void emit(std::string_view event, std::string payload_json) override {
    const auto subscribers = listeners_.for_event(event);
    if (subscribers.empty()) return;
    const std::string name = json(std::string(event)).dump();
    for (const auto& [id, channel] : subscribers) {
      channel_send(channel, "{\"event\":" + name + ",\"id\":" + std::to_string(id) + ",\"payload\":" + payload_json + "}");
    }
  }

  void channel_send(std::uint64_t id, std::string message_json) override {
    std::lock_guard l(out_mu_);
    const std::uint64_t seq = seq_[id]++;
    const std::string line = "{\"channel\":\"" + std::to_string(id) + "\",\"seq\":" + std::to_string(seq) +
                             ",\"message\":" + message_json + "}\n";
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fflush(out_);
  }

  std::uint64_t listen(std::string event, std::uint64_t channel) override {
    return listeners_.add(std::move(event), channel);
  }
  void unlisten(std::string_view event, std::uint64_t listener_id) override { listeners_.remove(event, listener_id); }

 private:
  // Under `mu_`: schedules a pump on the main loop while it runs; callable from any thread. Work
  // posted before the loop runs waits for its first pump.
  void wake() {
    if (loop_ != nullptr) g_idle_add(&HeadlessShell::pump, this);
  }

  // On the main thread: runs the posted work in order, then ends the loop once asked to or once
  // the input is done and every call has been answered.
  static gboolean pump(gpointer self_ptr) {
    auto* self = static_cast<HeadlessShell*>(self_ptr);
    for (;;) {
      std::function<void()> f;
      {
        std::lock_guard l(self->mu_);
        if (self->queue_.empty()) {
          if ((self->quit_ || (self->input_done_ && self->unanswered_ == 0)) && self->loop_ != nullptr) {
            g_main_loop_quit(self->loop_);
          }
          return G_SOURCE_REMOVE;
        }
        f = std::move(self->queue_.front());
        self->queue_.pop_front();
      }
      f();
    }
  }

  void write_line(const std::string& text) {
    std::lock_guard l(out_mu_);
    std::fwrite(text.data(), 1, text.size(), out_);
    std::fputc('\n', out_);
    std::fflush(out_);
  }

  // The "id" of a line the reader refused, when it is a plain value; null otherwise. Every nested
  // value is left out while parsing, so nothing deep is ever built.
  static json readable_id(const std::string& line) {
    const json::parser_callback_t shallow = [](int depth, json::parse_event_t event, json&) {
      return depth == 0 || (event != json::parse_event_t::object_start && event != json::parse_event_t::array_start);
    };
    const json top = json::parse(line, shallow, /*allow_exceptions=*/false);
    if (!top.is_object()) return nullptr;
    const auto it = top.find("id");
    return it != top.end() && it->is_primitive() ? *it : json(nullptr);
  }

  void read_loop() {
    // A request line carries one command body plus its envelope.
    constexpr std::size_t max_line = max_call_body + 4096;
    std::string line;
    int c = 0;
    for (;;) {
      line.clear();
      bool too_long = false;
      while ((c = std::fgetc(in_)) != EOF && c != '\n') {
        if (line.size() < max_line) line.push_back(static_cast<char>(c));
        else too_long = true;  // the rest of the line is read and dropped
      }
      if (too_long) {
        write_line("{\"id\":null,\"err\":" + json("request line too long").dump() + "}");
      } else if (!line.empty()) {
        post_main([this, l = std::move(line)] { handle_line(l); });
      }
      if (c == EOF) break;
    }
    std::lock_guard l(mu_);
    input_done_ = true;
    wake();
  }

  void handle_line(const std::string& line) {
    // Bodies keep their members in the order sent, as the window's bridge keeps them: a stored
    // document must not come out differently for having come through the twin.
    auto read = common::read_json<nlohmann::ordered_json>(line);
    if (!read) {
      const auto& e = read.error();
      const std::string why = !e.over_limit      ? std::string("malformed request line")
                              : e.member.empty() ? e.message
                                                 : e.member + " " + e.message;
      write_line("{\"id\":" + readable_id(line).dump() + ",\"err\":" + json(why).dump() + "}");
      return;
    }
    nlohmann::ordered_json& request = *read;
    if (!request.is_object() || !request.contains("id") || !request.contains("cmd") || !request["cmd"].is_string()) {
      write_line("{\"id\":null,\"err\":" + json("malformed request line").dump() + "}");
      return;
    }
    const nlohmann::ordered_json id = request["id"];
    ShellCall call;
    call.name = request["cmd"].get<std::string>();
    call.window_label = "main";
    call.from_app_origin = true;
    if (request.contains("raw")) {
      const auto bytes = request["raw"].is_string() ? common::base64_decode_strict(request["raw"].get<std::string>())
                                                    : std::nullopt;
      if (!bytes) {
        write_line("{\"id\":" + id.dump() + ",\"err\":" + json("raw is not base64").dump() + "}");
        return;
      }
      call.raw = true;
      call.body.assign(bytes->begin(), bytes->end());
      if (request.contains("headers") && request["headers"].is_object()) {
        for (const auto& [k, v] : request["headers"].items()) {
          std::string name = k;
          for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
          call.headers.emplace_back(name, v.is_string() ? v.get<std::string>() : v.dump());
        }
      }
    } else {
      call.body = request.contains("args") ? request["args"].dump() : std::string("{}");
    }
    {
      std::lock_guard l(mu_);
      ++unanswered_;
    }
    call.reply = [this, id, once = std::make_shared<std::once_flag>()](CallReply reply) {
      std::call_once(*once, [&] {
        write_line("{\"id\":" + id.dump() + (reply.ok ? ",\"ok\":" : ",\"err\":") + reply.json + "}");
        std::lock_guard l(mu_);
        --unanswered_;
        wake();
      });
    };
    if (config_.on_call) {
      config_.on_call(std::move(call));
    } else {
      call.reply(CallReply{false, json("no command handler").dump()});
    }
  }

  ShellConfig config_;
  std::FILE* in_;
  std::FILE* out_;
  std::thread reader_;

  std::mutex mu_;
  GMainLoop* loop_ = nullptr;
  std::deque<std::function<void()>> queue_;
  bool quit_ = false;
  bool input_done_ = false;
  int unanswered_ = 0;  // calls read but not yet answered
  std::vector<std::string> windows_;

  std::mutex out_mu_;
  std::unordered_map<std::uint64_t, std::uint64_t> seq_;
  EventListeners listeners_;
};

}  // namespace

std::unique_ptr<Shell> make_headless_shell(ShellConfig config, std::FILE* in, std::FILE* out) {
  return std::make_unique<HeadlessShell>(std::move(config), in, out);
}

}  // namespace telv::platform
