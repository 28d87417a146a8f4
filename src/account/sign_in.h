#pragma once
// Sign-in through the browser with OAuth and PKCE: the authorize URL with the code challenge
// and the attempt nonce, and the callback link "telv://auth/callback" whose code is exchanged
// with the verifier that only this process knows. A callback of the pending attempt (its path
// and nonce) consumes it whatever happens next, so one link can never be exchanged twice; any
// other link leaves it waiting.
#include "account/account_core.h"
#include "account/account_error.h"
#include "common/url.h"

#include <optional>
#include <string>
#include <string_view>

namespace telv::account {

// "google" or "apple", exactly.
std::optional<SignInProvider> parse_sign_in_provider(std::string_view text);
std::string_view sign_in_provider_text(SignInProvider p);

// `bytes` random bytes as base64url without padding.
std::string random_base64url(common::RandomSource& random, std::size_t bytes);

// base64url(SHA-256(verifier)), the PKCE challenge.
std::string code_challenge(std::string_view verifier);

// The service's authorize page with provider, redirect_to (the sign-in page with "s"),
// code_challenge, code_challenge_method "s256" and, for google, prompt "select_account".
common::Result<std::string, AccountError> build_authorize_url(const PendingSignIn& attempt, std::string_view auth_base,
                                                              std::string_view redirect_page);

// The query's pairs, then the fragment's.
common::FormPairs callback_params(const common::ParsedUrl& url);
std::optional<std::string> callback_param(const common::FormPairs& pairs, std::string_view key);

// Starts an attempt and opens the browser; an unknown provider changes nothing.
asio::awaitable<AccountStatus> account_sign_in(AccountCore& core, std::string_view provider);
// Starts a re-authentication of the signed-in user; true when the browser opened.
asio::awaitable<bool> account_reauth(AccountCore& core, std::string_view provider);
// Drops the attempt; signing_in becomes signed_out "cancelled".
asio::awaitable<AccountStatus> account_cancel_sign_in(AccountCore& core);

// Handles one "telv://auth/..." link and answers the status to emit.
asio::awaitable<AccountStatus> handle_auth_callback(AccountCore& core, std::string_view link);

}  // namespace telv::account
