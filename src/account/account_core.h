#pragma once
// The account core: the settings, the shared HTTP client, the secret store and the one account
// state of the process behind an async mutex. It exists while the secret store is open; every
// account operation takes it by reference and runs as a coroutine on the runtime. Network and
// file work run on the blocking pool; the mutex is held across them only by a token refresh.
#include "account/account_error.h"
#include "account/account_settings.h"
#include "account/account_status.h"
#include "common/clock.h"
#include "common/http_client.h"
#include "common/random.h"
#include "platform/async_mutex.h"
#include "platform/runtime.h"
#include "vault/secret_store.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace telv::account {

enum class SignInProvider { google, apple };

// A sign-in through the browser in progress. The verifier never leaves the process except in
// the code exchange.
struct PendingSignIn {
  std::string verifier;  // 43 characters of base64url: 32 random bytes
  std::string nonce;     // 22 characters of base64url: 16 random bytes
  SignInProvider provider = SignInProvider::google;
};

struct AccountState {
  std::optional<std::int64_t> last_sign_in_ms;
  std::optional<PendingSignIn> pending;
  std::optional<AuthSession> session;
  AccessState access = AccessState::signed_out();
  bool reauth_pending = false;
  // A session restored at start-up whose access is still being checked. The session must sit in
  // the state for that check to use it, but until the check ends the status shows no user: a user
  // beside an access that is not yet known would send callers to the gate (or a first sync to
  // "gate") for an account that is about to be ready.
  bool settling = false;
};

// Hands a URL to the desktop's browser; false when that failed.
using BrowserOpener = std::function<bool(const std::string& url)>;
// The device identifier kept for a user, if any.
using DeviceIdSource = std::function<std::optional<std::string>(const std::string& user_id)>;

struct AccountCoreParts {
  AccountSettings settings;
  std::shared_ptr<const common::HttpClient> http;
  std::shared_ptr<const vault::SecretStore> secrets;
  platform::Runtime* runtime = nullptr;
  const common::Clock* clock = nullptr;      // the system clock when null
  common::RandomSource* random = nullptr;    // the operating system's source when null
  BrowserOpener open_in_browser;             // none: opening always fails
  DeviceIdSource device_id;                  // none: requests carry no device header
};

class AccountCore {
 public:
  explicit AccountCore(AccountCoreParts parts);
  AccountCore(const AccountCore&) = delete;
  AccountCore& operator=(const AccountCore&) = delete;

  const AccountSettings settings;
  const std::shared_ptr<const common::HttpClient> http;
  const std::shared_ptr<const vault::SecretStore> secrets;
  platform::Runtime& runtime;
  const common::Clock& clock;
  common::RandomSource& random;
  const BrowserOpener open_in_browser;
  const DeviceIdSource device_id;

  platform::AsyncMutex mutex;
  AccountState state;  // guarded by `mutex`
};

// The HTTP client of an account core: "TELV-Desktop/<version>", 30 seconds per request.
std::shared_ptr<const common::HttpClient> make_account_http_client(const AccountSettings& settings,
                                                                   std::optional<std::filesystem::path> ca_file);

// The error code an access state shows for an error: its display text cut to 40 characters
// (characters, not bytes).
std::string access_error_code(const AccountError& e);

// The user and the access state, copied under the lock. No I/O.
asio::awaitable<AccountStatus> account_status_snapshot(AccountCore& core);

// Replaces the access state; returns a snapshot taken under a second lock.
asio::awaitable<AccountStatus> account_set_access(AccountCore& core, AccessState access);

// Forgets the session, deletes the secret "session" (a failure is ignored) and signs out with
// reason "session".
asio::awaitable<AccountStatus> account_end_session(AccountCore& core);

// Recomputes the access state from obtaining the access token, the app floor included.
asio::awaitable<AccountStatus> account_refresh_access(AccountCore& core);

// What other subsystems run before backend work.
asio::awaitable<AccountStatus> account_recheck_access(AccountCore& core);

// The periodic re-check before a sync pass: only an offline signed-in account is looked at.
asio::awaitable<AccountStatus> account_check_before_sync(AccountCore& core);

// Whether the last sign-in through the browser lies within `window_ms` (up to 60 s in the
// future is accepted for clock skew).
asio::awaitable<bool> account_reauth_is_fresh(AccountCore& core, std::int64_t window_ms);

// The blocking secret-store calls, run on the blocking pool.
asio::awaitable<void> delete_session_secret(AccountCore& core);

}  // namespace telv::account
