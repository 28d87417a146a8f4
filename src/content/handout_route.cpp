/*
 * Looks up the handout in the account's database and downloads it when its row has no document
 * path, which is how a handout served by the backend is told from a bundled one. A lookup that
 * fails or finds nothing counts as success here, so errors come only from opening the store or
 * from download_handout.
 */
#include "content/handout_route.h"

#include "content/handout_download.h"
#include "store/db_call.h"

namespace telv::content {

asio::awaitable<common::Result<void, std::string>> handout_route(std::shared_ptr<ContentStore> store,
                                                                 std::shared_ptr<store::StoreCache> cache,
                                                                 std::shared_ptr<account::AccountCore> core,
                                                                 std::string user_id, std::string id,
                                                                 FindHandoutJob find) {
  platform::Runtime& runtime = core->runtime;
  auto acquiring = store::acquire_account_store(*cache, runtime, user_id);
  std::shared_ptr<store::AccountDb> db = co_await std::move(acquiring);
  if (!db) co_return common::fail(std::string("store_unavailable"));
  // The job shares ownership of the database but borrows the lookup and the id from this
  // coroutine, which waits for it below.
  auto job = [db, &find, &id] { return store::db_call_blocking(db, [&](store::Connection& c) { return find(c, id); }); };
  auto finding = runtime.spawn_blocking(std::move(job));
  auto found = co_await std::move(finding);
  // No row (or no answer): the notes job decides what the reader sees.
  if (!found || !*found || !(*found)->doc_path.empty()) co_return common::Result<void, std::string>{};
  auto downloading = download_handout(std::move(store), std::move(core), std::move(user_id), std::move(**found));
  co_return co_await std::move(downloading);
}

}  // namespace telv::content
