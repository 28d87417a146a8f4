/*
 * Brings the stored duel exams and the handout audio index of installed exams up to date in the
 * background. After unlock the catalogue is fetched first, then the reconcile yields the installed
 * versions, then each exam is refreshed in turn; after an install just that one exam is refreshed.
 */
#include "content/content_tasks.h"

#include "content/audio_index.h"
#include "content/exam_catalogue.h"
#include "content/versions_in_use.h"

namespace telv::content {

asio::awaitable<void> exams_after_unlock_task(std::shared_ptr<ContentStore> store,
                                              std::shared_ptr<store::StoreCache> cache,
                                              std::shared_ptr<account::AccountCore> core) {
  {
    const auto status = co_await account::account_status_snapshot(*core);
    if (status.user) {
      auto fetching = fetch_exam_catalogue(*core);
      auto catalogue = co_await std::move(fetching);
      // Without a catalogue the stored duel exams stay as they were, and the refreshes below can
      // still run.
      if (catalogue) {
        auto storing = store_duel_exams(*cache, core->runtime, status.user->id, *catalogue);
        co_await std::move(storing);
      }
    }
  }
  // Taken again: a sign-out meanwhile stops the task before any refresh.
  const auto status = co_await account::account_status_snapshot(*core);
  if (!status.user) co_return;
  // The user id comes from the second snapshot, so after a change of account the reconcile works
  // for the one signed in now.
  auto reconciling = run_bundle_reconcile(store->root(), *cache, core->runtime, status.user->id);
  auto installed = co_await std::move(reconciling);
  if (!installed) co_return;
  // The map is ordered by code, so the refreshes run in ascending byte order.
  for (const auto& [code, version] : *installed) {
    // The handles are not moved here, since the next round needs them again.
    auto refreshing = refresh_handout_audio_index(code, store, cache, core);
    co_await std::move(refreshing);
  }
}

asio::awaitable<void> exam_content_refresh_task(std::string exam_code, std::shared_ptr<ContentStore> store,
                                                std::shared_ptr<store::StoreCache> cache,
                                                std::shared_ptr<account::AccountCore> core) {
  auto refreshing = refresh_handout_audio_index(std::move(exam_code), std::move(store), std::move(cache), std::move(core));
  co_await std::move(refreshing);
}

void spawn_exam_content_refresh(platform::Runtime& runtime, std::string exam_code, std::shared_ptr<ContentStore> store,
                                std::shared_ptr<store::StoreCache> cache, std::shared_ptr<account::AccountCore> core) {
  // The task takes its arguments by value, so its coroutine frame owns the handles after this call
  // has returned.
  runtime.spawn(exam_content_refresh_task(std::move(exam_code), std::move(store), std::move(cache), std::move(core)));
}

}  // namespace telv::content
