/*
 * Checks for a new version of the program and installs it. A check builds an updater and queries
 * it on the blocking pool; a found update is parked in `app.pending`, from where the next
 * installation takes it instead of checking again. The installation runs in a fixed order: save
 * the listening state, sync within a time limit, download to a staged file, verify, commit,
 * restart. Failures come back as short error codes. `app.pending->mu` guards the parked update,
 * and `app.pending->installing` keeps installations apart.
 */
#include "app/updates.h"

#include "app/app_handle.h"
#include "app/narration.h"
#include "app/sync_hooks.h"
#include "sync/sync_lock.h"

#include <asio/redirect_error.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <cstdio>
#include <optional>
#include <utility>

namespace telv::app {
namespace {

using json = nlohmann::ordered_json;
using platform::FoundUpdate;

json update_failure(std::string_view code) {
  json out;
  out["ok"] = false;
  out["error"] = code;
  return out;
}

void report(std::string_view tag, const std::string& why) {
  std::fprintf(stderr, "[telv-update] %.*s: %s\n", static_cast<int>(tag.size()), tag.data(), why.c_str());
}

// The updater built and its check run, on the blocking pool.
using CheckOutcome = common::Result<std::optional<FoundUpdate>, std::string>;
// `built` tells apart two failures that both leave an error in `outcome`: an updater that could
// not be set up ("unavailable" to the installation) and a check that failed ("offline").
struct BuiltAndChecked {
  bool built = false;
  CheckOutcome outcome;
};

asio::awaitable<BuiltAndChecked> build_and_check(App& app) {
  co_return co_await app.runtime.spawn_blocking([&app]() -> BuiltAndChecked {
    auto updater = build_updater(app);
    if (!updater) return {false, common::fail(std::move(updater.error()))};
    return {true, updater->check()};
  });
}

// Runs `pass` for at most `limit` on `timer`; a pass still running then goes on by itself.
asio::awaitable<void> run_for_at_most(App& app, asio::awaitable<void> pass, platform::WaitTimer& timer,
                                      std::chrono::milliseconds limit) {
  using Ended = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;
  // Room for two messages, one from each task: `try_send` needs no waiting receiver, and the
  // shared pointer keeps the channel alive for whichever task ends last.
  auto ended = std::make_shared<Ended>(co_await asio::this_coro::executor, 2);
  app.runtime.spawn([ended, p = std::move(pass)]() mutable -> asio::awaitable<void> {
    co_await std::move(p);
    (void)ended->try_send(asio::error_code(), true);
  });
  app.runtime.spawn([ended, &timer, limit]() -> asio::awaitable<void> {
    co_await timer.wait(limit);
    (void)ended->try_send(asio::error_code(), true);
  });
  {
      // The first message ends the wait, whether it comes from the pass or the timer. A channel
      // error goes into `ignored` rather than being thrown, so it cannot stop the installation.
      asio::error_code ignored;
      (void)co_await ended->async_receive(asio::redirect_error(asio::use_awaitable, ignored));
    }
}

}  // namespace

UpdateParts default_update_parts(App& app) {
  UpdateParts parts;
  parts.timer = std::make_shared<platform::SteadyWaitTimer>();
  // The pass checks the account itself and skips while another one runs.
  parts.final_sync_pass = [&app](std::shared_ptr<const store::SlotContent>) {
    return sync::try_sync_pass(app_sync(app));
  };
  return parts;
}

common::Result<platform::Updater, std::string> build_updater(const App& app) {
  const DeploymentSettings& d = app.context.deployment;
  platform::UpdaterSettings s;
  s.endpoint = d.update_endpoint;
  s.public_key = d.update_public_key;
  s.current_version = app.context.version;
  s.user_agent = "TELV-Desktop/" + app.context.version;
  if (!d.tls_ca_file.empty()) s.ca_file = d.tls_ca_file;
  return platform::Updater::build(s);
}

json update_info_json(const FoundUpdate& update) {
  json out;
  out["version"] = update.version;
  out["current"] = update.current;
  out["notes"] = update.notes ? json(*update.notes) : json(nullptr);
  return out;
}

asio::awaitable<json> check_for_update(App& app) {
  BuiltAndChecked checked = co_await build_and_check(app);
  json out;
  if (!checked.outcome) {
    report("check failed", checked.outcome.error());
    out["available"] = false;
    out["error"] = "check_failed";
    co_return out;
  }
  // Two layers: the result says whether the check worked, the optional inside it whether there is
  // an update.
  if (!*checked.outcome) {
    out["available"] = false;
    co_return out;
  }
  out["available"] = true;
  out["update"] = update_info_json(**checked.outcome);
  {
    std::lock_guard l(app.pending->mu);
    app.pending->update = std::move(**checked.outcome);
  }
  co_return out;
}

asio::awaitable<void> update_checker_loop(App& app) {
  const std::shared_ptr<platform::WaitTimer> timer = app.updates.timer;
  co_await timer->wait(update_first_check_after);
  for (;;) {
    const json result = co_await check_for_update(app);
    if (result.value("available", false)) app.emit("update-available", result["update"]);
    // The pause starts when the check has ended, so the checks of this loop never overlap; a
    // failed check has "available" false and is simply tried again after the interval.
    co_await timer->wait(update_check_interval);
  }
}

void spawn_update_checker(App& app) { app.runtime.spawn(update_checker_loop(app)); }

asio::awaitable<json> update_install(App& app, Channel progress) {
  // One installation at a time: two would write the same ".vtmp", and one could rename a file
  // the other is still writing. A second waits for the first to fail (success restarts).
  const platform::AsyncMutex::Guard installing = co_await app.pending->installing.lock();
  co_await stop_narration(app);
  co_await flush_listening_time(app);

  std::optional<FoundUpdate> update;
  {
    std::lock_guard l(app.pending->mu);
    // Taken out, not copied, so a failed installation makes the next attempt check afresh. The
    // reset is needed because a moved-from optional still counts as holding a value.
    update = std::move(app.pending->update);
    app.pending->update.reset();
  }
  if (!update) {
    BuiltAndChecked checked = co_await build_and_check(app);
    if (!checked.built) co_return update_failure("unavailable");
    if (!checked.outcome) co_return update_failure("offline");
    if (!*checked.outcome) co_return update_failure("no_update");
    update = std::move(**checked.outcome);
  }

  progress.send(json{{"phase", "syncing"}});
  if (auto content = app.slot->get()) {
    const std::shared_ptr<platform::WaitTimer> timer = app.updates.timer;
    auto pass = app.updates.final_sync_pass(std::move(content));
    co_await run_for_at_most(app, std::move(pass), *timer, update_final_sync_limit);
  }

  // Capturing locals by reference works because the coroutine stays suspended, with its frame
  // alive, until this job has finished.
  auto installed = co_await app.runtime.spawn_blocking([&app, &update, &progress]() -> common::Result<void, std::string> {
    auto updater = build_updater(app);
    if (!updater) return common::fail(std::move(updater.error()));
    // Straight to the file beside the program as it arrives, never whole in memory.
    auto staged = platform::StagedProgram::create(app.program_path);
    if (!staged) return common::fail(std::move(staged.error()));
    std::uint64_t received = 0;
    auto downloaded = updater->download(*update, [&](std::size_t piece, std::optional<std::uint64_t> total) {
      received += piece;
      json message;
      message["phase"] = "downloading";
      message["downloaded"] = received;
      message["total"] = total ? json(*total) : json(nullptr);
      progress.send(message);
    }, *staged);
    if (!downloaded) return downloaded;
    // Verification comes before the commit, so a download that fails it never replaces the
    // program.
    if (auto verified = updater->verify(*update, *staged); !verified) return verified;
    return staged->commit();
  });
  if (!installed) {
    report("install failed", installed.error());
    co_return update_failure("install_failed");
  }
  progress.send(json{{"phase", "restarting"}});
  // Returns only when the restart failed. The new program file is already committed by then,
  // though the answer is still "install_failed".
  const std::string why = platform::restart_program(app.program_path, app.launch_args);
  report("install failed", "the new version is in place but " + why);
  co_return update_failure("install_failed");
}

}  // namespace telv::app
