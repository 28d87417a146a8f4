#pragma once
// Sign-out proper: a logout at the authentication service when a token can be had, the stored
// session deleted and the account state cleared. The account's database and its key stay.
#include "account/account_core.h"

namespace telv::account {

asio::awaitable<AccountStatus> account_sign_out_session(AccountCore& core);

}  // namespace telv::account
