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

// Field name to "updatedAt" over the entries that are objects with a text "fieldName" and an
// integer "updatedAt" within int64 (a float, even a whole one, is no version); a later entry for
// a name replaces an earlier one.
std::map<std::string, std::int64_t> settings_field_updated_map(const Json& versions);

}  // namespace telv::study
