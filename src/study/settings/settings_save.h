#pragma once
// Changing the user's settings: the check of a change the interface sends, and the save that
// stamps every field it names so the field-by-field merge keeps each device's latest change.
#include "common/result.h"
#include "store/store_error.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <variant>

namespace telv::store {
class Connection;
}

namespace telv::study {

using Json = nlohmann::ordered_json;

// Why a change was refused: the value is no object, or the first member that fails.
struct SettingsNotObject {};
struct SettingsBadField { std::string name; };
using SettingsRefusal = std::variant<SettingsNotObject, SettingsBadField>;

// The accepted members in the order given, each in its stored form (textScale rounded to
// hundredths, dailyGoal an integer, displayNameOverride trimmed). Nothing is partly accepted.
common::Result<Json, SettingsRefusal> validate_settings_fields(const Json& fields);

// Inside the caller's write transaction. Writes {"row": {"id": 1, ...update, progressResetAt},
// "versions": one entry per update member in byte order of the names} through the merge, each
// stamp the greater of now cut to a whole second and the stored stamp's whole second plus 1000.
// A reset also stamps progressResetAt and abandons every active quiz session at `now_ms`.
common::Result<void, store::StoreError> save_user_settings(store::Connection& conn, const Json& update, bool reset,
                                                           std::int64_t now_ms);

}  // namespace telv::study
