#pragma once
// The three calls to the authentication service: the token request (a refresh token or a
// sign-in code for a session), the refresh built on it, and the logout. Each carries the
// client key as "apikey". They change no account state; callers decide what a result means.
#include "account/account_core.h"
#include "account/account_error.h"

#include <string>
#include <string_view>

namespace telv::account {

// `auth_base` without trailing "/", then "/auth/v1/", then `endpoint`.
std::string auth_endpoint_url(std::string_view auth_base, std::string_view endpoint);

// POST "token?grant_type=<grant>" with `body`. 400, 401 and 403 are the session ended; other
// refusals are http; a 2xx reply without usable fields is sign-in failed.
asio::awaitable<common::Result<AuthSession, AccountError>> auth_token_grant(AccountCore& core, std::string_view grant,
                                                                           const Json& body);

// Reads a 2xx token reply (exposed for tests); `now` is when it arrived.
common::Result<AuthSession, AccountError> read_token_reply(const Json& body, std::int64_t now);

asio::awaitable<common::Result<AuthSession, AccountError>> session_refresh(AccountCore& core,
                                                                          const std::string& refresh_token);

// Ends the session of `access_token` on this device; every outcome is ignored.
asio::awaitable<void> auth_logout(AccountCore& core, const std::string& access_token);

}  // namespace telv::account
