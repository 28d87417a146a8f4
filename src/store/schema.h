#pragma once
// The account database's schema, as seventeen steps numbered by the version they start from, and the
// procedure that brings a database up to the current version when it is opened.
#include "common/result.h"
#include "store/store_error.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace telv::store {

class Connection;

inline constexpr std::int64_t kSchemaVersion = 18;

// Step N turns version N into version N + 1; each is one batch of SQL, run as written.
const std::array<std::string_view, kSchemaVersion>& schema_steps();

// Reads "PRAGMA user_version"; at kSchemaVersion or above does nothing (a newer program's file is
// used as it is). Below, runs every missing step and sets the version inside one transaction, so
// a failure, or the end of the process at any point, leaves the file exactly as it was and the
// next open runs the same steps again.
common::Result<void, StoreError> migrate_account_db(Connection& conn);

// Counts again, from their answers, the kept newest-answer groups that lost their newest answer
// since (the screens read those from the answers until then), and drops the groups' changes the
// last run's readers followed. Cheap when there are none; a file of another version is left as it
// is.
common::Result<void, StoreError> repair_kept_groups(Connection& conn);

}  // namespace telv::store
