/*
 * Entry point for merging two versions of a document by kind. Nesting depth is checked first, then
 * the settings document takes its own path: both versions are turned into tables, merged there and
 * turned back. Other kinds go through the strategy table to one merge function each. Errors from
 * any step come back as text, and neither input is changed.
 */
#include "syncformat/merge_row.h"

#include "common/json_reader.h"
#include "syncformat/ink_union.h"
#include "syncformat/kind_merge_rule.h"
#include "syncformat/merge_strategies.h"

#include <fmt/format.h>

namespace telv::syncformat {

// Settings need an object `row`, while `versions` may be absent or null and then counts as an
// empty list. One entry that is not an object fails the whole conversion rather than being
// skipped.
common::Result<SettingsTables, std::string> settings_doc_to_tables(const Json& doc) {
  const Json* row = json_member(doc, "row");
  if (row == nullptr || !row->is_object()) return common::fail(std::string("userSettings: row is not an object"));
  SettingsTables tables;
  // A table is a list of rows, and the settings table gets exactly one.
  tables[std::string(settings_table)] = {*row};
  std::vector<Json> versions;
  const Json* v = json_member(doc, "versions");
  if (v != nullptr && !v->is_null()) {
    if (!v->is_array()) return common::fail(std::string("userSettings: versions is not an array"));
    for (const auto& e : *v) {
      if (!e.is_object()) return common::fail(std::string("userSettings: version is not an object"));
      versions.push_back(e);
    }
  }
  tables[std::string(field_versions_table)] = std::move(versions);
  return tables;
}

// The reverse conversion cannot report an error: a missing or empty settings table gives an empty
// `row`, a missing versions table an empty list. Only the first settings row is written.
Json settings_tables_to_doc(const SettingsTables& tables) {
  Json doc = Json::object();
  const auto s = tables.find(settings_table);
  doc["row"] = s != tables.end() && !s->second.empty() ? s->second.front() : Json::object();
  Json versions = Json::array();
  if (const auto v = tables.find(field_versions_table); v != tables.end()) {
    for (const auto& e : v->second) versions.push_back(e);
  }
  doc["versions"] = std::move(versions);
  return doc;
}

MergeResult merge_row(std::string_view kind, const Json& current, const Json& incoming) {
  // Every rule copies and writes documents recursively; refuse what the readers would refuse.
  if (common::json_deeper_than(current, common::json_max_depth) ||
      common::json_deeper_than(incoming, common::json_max_depth)) {
    return common::fail(fmt::format("mergeRow({}): a document is nested deeper than {} levels", kind,
                                    common::json_max_depth));
  }
  // The settings kind has to branch off here, since it has no entry in the rule table and would
  // otherwise come back as `current` unmerged.
  if (kind != "userSettings") return merge_row_by_strategy(kind, current, incoming);
  auto cur = settings_doc_to_tables(current);
  if (!cur) return common::fail(cur.error());
  auto inc = settings_doc_to_tables(incoming);
  if (!inc) return common::fail(inc.error());
  auto merged = merge_user_settings(*cur, *inc);
  if (!merged) return common::fail(merged.error());
  return settings_tables_to_doc(*merged);
}

MergeResult merge_row_by_strategy(std::string_view kind, const Json& current, const Json& incoming) {
  const auto strategy = kind_merge_strategy(kind);
  // Without a rule nothing is merged and `incoming` is ignored.
  if (!strategy) return current;
  switch (*strategy) {
    case MergeStrategy::StatusRank: return merge_status_rank(current, incoming);
    case MergeStrategy::LastWriterByUpdatedAt: return last_writer_wins(current, incoming, "updatedAt");
    case MergeStrategy::FlashcardFsrs: return merge_flashcard_fsrs(current, incoming);
    case MergeStrategy::LedgerCounters: {
      // The ledger merge works on lists, so each document is passed as a list of one.
      auto rows = merge_ledger_rows(std::span(&current, 1), std::span(&incoming, 1), kind);
      if (!rows) return common::fail(rows.error());
      // Two documents with the same key fold into one row. Two rows mean different keys, for
      // example epochs 1 and 2 of one date and device, and such documents must not be merged.
      if (rows->size() != 1) {
        return common::fail("mergeRow(" + std::string(kind) +
                            "): rows do not share a key (Bad state: Too many elements)");
      }
      return std::move(rows->front());
    }
    case MergeStrategy::LastWriterByLastShownAt: return last_writer_wins(current, incoming, "lastShownAt");
    case MergeStrategy::DeletionWins: return merge_deletion_wins(current, incoming);
    case MergeStrategy::ReadingState: return merge_reading_state(current, incoming);
    case MergeStrategy::InkUnion: return ink_union(current, incoming);
  }
  // Each enumerator returns above; this covers a value outside the enum.
  return current;
}

}  // namespace telv::syncformat
