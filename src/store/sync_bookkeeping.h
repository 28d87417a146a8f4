#pragma once
// The sync engine's bookkeeping tables beside `rows`: rows a pull could not complete yet, to be
// fetched again with a growing delay, and what this device knows of its local files' blobs. Each
// function joins the calling job's transaction.
#include "common/result.h"
#include "store/store_error.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace telv::store {

class Connection;

// (kind, id) of a row.
using RowKey = std::pair<std::string, std::string>;

// Records each key as missing: new keys are due one minute after `now_ms`; a key recorded again
// is due 60000 << min(attempts, 10) ms after `now_ms` and counts one more attempt. The first
// failing key stops the loop.
common::Result<void, StoreError> record_missing_rows(Connection& conn, const std::vector<RowKey>& keys,
                                                     std::int64_t now_ms);

// Removes each key from the missing rows; an empty list runs nothing.
common::Result<void, StoreError> delete_missing_rows(Connection& conn, const std::vector<RowKey>& keys);

// Inserts or updates a file reference. A reference whose blob changes starts its back-off afresh;
// one that keeps its blob keeps its tries and retry time.
common::Result<void, StoreError> file_ref_upsert(Connection& conn, std::string_view store, std::string_view path,
                                                 std::string_view sha, std::int64_t size, bool pending);

// Forgets a file reference.
common::Result<void, StoreError> delete_file_ref(Connection& conn, std::string_view store, std::string_view path);

// Records that the backend holds a blob, so that it is not uploaded again.
common::Result<void, StoreError> known_blob_insert_job(Connection& conn, std::string_view sha);

}  // namespace telv::store
