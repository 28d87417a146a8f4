/*
 * Finds rows holding a time past the tolerance and rewrites them with that time pulled back to the
 * current second. A query picks the candidates; each is then parsed, passed to clamp_future_times
 * with the field list for its shape, and stored through rows_put only when something changed.
 * Settings rows are candidates whatever they hold, because their times sit in nested objects the
 * query does not look into.
 */
#include "sync/future_repair.h"

#include "common/saturating.h"
#include "store/db_call.h"
#include "store/store_functions.h"
#include "syncformat/dart_time.h"
#include "syncformat/json_read.h"

#include <array>
#include <string>
#include <tuple>
#include <vector>

namespace telv::sync {
namespace {

using syncformat::Json;

constexpr std::array<std::string_view, 6> kTimeFields = {"updatedAt",   "deletedAt", "lastReview",
                                                          "lastShownAt", "lastReadAt", "clearedAt"};
constexpr std::array<std::string_view, 7> kSettingsRowFields = {"updatedAt",  "deletedAt",  "lastReview", "lastShownAt",
                                                                 "lastReadAt", "clearedAt", "progressResetAt"};
constexpr std::array<std::string_view, 1> kVersionFields = {"updatedAt"};

std::optional<std::int64_t> time_of(const Json& object, std::string_view field) {
  const auto it = object.find(field);
  if (it == object.end()) return std::nullopt;
  return syncformat::dart_time_millis(*it);
}

// The narrowing statement: a text time passes the comparison whatever it says, so each field is
// judged again once the document is read.
std::string repair_query() {
  std::string sql = "SELECT kind, id, data FROM rows WHERE kind = 'userSettings' OR ";
  for (std::size_t i = 0; i < kTimeFields.size(); ++i) {
    if (i > 0) sql += " OR ";
    sql += "json_extract(data, '$.";
    sql += kTimeFields[i];
    sql += "') > ?1";
  }
  return sql;
}

}  // namespace

bool clamp_future_times(Json& object, std::span<const std::string_view> fields, std::int64_t limit,
                        std::int64_t repair_ms) {
  if (!object.is_object()) return false;
  // Taken before the loop, which may overwrite lastReview: the interval to due can only be
  // measured from the old value.
  const auto old_review = time_of(object, "lastReview");
  bool changed = false;
  for (const auto field : fields) {
    const auto it = object.find(field);
    if (it == object.end()) continue;
    const auto t = syncformat::dart_time_millis(*it);
    if (!t || *t <= limit) continue;
    *it = repair_ms;
    changed = true;
  }
  // With repair_ms 1,000,000, a lastReview of 5,000,000 and a due of 5,600,000 give a new due of
  // 1,600,000, the same 600,000 ms apart.
  if (old_review && *old_review > limit && object.contains("fsrsCardId")) {
    if (const auto due = time_of(object, "due")) {
      object["due"] = common::sat_add(repair_ms, common::sat_sub(*due, *old_review));
    }
  }
  return changed;
}

common::Result<std::int64_t, store::StoreError> repair_future_times_job(store::Connection& conn, std::int64_t now_ms) {
  return store::write_job([now_ms](store::Connection& c) -> common::Result<std::int64_t, store::StoreError> {
    // The bound and the replacement differ: with now_ms 1,700,000,000,123, times up to and
    // including 1,700,000,060,123 stay, and later ones become 1,700,000,000,000.
    const std::int64_t limit = common::sat_add(now_ms, future_tolerance_ms);
    // Floor to a whole second, also for times before 1970.
    const std::int64_t repair_ms = now_ms - ((now_ms % 1000) + 1000) % 1000;

    // Rows are collected and the select goes out of scope before the first rows_put, since
    // changing a table while a query still walks it can make SQLite skip or repeat rows.
    std::vector<std::tuple<std::string, std::string, std::string>> found;
    {
      auto stmt = c.prepare_cached(repair_query());
      if (!stmt) return common::fail(std::move(stmt.error()));
      stmt->bind(1, limit);
      while (TELV_TRY(stmt->step())) {
        found.emplace_back(TELV_TRY(stmt->column_text(0)), TELV_TRY(stmt->column_text(1)), TELV_TRY(stmt->column_text(2)));
      }
    }

    std::int64_t rewritten = 0;
    for (const auto& [kind, id, text] : found) {
      auto parsed = syncformat::parse_json(text);
      if (!parsed || !parsed->is_object()) continue;
      Json& data = *parsed;
      bool changed = false;
      if (kind == "userSettings") {
        if (auto row = data.find("row"); row != data.end()) {
          changed = clamp_future_times(*row, kSettingsRowFields, limit, repair_ms);
        }
        if (auto versions = data.find("versions"); versions != data.end() && versions->is_array()) {
          // The call stands left of || so that it runs for each version; the other way round, the
          // first change would short-circuit the rest and leave their times ahead.
          for (auto& v : *versions) changed = clamp_future_times(v, kVersionFields, limit, repair_ms) || changed;
        }
      } else {
        changed = clamp_future_times(data, kTimeFields, limit, repair_ms);
      }
      if (!changed) continue;
      TELV_TRY(store::rows_put(c, kind, id, data));
      ++rewritten;
    }
    return rewritten;
  })(conn);
}

}  // namespace telv::sync
