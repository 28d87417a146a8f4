#pragma once
// The application handle: what every command body, task and handler reaches the rest of the
// program through — the context, the runtime, the shell and the managed state.
#include "app/app_context.h"
#include "app/dispatcher.h"
#include "app/managed_state.h"
#include "audio/now_playing.h"
#include "platform/media_controls.h"
#include "app/updates.h"
#include "platform/runtime.h"
#include "platform/shell.h"
#include "sync/sync_app.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <future>
#include <thread>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace telv::app {

struct App {
  App(AppContext ctx, platform::Runtime& rt) : context(std::move(ctx)), runtime(rt) {}

  AppContext context;
  platform::Runtime& runtime;
  platform::Shell* shell = nullptr;
  std::filesystem::path data_dir;
  bool trace_calls = false;  // one stderr line per command run or refused (test runs)
  bool test_hooks = false;   // the window-test commands "plugin:test|..." (--test-page runs only)
  std::string test_bridge_key;  // --test-page runs only: lets a test frame of another origin carry the right key

  // Managed state; each is set once by the setup step.
  std::unique_ptr<Slot> slot;
  std::unique_ptr<TutorTurns> turns;
  std::unique_ptr<DuelStreams> streams;
  std::unique_ptr<Pending> pending;
  std::unique_ptr<NarrationState> narration;

  // Touched on the main thread only: the desktop's media controls (none without a session bus)
  // and the playback state they were last given.
  std::unique_ptr<platform::MediaControls> media_controls;
  std::optional<audio::NowPlayingMemory> now_playing_memory;
  // Self-update: the program file and arguments of this launch (resolved at start, so that a
  // replaced file is still found), and what its tasks wait on and run.
  std::filesystem::path program_path;
  std::vector<std::string> launch_args;
  UpdateParts updates;

  // Held while the secret store is being opened by keychain_retry.
  std::mutex secret_store_opening;
  // The start-up opening of the secret store runs on its own thread, so that a keychain that takes
  // its time holds up neither the window nor the page; commands wait for `secret_store_opened`, so
  // that none finds the store closed only because the keychain has not answered yet. The thread is
  // joined at exit, before the runtime stops.
  std::thread secret_store_opener;
  std::shared_future<void> secret_store_opened;

  CommandBodies bodies = default_command_bodies();

  // The application as the sync subsystem sees it; made on first use (app_sync, sync_hooks.h).
  std::once_flag sync_once;
  std::unique_ptr<sync::SyncApp> sync;

  // Native listeners of shell events ("deep-link://new-url").
  void listen_native(std::string event, std::function<void(const std::string& payload)> handler) {
    std::lock_guard l(listeners_mu_);
    listeners_.emplace_back(std::move(event), std::move(handler));
  }

  // Sends an event to its native listeners and to the page.
  void emit(std::string_view event, const nlohmann::ordered_json& payload) {
    const std::string text = payload.dump();
    std::vector<std::function<void(const std::string&)>> native;
    {
      std::lock_guard l(listeners_mu_);
      for (const auto& [name, fn] : listeners_) {
        if (name == event) native.push_back(fn);
      }
    }
    for (const auto& fn : native) fn(text);
    if (shell != nullptr) shell->emit(event, text);
  }

 private:
  std::mutex listeners_mu_;
  std::vector<std::pair<std::string, std::function<void(const std::string&)>>> listeners_;
};

}  // namespace telv::app
