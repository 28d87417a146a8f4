#pragma once
// Readers of the user's synced settings document (kind "userSettings", id "1"): {"row": the
// settings, "versions": [{"fieldName", "updatedAt"}]}.
#include "common/result.h"
#include "store/store_error.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <string>

namespace telv::store {
class Connection;
}

namespace telv::study {

using Json = nlohmann::ordered_json;

// The document's "row" object; {} when there is no document or its "row" is no object.
common::Result<Json, store::StoreError> read_user_settings(store::Connection& conn);

// The ledger epoch: the settings' "progressResetAt" as a whole number (0 when it is none),
// clamped into ±(2^53 - 1), the range of whole numbers every client keeps exactly and the daily
// ledger's row key accepts. A synced reset beyond it reads as its end on every screen alike.
std::int64_t progress_reset_epoch(const Json& settings);

// Field name to "updatedAt" over the entries that are objects with a text "fieldName" and an
// integer "updatedAt" within int64 (a float, even a whole one, is no version); a later entry for
// a name replaces an earlier one.
std::map<std::string, std::int64_t> settings_field_updated_map(const Json& versions);

// Makes the stored settings document fit for a local write through the merge, which refuses a
// document whose "row" is no object or whose "versions" holds what it cannot read: such parts are
// replaced (a "row" by {"id": 1}, "versions" by the entries that are objects with a text or missing
// "fieldName") and what reads is kept. With `local_reset`, a stored "progressResetAt" more than a
// day past `now_ms` is dropped so that the user's own reset takes its place (the merge keeps the
// later reset). Returns the stamps of the stored entries as the merge reads them, from which a
// write stamps its fields so that the merge keeps them.
common::Result<std::map<std::string, std::int64_t>, store::StoreError> settings_prepare_write(
    store::Connection& conn, std::int64_t now_ms, bool local_reset);

}  // namespace telv::study
