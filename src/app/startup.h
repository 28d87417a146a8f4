#pragma once
// Program start-up and shutdown: `run` makes the bridge key, claims the single instance, sets up
// the URL schemes and the command bridge, builds the application context on a thread with an
// 8 MiB stack, runs the setup step and the shell's main loop, and on exit waits for narration to
// stop and listening time to be written.
#include "app/app_context.h"
#include "app/deep_links.h"
#include "store/slot.h"

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace telv::app {

struct App;

// Opens the secret store and builds the Slot's content; nothing when it cannot be opened.
// Blocking (keychain and files).
std::shared_ptr<const store::SlotContent> open_secret_store(App& app);

// Runs the program; returns the process's exit status.
int run(int argc, char** argv, AssetTable assets);

// Runs `body` on a new thread with an 8 MiB stack and waits for it; false when the thread cannot
// be created.
bool run_on_context_thread(const std::function<void()>& body, std::size_t stack_size = 8u * 1024u * 1024u);

// The setup step, on the main thread before the first window exists. False when the window
// "main" could not be created.
bool setup_app(App& app, std::optional<std::vector<DeepLinkUrl>> launch_urls, std::string_view start_path = {});

// The post-unlock step: restores the account when the secret store is open. Returns the status.
asio::awaitable<nlohmann::ordered_json> after_unlock(App& app, std::optional<std::vector<DeepLinkUrl>> launch_urls);

void spawn_startup_unlock(App& app, std::optional<std::vector<DeepLinkUrl>> launch_urls);

enum class RunEvent { exit_requested, exit };

// Exit: blocks until narration has stopped and listening time is written. Other events pass.
void on_run_event(App& app, RunEvent event);

}  // namespace telv::app
