#pragma once
// How rows the backend holds reach `rows`: pull pages, fetched missing rows and the merged rows a
// push sends back. Long texts kept apart as blobs are downloaded and put back; rows are applied in
// batches of one transaction with bounded blob text, and a failing batch is applied again one row
// per transaction so that one bad row only goes missing; picture files the applied rows name are
// registered for picture sync.
#include "common/result.h"
#include "store/connection.h"
#include "store/store_error.h"
#include "sync/apply_remote.h"
#include "sync/engine_store.h"
#include "sync/pass_context.h"
#include "sync/sync_api_error.h"
#include "syncformat/wire_row.h"

#include <asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace telv::sync {

using syncformat::WireRow;

// A batch is applied as soon as the blob text downloaded for it exceeds this many bytes.
inline constexpr std::size_t apply_batch_text_limit = 25'165'824;

using BlobTexts = std::map<std::string, std::string, std::less<>>;

asio::awaitable<common::Result<void, SyncApiError>> apply_pulled_rows(const SyncEngineContext& ctx,
                                                                      std::vector<WireRow> rows);

asio::awaitable<common::Result<void, SyncApiError>> apply_row_batch(const SyncEngineContext& ctx,
                                                                    std::vector<WireRow> batch, const BlobTexts& texts);

// The batch in one transaction; no longer missing, whichever rows were written. A merge failure is
// replied as a database failure without the merge's text.
common::Result<void, store::StoreError> apply_rows_job(store::Connection& conn, const std::vector<PulledRow>& rows,
                                                       const std::vector<RowKey>& keys, std::int64_t now_ms);

// One transaction per row; the rows that still fail are recorded as missing.
common::Result<void, store::StoreError> apply_rows_singly_job(store::Connection& conn,
                                                              const std::vector<PulledRow>& rows,
                                                              const std::vector<RowKey>& keys, std::int64_t now_ms);

// The long texts a row names: member name -> blob id, in member-name order. For the settings row
// they sit in "row", where "avatarSha" names a picture, not a text; "_files" never holds texts.
std::vector<std::pair<std::string, std::string>> row_text_blobs(const WireRow& row);

// The row as the merge takes it: texts put back, "_files" left out, the avatar a plain blob id,
// hashed as the backend sent it.
PulledRow pulled_row(const WireRow& row, const BlobTexts& texts);

}  // namespace telv::sync
