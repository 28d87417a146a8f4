#include "app/narration.h"
#include "app/account_hooks.h"

#include "account/account_slot.h"
#include "app/app_handle.h"
#include "app/startup.h"
#include "app/sync_hooks.h"
#include "platform/opener.h"
#include "sync/sync_commands.h"
#include "sync/sync_lock.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <thread>

extern char** environ;

namespace telv::app {
namespace {

// Runs `program url` without a shell and reaps it when it ends.
bool run_test_opener(const std::string& program, const std::string& url) {
  std::string arg0 = program;
  std::string arg1 = url;
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return false;
  std::thread([pid] {
    int status = 0;
    waitpid(pid, &status, 0);
  }).detach();
  return true;
}

account::BrowserOpener browser_opener() {
#ifdef TELV_TEST_HOOKS
  // Test runs (and scripts/run against the fake backend) have no browser: a program that
  // follows the sign-in page's redirects stands in for it.
  if (const char* program = std::getenv("TELV_TEST_OPENER"); program != nullptr && program[0] != '\0') {
    return [p = std::string(program)](const std::string& url) { return run_test_opener(p, url); };
  }
#endif
  return [](const std::string& url) { return platform::open_url(url).has_value(); };
}

}  // namespace

account::AccountCoreParts account_core_parts(App& app) {
  const DeploymentSettings& d = app.context.deployment;
  account::AccountCoreParts parts;
  parts.settings.api_base = d.backend_origin;
  parts.settings.auth_base = d.auth_origin;
  parts.settings.auth_key = d.auth_client_key;
  parts.settings.redirect_page = d.sign_in_page;
  parts.settings.app_version = app.context.version;
  std::optional<std::filesystem::path> ca;
  if (!d.tls_ca_file.empty()) ca = d.tls_ca_file;
  parts.http = account::make_account_http_client(parts.settings, ca);
  parts.runtime = &app.runtime;
  parts.open_in_browser = browser_opener();
  return parts;
}

account::AccountNeighbours account_neighbours(App& app) {
  account::AccountNeighbours n;
  n.stop_narration = [&app] { return stop_narration(app); };
  n.flush_listening_time = [&app] { return flush_listening_time(app); };
  n.spawn_sync_pass = [&app](const account::AccountStatus& s) { sync::spawn_sync_pass(app_sync(app), s); };
  // Takes the sync lock itself, so a running pass ends before the store goes.
  n.forget_account_store = [&app]() { return sync::forget_account_store(app_sync(app)); };
  return n;
}

std::shared_ptr<account::AccountCore> slot_account(App& app) {
  auto content = app.slot ? app.slot->get() : nullptr;
  return content ? content->account : nullptr;
}

void emit_account_status(App& app, const account::AccountStatus& status) {
  app.emit("account-status", account::account_status_json(status));
}

}  // namespace telv::app
