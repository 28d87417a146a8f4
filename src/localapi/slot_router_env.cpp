#include "localapi/slot_router_env.h"

#include "localapi/store_job_runner.h"
#include "store/store_cache.h"

namespace telv::localapi {

// account_standin: the Slot holds no account core yet, so nobody is signed in and no backend
// request can be made.
asio::awaitable<std::optional<std::string>> SlotRouterEnv::signed_in_user_id() { co_return std::nullopt; }

asio::awaitable<std::shared_ptr<JobRunner>> SlotRouterEnv::acquire_account_store(std::string user_id) {
  if (!content_->store_cache) co_return nullptr;
  auto pending = store::acquire_account_store(*content_->store_cache, runtime_, std::move(user_id));
  std::shared_ptr<store::AccountDb> db = co_await std::move(pending);
  if (!db) co_return nullptr;
  co_return std::make_shared<StoreJobRunner>(std::move(db));
}

// The content store joins the Slot with the exam content subsystem; until then there is none.
ContentHandle SlotRouterEnv::managed_store_handle() { return nullptr; }

asio::awaitable<bool> SlotRouterEnv::account_reauth_is_fresh() { co_return false; }

asio::awaitable<common::Result<RelayAnswer, RelayFailure>> SlotRouterEnv::account_api_call(std::string,
                                                                                           std::optional<Json>) {
  co_return common::fail(RelayFailure::session_ended);
}

asio::awaitable<bool> SlotRouterEnv::account_sign_out_session() { co_return false; }

std::filesystem::path SlotRouterEnv::data_dir() {
  return content_->store_cache ? content_->store_cache->app_data_dir : std::filesystem::path{};
}

}  // namespace telv::localapi
