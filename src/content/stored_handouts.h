#pragma once
// Upkeep of the account's stored handout documents of one exam: documents of handouts no longer
// served by the backend go, pictures no account's record names go, and copies a newer bundle has
// outdated are fetched again (at most two at once). Handouts never opened are not fetched here.
#include "account/account_core.h"
#include "common/result.h"
#include "content/content_store.h"
#include "content/handout_doc.h"
#include "store/connection.h"
#include "store/store_cache.h"

#include <asio/awaitable.hpp>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace telv::content {

inline constexpr std::size_t kUpkeepDownloadsInFlight = 2;

// The exam's active handouts without a bundled document, by id.
common::Result<std::vector<HandoutDocRow>, store::StoreError> list_exam_handout_docs_job(store::Connection& conn,
                                                                                         const std::string& exam_code);

// Prunes documents and pictures and returns the ids whose stored copy is outdated. Nothing is
// deleted while a handout download of `gate` runs or once one has begun during the scan (a later
// run deletes it). Blocking.
std::set<std::string> scan_stored_handouts(const std::filesystem::path& root, const std::vector<HandoutDocRow>& rows,
                                           const std::string& exam_code, const std::string& user_id,
                                           const common::Key32& key, HandoutDownloadGate& gate);

// The second phase of a content refresh; every failure is swallowed.
asio::awaitable<void> stored_handouts_upkeep(std::string exam_code, std::shared_ptr<ContentStore> store,
                                             std::shared_ptr<store::StoreCache> cache,
                                             std::shared_ptr<account::AccountCore> core, std::string user_id);

}  // namespace telv::content
