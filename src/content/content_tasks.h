#pragma once
// Background tasks that keep the installed exams' online content current without a user action:
// one after the secret store opens, one after each install. Neither reports anything.
#include "account/account_core.h"
#include "content/content_store.h"
#include "platform/runtime.h"
#include "store/store_cache.h"

#include <asio/awaitable.hpp>

#include <memory>
#include <string>

namespace telv::content {

// The duel exams from the catalogue, then each installed exam's refresh in ascending code order,
// one after another.
asio::awaitable<void> exams_after_unlock_task(std::shared_ptr<ContentStore> store,
                                              std::shared_ptr<store::StoreCache> cache,
                                              std::shared_ptr<account::AccountCore> core);

// The refresh of one exam just installed.
asio::awaitable<void> exam_content_refresh_task(std::string exam_code, std::shared_ptr<ContentStore> store,
                                                std::shared_ptr<store::StoreCache> cache,
                                                std::shared_ptr<account::AccountCore> core);

// Starts `exam_content_refresh_task` and returns at once.
void spawn_exam_content_refresh(platform::Runtime& runtime, std::string exam_code, std::shared_ptr<ContentStore> store,
                                std::shared_ptr<store::StoreCache> cache, std::shared_ptr<account::AccountCore> core);

}  // namespace telv::content
