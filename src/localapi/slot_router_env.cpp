/*
 * Answers the router's needs for the user, the account database, the content store and the backend
 * from one SlotContent, held for as long as this object lives. The account core and the store
 * cache can each be absent; the methods then return nullopt, nullptr, false, session_ended or an
 * empty path, so callers must handle those.
 */
#include "localapi/slot_router_env.h"

#include "account/account_core.h"
#include "account/backend_client.h"
#include "account/sign_out.h"
#include "localapi/store_job_runner.h"
#include "store/store_cache.h"

namespace telv::localapi {

asio::awaitable<std::optional<std::string>> SlotRouterEnv::signed_in_user_id() {
  if (!content_->account) co_return std::nullopt;
  auto pending = account::account_status_snapshot(*content_->account);
  account::AccountStatus status = co_await std::move(pending);
  if (!status.user) co_return std::nullopt;
  co_return status.user->id;
}

asio::awaitable<std::shared_ptr<JobRunner>> SlotRouterEnv::acquire_account_store(std::string user_id) {
  if (!content_->store_cache) co_return nullptr;
  auto pending = store::acquire_account_store(*content_->store_cache, runtime_, std::move(user_id));
  std::shared_ptr<store::AccountDb> db = co_await std::move(pending);
  if (!db) co_return nullptr;
  // The runner shares ownership of the database, which therefore stays alive for as long as
  // someone holds the runner.
  co_return std::make_shared<StoreJobRunner>(std::move(db));
}

ContentHandle SlotRouterEnv::managed_store_handle() { return content_->content; }

asio::awaitable<bool> SlotRouterEnv::account_reauth_is_fresh() {
  if (!content_->account) co_return false;
  // The window is 600,000 ms, ten minutes. Without an account core the answer is false, so guarded
  // changes are refused.
  auto pending = account::account_reauth_is_fresh(*content_->account, kReauthWindowMs);
  const bool fresh = co_await std::move(pending);
  co_return fresh;
}

asio::awaitable<common::Result<RelayAnswer, RelayFailure>> SlotRouterEnv::account_api_call(std::string path,
                                                                                           std::optional<Json> body) {
  if (!content_->account) co_return common::fail(RelayFailure::session_ended);
  // Both path and body live in this coroutine's frame, so they outlast the await below.
  auto pending = account::account_api_call(*content_->account, path, body);
  auto reply = co_await std::move(pending);
  if (!reply) {
    // Only being offline and an ended session stay distinguishable for the router; every other
    // account error becomes RelayFailure::other.
    switch (reply.error().kind) {
      case account::AccountErrorKind::offline: co_return common::fail(RelayFailure::offline);
      case account::AccountErrorKind::session_ended: co_return common::fail(RelayFailure::session_ended);
      default: co_return common::fail(RelayFailure::other);
    }
  }
  // A reply that arrived keeps its status whatever it is, so callers have to test it themselves,
  // as the account deletion does.
  co_return RelayAnswer{reply->status, std::move(reply->body)};
}

asio::awaitable<bool> SlotRouterEnv::account_sign_out_session() {
  if (!content_->account) co_return false;
  auto pending = account::account_sign_out_session(*content_->account);
  account::AccountStatus status = co_await std::move(pending);
  // Success is judged by the status that comes back: true only if it no longer names a user.
  co_return !status.user.has_value();
}

std::filesystem::path SlotRouterEnv::data_dir() {
  return content_->store_cache ? content_->store_cache->app_data_dir : std::filesystem::path{};
}

}  // namespace telv::localapi
