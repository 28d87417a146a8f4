#pragma once
// The routing environment of one `app_call` over the Slot's content: the signed-in user and the
// backend requests come from the account core, the account's database from the store cache, and
// the application data directory from the cache as well.
#include "localapi/router.h"
#include "store/slot.h"

#include <memory>

namespace telv::localapi {

// The re-authentication window of destructive changes.
inline constexpr std::int64_t kReauthWindowMs = 600'000;

class SlotRouterEnv final : public RouterEnv {
 public:
  SlotRouterEnv(std::shared_ptr<const store::SlotContent> content, platform::Runtime& runtime)
      : content_(std::move(content)), runtime_(runtime) {}

  asio::awaitable<std::optional<std::string>> signed_in_user_id() override;
  asio::awaitable<std::shared_ptr<JobRunner>> acquire_account_store(std::string user_id) override;
  ContentHandle managed_store_handle() override;
  asio::awaitable<bool> account_reauth_is_fresh() override;
  asio::awaitable<common::Result<RelayAnswer, RelayFailure>> account_api_call(std::string path,
                                                                              std::optional<Json> body) override;
  asio::awaitable<bool> account_sign_out_session() override;
  std::filesystem::path data_dir() override;

 private:
  std::shared_ptr<const store::SlotContent> content_;
  platform::Runtime& runtime_;
};

}  // namespace telv::localapi
