#pragma once
// Merging two versions of one `rows` document by the rule of its kind: the write path of study
// code (stored copy against the new document) and sync (local copy against a pulled row).
// Failures are plain texts; the caller then keeps its stored copy.
#include "common/result.h"
#include "syncformat/json.h"
#include "syncformat/settings_merge.h"

#include <string>
#include <string_view>

namespace telv::syncformat {

using MergeResult = common::Result<Json, std::string>;

// `current` is the stored (local) version, `incoming` the one being written or pulled. Where a
// rule must choose between equal candidates it keeps `current`; a kind without a rule keeps
// `current` whole.
MergeResult merge_row(std::string_view kind, const Json& current, const Json& incoming);

// Every kind but the settings document: by the kind's KindMergeRule.
MergeResult merge_row_by_strategy(std::string_view kind, const Json& current, const Json& incoming);

// {"row": settings, "versions": [...]} <-> settings tables.
common::Result<SettingsTables, std::string> settings_doc_to_tables(const Json& doc);
Json settings_tables_to_doc(const SettingsTables& tables);

}  // namespace telv::syncformat
