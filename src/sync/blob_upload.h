#pragma once
// Putting the blobs that pushed rows name on the server before the rows go: which of them the
// server already holds (asked in chunks, remembered in `premium_known_blobs`), and the upload of
// each missing one through the signed storage address the backend hands out.
#include "common/http_client.h"
#include "store/connection.h"
#include "sync/pass_context.h"
#include "sync/push_records.h"
#include "sync/sync_api_error.h"
#include "syncformat/json.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace telv::sync {

enum class UploadOutcome : std::uint8_t { uploaded = 0, refused = 1, quota = 2, later = 3 };

inline constexpr std::size_t presence_chunk = 500;

// sha -> the blob the rows to push name.
using BlobTable = std::map<std::string, PushBlob>;
// sha -> whether the upload was refused for good (else it may be tried again later).
using UploadFailures = std::map<std::string, bool>;

std::optional<std::string> json_string(const syncformat::Json& value);

// Which backend refusals of an upload request settle that blob instead of ending the push;
// everything else comes back unchanged.
common::Result<UploadOutcome, SyncApiError> upload_failure_outcome(SyncApiError failure);

// The PUT of `bytes` to a signed storage address, with the string members of the reply's
// "headers" in member order. The body's length is the client's to state, never the server's.
common::HttpRequest blob_put_request(const std::string& url, const syncformat::Json& headers, common::ByteView bytes);

asio::awaitable<common::Result<UploadOutcome, SyncApiError>> blobs_upload(common::ByteView bytes,
                                                                          const SyncEngineContext& ctx,
                                                                          const std::string& sha,
                                                                          const std::string& content_type);

// Makes sure the server holds every blob of `blobs`: known ones are skipped without asking, the
// rest are asked about and the missing ones uploaded one by one. Returns the blobs that could not
// go; a pass-ending failure stops it, with what was confirmed so far kept as known.
asio::awaitable<common::Result<UploadFailures, SyncApiError>> ensure_blobs(const BlobTable& blobs,
                                                                           const SyncEngineContext& ctx,
                                                                           SyncPassStats& stats);

// The given shas the server is known to hold.
common::Result<std::set<std::string>, store::StoreError> known_blobs_lookup_job(store::Connection& conn,
                                                                                const std::vector<std::string>& shas);
common::Result<void, store::StoreError> present_blobs_job(store::Connection& conn, const std::vector<std::string>& shas);
common::Result<void, store::StoreError> uploaded_blob_job(store::Connection& conn, const std::string& sha);

}  // namespace telv::sync
