#pragma once
// A real application handle for tests: the runtime, the headless shell writing into a memory
// stream (so channel messages and events can be read back), a small asset table, and the
// managed state as the setup step creates it.
#include "app/app_handle.h"
#include "app/dispatcher.h"
#include "app/narration.h"
#include "platform/headless_shell.h"
#include "support/fake_audio_output.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace telv::app::testing {

inline const EmbeddedAsset* small_assets() {
  static const char page[] = "<html>page</html>";
  static const EmbeddedAsset table[] = {
      {"/index.html", reinterpret_cast<const std::uint8_t*>(page), sizeof page - 1, sizeof page - 1}};
  return table;
}

class AppFixture {
 public:
  // The player plays on a made-up device (at the profile's speed), study time and position saves
  // run on `clocks`.
  explicit AppFixture(test_support::FakeDeviceProfile device = {}, StudyClocks clocks = {}) : runtime_(2, 2) {
    // Nothing here may reach the user's real keychain or data directory (keychain_retry opens
    // the secret store): the failing in-memory keychain, and a private data directory.
    ::setenv("TELV_TEST_KEYCHAIN", "unavailable", 1);
    data_dir_ = std::filesystem::temp_directory_path() / ("telv-app-test-" + std::to_string(::getpid()));
    out_ = open_memstream(&buf_, &len_);
    shell_ = platform::make_headless_shell(platform::ShellConfig{}, stdin, out_);
    auto ctx = build_app_context(AssetTable(small_assets(), 1), built_in_deployment());
    app_ = std::make_unique<App>(std::move(*ctx), runtime_);
    app_->shell = shell_.get();
    app_->data_dir = data_dir_;
    app_->slot = std::make_unique<Slot>();
    app_->turns = std::make_unique<TutorTurns>();
    app_->streams = std::make_unique<DuelStreams>();
    app_->pending = std::make_unique<Pending>();
    // A player on a made-up device: nothing here may play on the machine's sound server.
    device_ = std::make_shared<test_support::FakeAudioOutput>(device);
    start_narration(*app_, device_, std::move(clocks));
  }
  ~AppFixture() {
    runtime_.shutdown();
    app_.reset();
    shell_.reset();
    std::fclose(out_);
    std::free(buf_);
    std::error_code ec;
    std::filesystem::remove_all(data_dir_, ec);
  }

  App& app() { return *app_; }
  test_support::FakeAudioOutput& device() { return *device_; }

  struct Outcome {
    bool handled = false;
    bool answered = false;
    platform::CallReply reply;
  };

  // Dispatches one call and waits (up to 5 s) for its answer.
  Outcome call(std::string name, std::variant<nlohmann::ordered_json, RawCall> payload) {
    auto promise = std::make_shared<std::promise<platform::CallReply>>();
    auto future = promise->get_future();
    CommandCall c;
    c.name = std::move(name);
    c.payload = std::move(payload);
    c.reply = [promise](platform::CallReply r) { promise->set_value(std::move(r)); };
    Outcome o;
    o.handled = dispatch_command(*app_, std::move(c));
    if (o.handled && future.wait_for(std::chrono::seconds(5)) == std::future_status::ready) {
      o.answered = true;
      o.reply = future.get();
    }
    return o;
  }

  // The messages sent on channel `id` so far, oldest first.
  std::vector<nlohmann::ordered_json> on_channel(std::uint64_t id) {
    std::vector<nlohmann::ordered_json> out;
    for (const auto& line : output()) {
      const auto v = nlohmann::ordered_json::parse(line, nullptr, false);
      if (v.is_object() && v.value("channel", "") == std::to_string(id)) out.push_back(v["message"]);
    }
    return out;
  }

  // Everything the shell wrote so far, one line per entry.
  std::vector<std::string> output() {
    // The shell writes from other threads; holding the stream's lock keeps the buffer still
    // while it is copied (a flush may move it).
    flockfile(out_);
    std::fflush(out_);
    std::string text(buf_, len_);
    funlockfile(out_);
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
      const auto end = text.find('\n', start);
      lines.push_back(text.substr(start, end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return lines;
  }

 private:
  std::filesystem::path data_dir_;
  platform::Runtime runtime_;
  char* buf_ = nullptr;
  std::size_t len_ = 0;
  std::FILE* out_ = nullptr;
  std::unique_ptr<platform::Shell> shell_;
  std::shared_ptr<test_support::FakeAudioOutput> device_;
  std::unique_ptr<App> app_;
};

}  // namespace telv::app::testing
