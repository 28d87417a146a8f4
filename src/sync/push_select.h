#pragma once
// The push step of an engine pass: which local rows go to the backend (changed since the last
// push, refusals come due, or every row once per epoch), their wire form with long texts and
// files as blobs, rows the backend already holds or that are too large left out, and the rest
// pushed in batches of bounded count and size. In dry run it only counts.
#include "common/result.h"
#include "store/connection.h"
#include "store/store_error.h"
#include "store/store_functions.h"
#include "sync/pass_context.h"
#include "sync/push_records.h"
#include "sync/sync_api_error.h"
#include "syncformat/blob_refs.h"
#include "syncformat/json.h"
#include "syncformat/sync_kind.h"

#include <asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace telv::sync {

inline constexpr std::size_t push_read_chunk = 200;           // rows read per database job
inline constexpr std::size_t push_batch_max_rows = 500;       // rows per push request
inline constexpr std::uint64_t push_batch_max_bytes = 1'572'864;
inline constexpr std::uint64_t push_row_overhead = 64;        // envelope bytes counted per row
inline constexpr std::uint64_t push_row_max_size = 262'144;   // larger rows are refused unsent
inline constexpr std::size_t long_string_max_bytes = 65'536;  // longer texts travel as blobs

// What one push chooses: the local sequence the window ends at and the row keys, first
// occurrence kept.
struct PushSelection {
  std::int64_t local_seq = 0;
  std::vector<syncformat::RowKey> keys;
};

// Read only. `full`: every row by kind and id; otherwise the rows changed after
// `premium_pushed_seq` up to the local sequence, in sequence order; then refusals due at `now_ms`.
common::Result<PushSelection, store::StoreError> rows_to_push_job(store::Connection& conn, std::int64_t now_ms,
                                                                  bool full);

// The string members of an object as they go on the wire: NUL characters removed, and texts
// longer than long_string_max_bytes replaced by the blob_ref of their SHA-256, one text blob
// per distinct text. Nested values are not visited.
struct LongStrings {
  std::vector<std::pair<std::string, syncformat::Json>> members;  // replacement values, by key
  std::vector<TextBlob> blobs;
};
LongStrings externalise_long_strings(const syncformat::Json& object);

// A stored row's wire form (the stored document is not changed): long texts cut out, and the
// files it names (or the settings avatar) as blob references. Nothing for data that is not an
// object.
std::optional<PushRow> wire_push_row(const store::RowRecord& row, const syncformat::FileRefTable& files);

// The push step: selection, preparation, batches to sync_push, then `premium_pushed_seq` and,
// after a full push, `premium_baseline`. In dry run `stats.would_push` counts what would go and
// nothing is sent or written.
asio::awaitable<common::Result<void, SyncApiError>> push_changes(const SyncEngineContext& ctx, std::int64_t epoch,
                                                                 SyncPassStats& stats, SyncPushMode mode);

}  // namespace telv::sync
