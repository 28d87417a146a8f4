#pragma once
// Self-update of the program: one check wrapper shared by the command and the background
// checker, the checker task, and the installation that saves, syncs, downloads, verifies,
// replaces the program and restarts it. The facility itself sits in platform/updater.h.
#include "app/channel.h"
#include "common/result.h"
#include "platform/updater.h"
#include "platform/wait_timer.h"
#include "store/slot.h"

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace telv::app {

struct App;

inline constexpr std::chrono::seconds update_first_check_after{20};
inline constexpr std::chrono::seconds update_check_interval{21'600};
inline constexpr std::chrono::seconds update_final_sync_limit{30};

// The last sync pass before an installation; its outcome is not looked at.
using FinalSyncPass = std::function<asio::awaitable<void>(std::shared_ptr<const store::SlotContent>)>;

// What the updater's tasks wait on and run; set by the setup step, replaced by tests.
struct UpdateParts {
  std::shared_ptr<platform::WaitTimer> timer;
  FinalSyncPass final_sync_pass;
};

// The real parts: the steady clock and the sync driver's `try_sync_pass`.
UpdateParts default_update_parts(App& app);

// The updater for the application's deployment settings and running version.
common::Result<platform::Updater, std::string> build_updater(const App& app);

// {"version", "current", "notes"} of a found update.
nlohmann::ordered_json update_info_json(const platform::FoundUpdate& update);

// One check: {"available": true, "update": ...} (the update kept in `Pending`), {"available":
// false}, or {"available": false, "error": "check_failed"} with one diagnostic line.
asio::awaitable<nlohmann::ordered_json> check_for_update(App& app);

// Checks 20 s after it starts and then 21,600 s after each check ends, emitting
// "update-available" after every check that offers an update. Runs until the program ends.
asio::awaitable<void> update_checker_loop(App& app);
void spawn_update_checker(App& app);

// The installation. Answers {"ok": false, "error": code} on failure; on success the program
// starts again in this process and nothing is answered.
asio::awaitable<nlohmann::ordered_json> update_install(App& app, Channel progress);

}  // namespace telv::app
