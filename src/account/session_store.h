#pragma once
// The persisted session: writing it after every sign-in and refresh, and bringing it back
// after the secret store opens.
#include "account/account_core.h"
#include "account/account_error.h"

namespace telv::account {

// Writes {"user", "refresh_token"} as the secret "session". Callers ignore a failure.
common::Result<void, AccountError> persist_session(const vault::SecretStore& secrets, const AuthSession& session);

// Reads the stored session and refreshes it: signed in with the computed access state, offline
// with the user kept when the service cannot be reached, signed out ("session") when it refuses
// the token. An unreadable text is deleted without a request. Never emits; never fails.
asio::awaitable<AccountStatus> account_restore_session(AccountCore& core);

}  // namespace telv::account
