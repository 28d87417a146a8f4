#pragma once
// The user's settings document merges field by field: every field carries its own version stamp,
// so two devices that change different settings at once both keep their change. Device-local
// fields never take part in the synced document.
#include "common/result.h"
#include "syncformat/json.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telv::syncformat {

inline constexpr std::string_view settings_table = "userSettings";
inline constexpr std::string_view field_versions_table = "userSettingsFieldVersions";

// Table name -> objects: `userSettings` holds the settings object, `userSettingsFieldVersions`
// the version entries {fieldName, updatedAt}.
using SettingsTables = std::map<std::string, std::vector<Json>, std::less<>>;

// Field name -> version in milliseconds.
using FieldVersionMap = std::map<std::string, std::int64_t, std::less<>>;

common::Result<SettingsTables, std::string> merge_user_settings(const SettingsTables& current,
                                                                const SettingsTables& incoming);

// Without `activeExamId` and `avatarLocalPath`, in the settings object and among the entries.
SettingsTables strip_device_local_fields(SettingsTables tables);

// A later entry for a field replaces an earlier one; a `fieldName` that is neither absent, null
// nor a string fails with "expected a string for fieldName".
common::Result<FieldVersionMap, std::string> field_version_map(const std::vector<Json>& entries);

// One entry per field with its greatest stamp (integer milliseconds), in cmp_utf16 order.
common::Result<std::vector<Json>, std::string> merge_field_versions(const SettingsTables& current,
                                                                    const SettingsTables& incoming);

// The progress reset time of a settings document, or nothing.
std::optional<std::int64_t> settings_progress_reset_ms(const Json* settings_doc);

// Whether a pulled document records history from before the user's progress reset.
common::Result<bool, std::string> row_before_progress_reset(std::string_view kind, const Json& doc,
                                                            std::optional<std::int64_t> reset_ms);

}  // namespace telv::syncformat
