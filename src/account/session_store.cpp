/*
 * Writes the session's user and refresh token to the secret store and rebuilds a session from
 * them. Restoring reads the secret, trades its refresh token for a new session, stores that and
 * only then publishes it in the shared state under the account mutex. The mutex is taken in short
 * spans, never across the refresh or the secret store's work.
 */
#include "account/session_store.h"

#include "account/app_floor.h"
#include "account/auth_service.h"

#include <cstdio>

namespace telv::account {

common::Result<void, AccountError> persist_session(const vault::SecretStore& secrets, const AuthSession& session) {
  std::string text = persisted_json_text(Persisted{session.user, session.refresh_token});
  auto written = vault::secret_write(secrets, "session", common::as_bytes(text));
  // The text holds the refresh token, so it is wiped before the result is looked at, on failure
  // too.
  common::secure_wipe(text);
  if (!written) return common::fail(AccountError::keys(written.error().text()));
  return {};
}

asio::awaitable<AccountStatus> account_restore_session(AccountCore& core) {
  const vault::SecretStore& secrets = *core.secrets;
  auto stored = co_await core.runtime.spawn_blocking([&secrets] { return vault::secret_read(secrets, "session"); });
  if (!stored || !*stored) co_return co_await account_status_snapshot(core);

  common::Bytes& bytes = **stored;
  auto persisted = read_persisted(common::as_text(bytes));
  // The whole allocation, not just the used part, held the refresh token.
  bytes.resize(bytes.capacity());
  common::secure_wipe(bytes);
  if (!persisted) {
    std::fprintf(stderr, "[telv-account] stored session unreadable (%s); deleted\n", persisted.error().c_str());
    co_await delete_session_secret(core);
    co_return co_await account_status_snapshot(core);
  }

  auto refreshed = co_await session_refresh(core, persisted->refresh_token);
  if (refreshed) {
    (void)co_await core.runtime.spawn_blocking([&secrets, &refreshed] { return persist_session(secrets, *refreshed); });
    {
      auto lock = co_await core.mutex.lock();
      core.state.session = std::move(*refreshed);
      // Marks the span in which the session is already visible but its access state is still being
      // computed.
      core.state.settling = true;
    }
    (void)co_await account_refresh_access(core);
    {
      auto lock = co_await core.mutex.lock();
      core.state.settling = false;
    }
    co_return co_await account_status_snapshot(core);
  }

  const AccountError& e = refreshed.error();
  // These two kinds do not prove the token refused, so the secret stays for a later try; any other
  // kind deletes it.
  if (e.kind == AccountErrorKind::offline || e.kind == AccountErrorKind::http) {
    const AccessState access = co_await check_app_floor(core, AccessState::offline());
    auto lock = co_await core.mutex.lock();
    // The access token is left empty: only the user and the refresh token survive from the store.
    core.state.session = AuthSession{persisted->user, std::string(), persisted->refresh_token, 0};
    core.state.access = access;
  } else {
    co_await delete_session_secret(core);
    auto lock = co_await core.mutex.lock();
    core.state.access = AccessState::signed_out("session");
  }
  co_return co_await account_status_snapshot(core);
}

}  // namespace telv::account
