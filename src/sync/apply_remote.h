#pragma once
// Rows the backend holds, merged into `rows` on the database worker: each with its stored copy by
// its kind's rule, written only when something changed and stamped with the backend's hash, so
// that applied rows are not pushed back. A progress reset that another device made reaches this
// one too: history from before it is pruned here and not written from the pull. Joins the
// caller's write transaction and never opens or ends one.
#include "common/result.h"
#include "store/connection.h"
#include "store/store_error.h"
#include "syncformat/json.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace telv::sync {

using syncformat::Json;

// One row ready for the merge: blob references already replaced by their texts; `hash` is the
// wire hash of the data exactly as the backend sent it.
struct PulledRow {
  std::string kind;
  std::string id;
  Json data;
  std::int64_t seq = 0;
  std::string hash;
};

// A pulled settings reset further than this ahead of the backend's clock is dropped.
inline constexpr std::int64_t progress_reset_tolerance_ms = 86'400'000;

// A merge that cannot be done fails with StoreError::Kind::Merge carrying the merge's text; any
// other failure is the database's. Rows written before a failure stay in the open transaction.
common::Result<void, store::StoreError> apply_remote_rows(store::Connection& conn, const std::vector<PulledRow>& rows,
                                                          std::int64_t now_ms);

// Writes the outcome of one merge: only the hash when the stored copy already is the result; the
// merged document with a new local sequence when the local side added something the backend
// lacks; otherwise the backend's version as it is, keeping an existing row's local sequence and
// refusal bookkeeping.
common::Result<void, store::StoreError> write_applied_row(store::Connection& conn, std::string_view kind,
                                                          std::string_view id, const Json* local, const Json& merged,
                                                          const Json& remote, std::string_view hash);

}  // namespace telv::sync
