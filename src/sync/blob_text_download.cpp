/*
 * Answers any request for a text blob with the offline failure, using neither the context nor the
 * id.
 */
#include "sync/blob_text_download.h"

namespace telv::sync {

asio::awaitable<common::Result<BlobFetched, SyncApiError>> sync_standin_blobs_download(const SyncEngineContext&,
                                                                                      std::string) {
  co_return common::fail(SyncApiError::offline());
}

}  // namespace telv::sync
