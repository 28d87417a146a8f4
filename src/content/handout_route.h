#pragma once
// What "local/handout" does before the reader's data is built: a handout the backend serves is
// made present and current in the content store; one shipped in a bundle is left alone.
#include "account/account_core.h"
#include "common/result.h"
#include "content/content_store.h"
#include "content/handout_doc.h"
#include "store/connection.h"
#include "store/store_cache.h"

#include <asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace telv::content {

// The active handout with that id, else one whose subtopic has it (the handouts subsystem's
// lookup, handed in by the caller).
using FindHandoutJob = std::function<common::Result<std::optional<HandoutDocRow>, store::StoreError>(
    store::Connection& conn, const std::string& id)>;

// Nothing, or one error code text ("store_unavailable" or a download's code).
asio::awaitable<common::Result<void, std::string>> handout_route(std::shared_ptr<ContentStore> store,
                                                                 std::shared_ptr<store::StoreCache> cache,
                                                                 std::shared_ptr<account::AccountCore> core,
                                                                 std::string user_id, std::string id,
                                                                 FindHandoutJob find);

}  // namespace telv::content
