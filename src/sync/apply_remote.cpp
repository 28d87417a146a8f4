/*
 * Merges pulled rows into the stored ones and prunes history that a progress reset has ended.
 * Copies of one row are first folded together; then the settings are merged and written, because
 * their reset time decides which other rows may be written at all. Those follow, and stored
 * history is pruned last if the reset moved later. Comparing the merged row with the stored and
 * the pulled one decides how it is written. An error returns at once with the earlier writes made,
 * so the caller's transaction has to cover the whole run.
 */
#include "sync/apply_remote.h"

#include "common/json_reader.h"
#include "common/saturating.h"
#include "store/store_functions.h"
#include "syncformat/canonical_json.h"
#include "syncformat/dart_time.h"
#include "syncformat/merge_row.h"
#include "syncformat/settings_merge.h"

#include <map>
#include <optional>
#include <utility>

namespace telv::sync {
namespace {

using store::Connection;
using store::StoreError;
using Key = std::pair<std::string, std::string>;

constexpr std::string_view kSettingsKind = "userSettings";
constexpr std::string_view kSettingsId = "1";

// One row's pulled state: the copies merged so far, with the hash of the latest copy in list
// order.
struct Gathered {
  Json data;
  std::string hash;
};

StoreError merge_error(std::string text) { return StoreError::merge(std::move(text)); }

// A reset more than a day ahead of the backend's clock would hide all history from now on:
// another device's clock was wrong, so the member goes and the rest of the settings stay.
void drop_far_reset(Json& data, std::int64_t now_ms) {
  if (!data.is_object()) return;
  const auto row = data.find("row");
  if (row == data.end() || !row->is_object()) return;
  const auto reset = row->find("progressResetAt");
  if (reset == row->end()) return;
  const auto ms = syncformat::dart_time_millis(*reset);
  // A value that cannot be read as a time stays, as does one exactly at the limit. The saturating
  // add keeps a very large clock value from wrapping round and dropping a proper reset.
  if (!ms || *ms <= common::sat_add(now_ms, progress_reset_tolerance_ms)) return;
  row->erase("progressResetAt");
}

common::Result<std::optional<Json>, StoreError> local_document(Connection& conn, std::string_view kind,
                                                               std::string_view id) {
  auto rec = TELV_TRY(store::rows_get(conn, kind, id));
  // A stored value that is no object counts as absent, so the pulled row replaces it instead of
  // failing in the merge.
  if (!rec || !rec->data.is_object()) return std::optional<Json>();
  return std::optional<Json>(std::move(rec->data));
}

// The pulled settings merged with nothing: device-local fields gone, version entries as the merge
// writes them, so that it compares with what a merge against a local copy gives.
common::Result<Json, StoreError> normalised_settings(const Json& pulled) {
  auto tables = syncformat::settings_doc_to_tables(pulled);
  if (!tables) return common::fail(merge_error(std::move(tables.error())));
  auto merged = syncformat::merge_user_settings(*tables, syncformat::SettingsTables{});
  if (!merged) return common::fail(merge_error(std::move(merged.error())));
  return syncformat::settings_tables_to_doc(*merged);
}

common::Result<Json, StoreError> merged_with(std::string_view kind, const std::optional<Json>& local,
                                             const Json& remote) {
  // With no local copy the pulled row is taken unchanged, and write_applied_row then finds both
  // texts equal and writes it directly.
  if (!local) return Json(remote);
  auto merged = syncformat::merge_row(kind, *local, remote);
  if (!merged) return common::fail(merge_error(std::move(merged.error())));
  return std::move(*merged);
}

// Reads every row of a reset kind before deleting any, so no statement steps over the table
// while rows go.
common::Result<void, StoreError> prune_before_reset(Connection& conn, std::string_view kind, std::int64_t reset_ms) {
  std::vector<store::RowRecord> stored;
  {
    auto stmt = conn.prepare("SELECT kind, id, data, local_seq, premium_hash FROM rows WHERE kind = ?1 ORDER BY id");
    if (!stmt) return common::fail(std::move(stmt.error()));
    stmt->bind(1, kind);
    while (TELV_TRY(stmt->step())) {
      store::RowRecord rec;
      rec.kind = TELV_TRY(stmt->column_text(0));
      rec.id = TELV_TRY(stmt->column_text(1));
      const std::string text = TELV_TRY(stmt->column_text(2));
      auto data = common::read_json<Json>(text);
      // Stored text that does not parse ends the prune with an error, before any row of this kind
      // has been deleted.
      if (!data) return common::fail(StoreError::json(std::move(data.error().message)));
      rec.data = std::move(*data);
      rec.local_seq = TELV_TRY(stmt->column_int64(3));
      rec.premium_hash = TELV_TRY(stmt->column_optional_text(4));
      stored.push_back(std::move(rec));
    }
  }
  for (const auto& rec : stored) {
    // A row that is no object is left in place rather than handed to the check against the reset.
    if (!rec.data.is_object()) continue;
    auto before = syncformat::row_before_progress_reset(kind, rec.data, reset_ms);
    if (!before) return common::fail(merge_error(std::move(before.error())));
    if (!*before) continue;
    auto del = conn.prepare_cached("DELETE FROM rows WHERE kind = ?1 AND id = ?2");
    if (!del) return common::fail(std::move(del.error()));
    del->bind(1, kind).bind(2, rec.id);
    TELV_TRY(del->run());
  }
  return {};
}

}  // namespace

// Picks one of three writes by comparing canonical texts, in which member order makes no
// difference; a null `local` means there is no stored copy. With {"a":1} stored, a merged {"a":1}
// only records the hash. A merged {"a":2} that equals the pulled row is written directly, and a
// merged {"a":2,"b":3} against a pulled {"a":2} goes through the ordinary put.
common::Result<void, StoreError> write_applied_row(Connection& conn, std::string_view kind, std::string_view id,
                                                   const Json* local, const Json& merged, const Json& remote,
                                                   std::string_view hash) {
  const std::string merged_text = syncformat::canonical_json_string(merged);
  if (local != nullptr && syncformat::canonical_json_string(*local) == merged_text) {
    return store::rows_set_pushed_hash(conn, kind, id, hash);
  }
  // The merge holds something the backend's copy does not. The hash set after the put is still
  // that of the pulled row, not of the merged one, so the two remain distinguishable.
  if (merged_text != syncformat::canonical_json_string(remote)) {
    TELV_TRY(store::rows_put(conn, kind, id, merged));
    return store::rows_set_pushed_hash(conn, kind, id, hash);
  }
  const std::string text = TELV_TRY(store::rows_document_text(merged));
  // A new row starts with local_seq 0, while an existing one keeps its number because the update
  // leaves that column out. Data and hash change in one statement.
  auto stmt = conn.prepare_cached(
      "INSERT INTO rows(kind, id, data, local_seq, premium_hash) VALUES (?1, ?2, ?3, 0, ?4)\n"
      "ON CONFLICT(kind, id) DO UPDATE SET data = excluded.data, premium_hash = excluded.premium_hash");
  if (!stmt) return common::fail(std::move(stmt.error()));
  stmt->bind(1, kind).bind(2, id).bind(3, text).bind(4, hash);
  return stmt->run();
}

common::Result<void, StoreError> apply_remote_rows(Connection& conn, const std::vector<PulledRow>& rows,
                                                   std::int64_t now_ms) {
  // 1. Gather: one entry per key, later copies merged into the first in list order.
  std::map<Key, Gathered> gathered;
  // The map sorts by key, so this list is what preserves the order of arrival for step 3.
  std::vector<Key> order;
  for (const auto& row : rows) {
    const bool settings = row.kind == kSettingsKind;
    // Settings are filed under the one settings id whatever id they came with, so that two copies
    // merge instead of being written apart.
    Key key{row.kind, settings ? std::string(kSettingsId) : row.id};
    Json data = row.data;
    // Done on each copy before the merge, which keeps the later reset and would let a wrong one
    // win.
    if (settings) drop_far_reset(data, now_ms);
    const auto it = gathered.find(key);
    if (it != gathered.end()) {
      auto merged = syncformat::merge_row(row.kind, it->second.data, data);
      if (!merged) return common::fail(merge_error(std::move(merged.error())));
      it->second.data = std::move(*merged);
      // The hash is that of the last copy while the data combines them: for copies A and then B,
      // the data is A merged with B and the hash is B's.
      it->second.hash = row.hash;
      continue;
    }
    // The map takes a copy of the key first; moving it into the list before that would file the
    // row under an emptied key.
    gathered.emplace(key, Gathered{std::move(data), row.hash});
    order.push_back(std::move(key));
  }

  // 2. Settings first: its reset decides what history the other rows may bring.
  const auto local_settings = TELV_TRY(local_document(conn, kSettingsKind, kSettingsId));
  const auto old_reset = syncformat::settings_progress_reset_ms(local_settings ? &*local_settings : nullptr);
  // Without pulled settings this stays the old reset, so the rows are judged by the stored one and
  // step 4 has nothing to prune.
  auto new_reset = old_reset;
  if (const auto it = gathered.find(Key{std::string(kSettingsKind), std::string(kSettingsId)}); it != gathered.end()) {
    // Serves both as the merged result when nothing is stored and as the side to compare with. The
    // raw pulled form could differ from a merge result in device-local fields alone and would then
    // pass for a real difference.
    const Json remote = TELV_TRY(normalised_settings(it->second.data));
    Json merged;
    if (local_settings) {
      auto m = syncformat::merge_row(kSettingsKind, *local_settings, it->second.data);
      if (!m) return common::fail(merge_error(std::move(m.error())));
      merged = std::move(*m);
    } else {
      merged = remote;
    }
    TELV_TRY(write_applied_row(conn, kSettingsKind, kSettingsId, local_settings ? &*local_settings : nullptr, merged, remote,
                               it->second.hash));
    // Taken from the merged settings, since either side may hold the later reset.
    new_reset = syncformat::settings_progress_reset_ms(&merged);
  }

  // 3. Every other row in the order of first appearance.
  for (const auto& key : order) {
    if (key.first == kSettingsKind) continue;
    const Gathered& g = gathered.at(key);
    const auto local = TELV_TRY(local_document(conn, key.first, key.second));
    const Json merged = TELV_TRY(merged_with(key.first, local, g.data));
    auto before = syncformat::row_before_progress_reset(key.first, merged, new_reset);
    if (!before) return common::fail(merge_error(std::move(before.error())));
    // Judged after the merge and against the new reset. A stored copy is left as it is here; step
    // 4 looks at it if the reset has just moved and its kind is among those pruned.
    if (*before) continue;
    TELV_TRY(write_applied_row(conn, key.first, key.second, local ? &*local : nullptr, merged, g.data, g.hash));
  }

  // 4. A reset that moved later prunes the history this device kept from before it.
  if (new_reset && (!old_reset || *new_reset > *old_reset)) {
    for (const std::string_view kind : {"sessions", "sessionAnswers", "dailyActivityLedger"}) {
      TELV_TRY(prune_before_reset(conn, kind, *new_reset));
    }
  }
  return {};
}

}  // namespace telv::sync
