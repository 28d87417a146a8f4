/*
 * Works out the access state of the account and keeps it beside the session. The outcome of
 * obtaining an access token decides the state, and the app floor check may then replace it.
 * Functions change the shared state in short scopes under the core's mutex, do slow work between
 * them, and end with a fresh snapshot. Another coroutine can therefore see or change the state
 * between two scopes.
 */
#include "account/account_core.h"

#include "account/app_floor.h"
#include "account/backend_client.h"
#include "common/saturating.h"

namespace telv::account {
namespace {

// The first `n` characters (not bytes) of UTF-8 text.
std::string first_chars(const std::string& text, std::size_t n) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // UTF-8 continuation bytes look like 10xxxxxx, so only the first byte of a character counts.
    // The cut falls where character n + 1 starts and never splits one: for "éa" and n = 1 it comes
    // at byte 2 and keeps "é".
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (count == n) return text.substr(0, i);
      ++count;
    }
  }
  return text;
}

}  // namespace

// Long details lose their end: "sign-in failed: " takes 16 characters and leaves 24 for the
// detail.
std::string access_error_code(const AccountError& e) { return first_chars(e.text(), 40); }

// `parts.runtime` must not be null. The runtime, and a clock or random source passed in, are kept
// as references and must outlive the core.
AccountCore::AccountCore(AccountCoreParts parts)
    : settings(std::move(parts.settings)),
      http(std::move(parts.http)),
      secrets(std::move(parts.secrets)),
      runtime(*parts.runtime),
      clock(parts.clock != nullptr ? *parts.clock : common::system_clock()),
      random(parts.random != nullptr ? *parts.random : common::os_random()),
      open_in_browser(std::move(parts.open_in_browser)),
      device_id(std::move(parts.device_id)) {}

std::shared_ptr<const common::HttpClient> make_account_http_client(const AccountSettings& settings,
                                                                   std::optional<std::filesystem::path> ca_file) {
  common::HttpClientConfig config;
  config.user_agent = "TELV-Desktop/" + settings.app_version;
  config.timeout = std::chrono::seconds(30);
  config.ca_file = std::move(ca_file);
  return std::make_shared<const common::HttpClient>(std::move(config));
}

asio::awaitable<AccountStatus> account_status_snapshot(AccountCore& core) {
  // One lock covers both copies, so user and access belong to the same moment.
  auto lock = co_await core.mutex.lock();
  AccountStatus s;
  if (core.state.session && !core.state.settling) s.user = core.state.session->user;
  s.access = core.state.access;
  co_return s;
}

asio::awaitable<AccountStatus> account_set_access(AccountCore& core, AccessState access) {
  {
    // The scope releases the mutex before the snapshot locks it again. The access can change in
    // between, so the returned status may already show a later one.
    auto lock = co_await core.mutex.lock();
    core.state.access = std::move(access);
  }
  co_return co_await account_status_snapshot(core);
}

asio::awaitable<void> delete_session_secret(AccountCore& core) {
  // The blocking job borrows the store; the reference holds because the core owns the store and
  // this coroutine waits for the job.
  const vault::SecretStore& secrets = *core.secrets;
  (void)co_await core.runtime.spawn_blocking([&secrets] { return vault::secret_delete(secrets, "session"); });
}

asio::awaitable<AccountStatus> account_end_session(AccountCore& core) {
  {
    auto lock = co_await core.mutex.lock();
    // The session goes first, so no snapshot shows the user while the secret is being deleted.
    // Until the last step the old access is still visible.
    core.state.session.reset();
  }
  co_await delete_session_secret(core);
  {
    auto lock = co_await core.mutex.lock();
    core.state.access = AccessState::signed_out("session");
  }
  co_return co_await account_status_snapshot(core);
}

asio::awaitable<AccountStatus> account_refresh_access(AccountCore& core) {
  auto token = co_await account_access_token(core);
  AccessState next;
  // Only an ended session is forgotten. When offline or after another error it stays, so a later
  // retry can use it.
  if (token) {
    next = AccessState::ready();
  } else if (token.error().kind == AccountErrorKind::offline) {
    next = AccessState::offline();
  } else if (token.error().kind == AccountErrorKind::session_ended) {
    {
      auto lock = co_await core.mutex.lock();
      core.state.session.reset();
    }
    co_await delete_session_secret(core);
    next = AccessState::signed_out("session");
  } else {
    next = AccessState::error(access_error_code(token.error()));
  }
  // Only a ready access fetches the minimum version, but the floor check runs for every outcome.
  if (next.kind == AccessKind::ready) co_await fetch_min_app_version(core);
  next = co_await check_app_floor(core, std::move(next));
  {
    auto lock = co_await core.mutex.lock();
    core.state.access = std::move(next);
  }
  co_return co_await account_status_snapshot(core);
}

asio::awaitable<AccountStatus> account_recheck_access(AccountCore& core) {
  co_return co_await account_refresh_access(core);
}

asio::awaitable<AccountStatus> account_check_before_sync(AccountCore& core) {
  AccountStatus before = co_await account_status_snapshot(core);
  // Any other access, or no user, returns at once without asking for a token.
  if (before.access.kind != AccessKind::offline || !before.user) co_return before;
  auto token = co_await account_access_token(core);
  if (token) {
    co_await fetch_min_app_version(core);
    AccessState next = co_await check_app_floor(core, AccessState::ready());
    {
      auto lock = co_await core.mutex.lock();
      core.state.access = std::move(next);
    }
    co_return co_await account_status_snapshot(core);
  }
  if (token.error().kind == AccountErrorKind::session_ended) co_return co_await account_end_session(core);
  // A failure such as "http 502" leaves the account offline here, where account_refresh_access
  // would turn it into an error state.
  co_return before;
}

asio::awaitable<bool> account_reauth_is_fresh(AccountCore& core, std::int64_t window_ms) {
  // Seconds become milliseconds; saturating arithmetic keeps extreme clock values from
  // overflowing.
  const std::int64_t now = common::sat_mul(core.clock.unix_now_secs(), 1000);
  auto lock = co_await core.mutex.lock();
  if (!core.state.last_sign_in_ms) co_return false;
  const std::int64_t d = common::sat_sub(now, *core.state.last_sign_in_ms);
  // Both ends are included. With a window of 300,000 ms, a sign-in 299 s ago passes and one 301 s
  // ago fails; one 59 s in the future gives -59,000 and passes.
  co_return d >= -60'000 && d <= window_ms;
}

}  // namespace telv::account
