/*
 * Hands the router's sync requests on to the picture store and to the starters given at
 * construction. A starter that was not supplied makes its method do nothing, since calling an
 * empty std::function would throw.
 */
#include "localapi/sync_port.h"

#include "localapi/router.h"
#include "sync/blob_responder.h"

namespace telv::localapi {

asio::awaitable<std::optional<std::string>> SlotSyncPort::register_picture_file(RouteCall& call, common::Bytes bytes,
                                                                              std::string file_name,
                                                                              std::string owner) {
  // The user comes from the call and not from the request, so a picture can only be filed under
  // the account making the call.
  auto registering = sync::register_picture_file(content_, call.runtime, call.user_id, std::move(owner),
                                                 std::move(file_name), std::move(bytes));
  co_return co_await std::move(registering);
}

void SlotSyncPort::screens_spawn_sync(RouteCall&) {
  if (starters_.try_pass) starters_.try_pass();
}

void SlotSyncPort::background_sync_pass(RouteCall&) {
  if (starters_.background_pass) starters_.background_pass();
}

asio::awaitable<void> SlotSyncPort::sync_pass_waiting(RouteCall&) {
  // Unlike the two starters above, this one returns to the caller only after the pass it awaited
  // has ended.
  if (starters_.waiting_pass) co_await starters_.waiting_pass();
}

asio::awaitable<void> SlotSyncPort::forget_account_store(RouteCall&) {
  if (forget_account_store_) co_await forget_account_store_();
}

}  // namespace telv::localapi
