/*
 * Runs the account operations for the interface and turns their outcomes into JSON. Each command
 * owns a share of the core, which keeps it alive while the coroutine is suspended, and a null core
 * is answered before any neighbour is called. Retry and sign-out also drive narration, sync and
 * the account's store through optional hooks, whose order matters.
 */
#include "account/account_commands.h"

#include "account/session_store.h"
#include "account/sign_in.h"
#include "account/sign_out.h"

namespace telv::account {
namespace {

// Playback stops first, so that the flush covers the listening time up to the stop. Either hook
// may be empty, and calling an empty std::function would throw.
asio::awaitable<void> stop_and_flush_narration(const AccountNeighbours& n) {
  if (n.stop_narration) co_await n.stop_narration();
  if (n.flush_listening_time) co_await n.flush_listening_time();
}

}  // namespace

Json account_status_reply(const AccountStatus& status) { return account_status_json(status); }

asio::awaitable<Json> command_account_status(std::shared_ptr<AccountCore> core) {
  if (!core) co_return account_status_reply(account_keychain_unavailable_status());
  co_return account_status_reply(co_await account_status_snapshot(*core));
}

asio::awaitable<Json> command_account_sign_in(std::shared_ptr<AccountCore> core, std::string provider) {
  if (!core) co_return account_status_reply(account_keychain_unavailable_status());
  co_return account_status_reply(co_await account_sign_in(*core, provider));
}

asio::awaitable<Json> command_account_reauth(std::shared_ptr<AccountCore> core, std::string provider) {
  // The answer is a plain boolean, so a closed secret store reads as "not confirmed" here.
  if (!core) co_return Json(false);
  co_return Json(co_await account_reauth(*core, provider));
}

asio::awaitable<Json> command_account_cancel_sign_in(std::shared_ptr<AccountCore> core) {
  if (!core) co_return account_status_reply(account_keychain_unavailable_status());
  co_return account_status_reply(co_await account_cancel_sign_in(*core));
}

// `neighbours` is held by reference across suspensions: the caller must keep it alive until the
// command ends.
asio::awaitable<Json> command_account_retry(std::shared_ptr<AccountCore> core, const AccountNeighbours& neighbours) {
  if (!core) co_return account_status_reply(account_keychain_unavailable_status());
  const AccountStatus before = co_await account_status_snapshot(*core);
  AccountStatus after;
  // With a visible user only the access is worked out again; without one the session is restored.
  // A session that is still settling shows no user and so takes the restore path.
  if (before.user) {
    after = co_await account_refresh_access(*core);
  } else {
    after = co_await account_restore_session(*core);
  }
  if (after.access.kind != AccessKind::ready) co_await stop_and_flush_narration(neighbours);
  // Called with whatever status came out, and not awaited; the hook has to look at the status
  // itself.
  if (neighbours.spawn_sync_pass) neighbours.spawn_sync_pass(after);
  co_return account_status_reply(after);
}

asio::awaitable<Json> command_account_sign_out(std::shared_ptr<AccountCore> core, const AccountNeighbours& neighbours) {
  if (!core) co_return account_status_reply(account_keychain_unavailable_status());
  // Narration ends while the session is still in place, and the account's store is forgotten only
  // after the sign-out.
  co_await stop_and_flush_narration(neighbours);
  const AccountStatus status = co_await account_sign_out_session(*core);
  if (neighbours.forget_account_store) co_await neighbours.forget_account_store();
  co_return account_status_reply(status);
}

}  // namespace telv::account
