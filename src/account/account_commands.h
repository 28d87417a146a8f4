#pragma once
// The account commands of the interface, as the dispatcher runs them. Each takes the account
// core of the Slot (null while the secret store is closed, when the status answers are
// "keychain_unavailable") and answers JSON. None of them emits "account-status": the
// interface takes the answer. The services of later subsystems that sign-out and retry await
// come in through `AccountNeighbours`.
#include "account/account_core.h"

#include <functional>
#include <memory>
#include <string_view>

namespace telv::account {

struct AccountNeighbours {
  // Audio narration: stop and unload the player, then add the listening time gathered so far.
  std::function<asio::awaitable<void>()> stop_narration;
  std::function<asio::awaitable<void>()> flush_listening_time;
  // User-data sync: one background pass when the status is ready; drop the account's store.
  std::function<void(const AccountStatus&)> spawn_sync_pass;
  std::function<asio::awaitable<void>()> forget_account_store;
};

// The status as a command's answer.
Json account_status_reply(const AccountStatus& status);

asio::awaitable<Json> command_account_status(std::shared_ptr<AccountCore> core);
asio::awaitable<Json> command_account_sign_in(std::shared_ptr<AccountCore> core, std::string provider);
asio::awaitable<Json> command_account_reauth(std::shared_ptr<AccountCore> core, std::string provider);
asio::awaitable<Json> command_account_cancel_sign_in(std::shared_ptr<AccountCore> core);
asio::awaitable<Json> command_account_retry(std::shared_ptr<AccountCore> core, const AccountNeighbours& neighbours);
asio::awaitable<Json> command_account_sign_out(std::shared_ptr<AccountCore> core, const AccountNeighbours& neighbours);

}  // namespace telv::account
