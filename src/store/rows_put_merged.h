#pragma once
// The one way study code writes a synced document: merged with the stored copy by the kind's
// rule, and written (raising `local_seq`, so the next sync pushes it) only when the merge changed
// the document's canonical text. Runs inside the caller's job and transaction; opens none.
#include "common/result.h"
#include "store/store_error.h"

#include <nlohmann/json.hpp>

#include <string_view>

namespace telv::store {

class Connection;

// A failed merge comes back as a StoreError of kind Merge carrying the merge's text; nothing is
// written then. A stored row whose data is not JSON fails with the JSON error and stays as it is.
common::Result<void, StoreError> rows_put_merged(Connection& conn, std::string_view kind, std::string_view id,
                                                 nlohmann::ordered_json document);

}  // namespace telv::store
