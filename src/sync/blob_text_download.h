#pragma once
// Where a pulled row's long texts come from: the backend's blob download. Until the picture and
// blob download side is built this is a stand-in that never answers success, so a row that
// names a text blob fails its page (and is pulled again later) instead of being written with a
// hole.
#include "common/result.h"
#include "sync/pass_context.h"
#include "sync/sync_api_error.h"

#include <asio/awaitable.hpp>

#include <optional>
#include <string>

namespace telv::sync {

// The blob's bytes, or nothing when the backend does not hold it.
struct BlobFetched {
  std::optional<std::string> bytes;
};

asio::awaitable<common::Result<BlobFetched, SyncApiError>> sync_standin_blobs_download(const SyncEngineContext& ctx,
                                                                                      std::string sha);

}  // namespace telv::sync
