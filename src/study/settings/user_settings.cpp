/*
 * Reads the stored settings document and mends it ahead of a local write. The plain readers are
 * lenient: a part of the wrong shape reads as empty or zero, and an error comes only from the
 * store. The preparation for a write goes further and stores a mended document, so it has to run
 * before the merging write, and the stamps it returns are those of the mended document.
 */
#include "study/settings/user_settings.h"

#include "common/json_numbers.h"
#include "common/saturating.h"
#include "store/store_functions.h"
#include "syncformat/dart_time.h"
#include "syncformat/merge_strategies.h"
#include "syncformat/settings_merge.h"

#include <algorithm>

namespace telv::study {

common::Result<Json, store::StoreError> read_user_settings(store::Connection& conn) {
  auto doc = store::rows_get(conn, "userSettings", "1");
  if (!doc) return common::fail(std::move(doc.error()));
  if (!*doc || !(*doc)->data.is_object()) return Json::object();
  const auto it = (*doc)->data.find("row");
  if (it == (*doc)->data.end() || !it->is_object()) return Json::object();
  return *it;
}

std::int64_t progress_reset_epoch(const Json& settings) {
  constexpr std::int64_t kWholeMax = 9'007'199'254'740'991;
  // Both ends are bounded: a stored 2^60 reads as 2^53 - 1, and -2^60 as the negative of that.
  return std::clamp(common::json_get_whole_i64(settings, "progressResetAt").value_or(0), -kWholeMax, kWholeMax);
}

std::map<std::string, std::int64_t> settings_field_updated_map(const Json& versions) {
  std::map<std::string, std::int64_t> out;
  if (!versions.is_array()) return out;
  for (const Json& e : versions) {
    if (!e.is_object()) continue;
    const auto name = e.find("fieldName");
    const auto at = e.find("updatedAt");
    if (name == e.end() || at == e.end() || !name->is_string()) continue;
    // Unsigned numbers are tested first because the JSON library counts them as integers too; one
    // above the int64 maximum would come out negative from the read below.
    if (at->is_number_unsigned()) {
      if (at->get<std::uint64_t>() > static_cast<std::uint64_t>(common::i64_max)) continue;
    } else if (!at->is_number_integer()) {
      continue;
    }
    out[name->get<std::string>()] = at->get<std::int64_t>();
  }
  return out;
}

namespace {

constexpr std::int64_t kResetLeadMax = 86'400'000;  // a reset further ahead than a day is a wrong clock

// A version entry the merge can read: an object whose "fieldName" is text, null or absent.
bool readable_version(const Json& entry) {
  if (!entry.is_object()) return false;
  const auto name = entry.find("fieldName");
  return name == entry.end() || name->is_null() || name->is_string();
}

}  // namespace

common::Result<std::map<std::string, std::int64_t>, store::StoreError> settings_prepare_write(
    store::Connection& conn, std::int64_t now_ms, bool local_reset) {
  using Stamps = std::map<std::string, std::int64_t>;
  auto stored = TELV_TRY(store::rows_get(conn, "userSettings", "1"));
  // No document, or one that is no object, is replaced whole by the write itself.
  if (!stored || !stored->data.is_object()) return Stamps{};
  Json doc = stored->data;
  bool changed = false;

  auto row = doc.find("row");
  if (row == doc.end() || !row->is_object()) {
    // Only the row is replaced; readable version entries stay, so later stamps still have to pass
    // them.
    doc["row"] = Json{{"id", 1}};
    changed = true;
  } else if (local_reset) {
    const auto reset = row->find("progressResetAt");
    if (reset != row->end()) {
      const auto at = syncformat::dart_time_millis(*reset);
      // A reset exactly one day ahead is kept, and so is a value that cannot be read as a time.
      if (at && *at > common::sat_add(now_ms, kResetLeadMax)) {
        row->erase(reset);
        changed = true;
      }
    }
  }

  // Looked up only now because adding "row" above can move the members of an ordered object and
  // would leave an earlier iterator dangling.
  const auto versions = doc.find("versions");
  if (versions != doc.end() && !versions->is_null()) {
    if (!versions->is_array()) {
      *versions = Json::array();
      changed = true;
    } else if (!std::all_of(versions->begin(), versions->end(), readable_version)) {
      Json kept = Json::array();
      for (const auto& e : *versions) {
        if (readable_version(e)) kept.push_back(e);
      }
      *versions = std::move(kept);
      changed = true;
    }
  }
  // A plain put, since the merge would refuse the document as it was stored. A document that
  // needed no mending is not written again.
  if (changed) TELV_TRY(store::rows_put(conn, "userSettings", "1", doc));

  Stamps stamps;
  if (versions != doc.end() && versions->is_array()) {
    // If the entries still cannot be read, the stamps stay empty and a save stamps its fields with
    // the current time alone.
    const auto read = syncformat::field_version_map(versions->get_ref<const Json::array_t&>());
    if (read) stamps.insert(read->begin(), read->end());
  }
  return stamps;
}

}  // namespace telv::study
