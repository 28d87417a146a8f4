/*
 * Settles two versions of the settings document one field at a time, and tells which history rows
 * predate a progress reset. merge_user_settings first strips the device-local names from both
 * sides, then reads each side's stamps through field_version_map, picks a winner per shared key
 * and joins the stamps with merge_field_versions. Both stamp readers go through each_version, so
 * they skip and reject the same entries. settings_progress_reset_ms yields the reset time in the
 * form that row_before_progress_reset takes, where nothing means no reset.
 */
#include "syncformat/settings_merge.h"

#include "syncformat/canonical_json.h"
#include "syncformat/dart_time.h"
#include "syncformat/json_number.h"
#include "syncformat/merge_strategies.h"
#include "syncformat/utf16_order.h"

#include <algorithm>
#include <vector>

namespace telv::syncformat {
namespace {

bool is_device_local(std::string_view name) { return name == "activeExamId" || name == "avatarLocalPath"; }

const std::vector<Json>* table(const SettingsTables& t, std::string_view name) {
  const auto it = t.find(name);
  return it == t.end() ? nullptr : &it->second;
}

const Json* settings_object(const SettingsTables& t) {
  const auto* rows = table(t, settings_table);
  return rows == nullptr || rows->empty() ? nullptr : &rows->front();
}

// Reads each entry's field and stamp in order; `visit(name, millis)`.
template <class Visit>
common::Result<void, std::string> each_version(const std::vector<Json>& entries, Visit visit) {
  // A bad name stops the loop after earlier entries were already visited, so callers must discard
  // what they gathered when this fails.
  for (const auto& e : entries) {
    const Json* name = json_member(e, "fieldName");
    if (name == nullptr || name->is_null()) continue;
    if (!name->is_string()) return common::fail(std::string("expected a string for fieldName"));
    const Json* stamp = json_member(e, "updatedAt");
    // An absent or unreadable stamp counts as 0, the same version a field without an entry gets in
    // merge_user_settings.
    visit(name->get_ref<const Json::string_t&>(), stamp ? dart_time_millis(*stamp).value_or(0) : 0);
  }
  return {};
}

// Has static storage because settings_member_or_null returns a reference to it; a local null would
// dangle.
const Json null_setting;
const Json& settings_member_or_null(const Json& doc, std::string_view key) {
  const Json* m = json_member(doc, key);
  return m ? *m : null_setting;
}

}  // namespace

SettingsTables strip_device_local_fields(SettingsTables tables) {
  if (auto it = tables.find(settings_table); it != tables.end()) {
    for (auto& obj : it->second) {
      if (obj.is_object()) {
        obj.erase("activeExamId");
        obj.erase("avatarLocalPath");
      }
    }
  }
  // The stamps must go too, or merge_field_versions would carry a device-local name into the
  // merged entries.
  if (auto it = tables.find(field_versions_table); it != tables.end()) {
    std::erase_if(it->second, [](const Json& e) {
      const Json* name = json_member(e, "fieldName");
      return name != nullptr && name->is_string() && is_device_local(name->get_ref<const Json::string_t&>());
    });
  }
  return tables;
}

common::Result<FieldVersionMap, std::string> field_version_map(const std::vector<Json>& entries) {
  FieldVersionMap map;
  auto r = each_version(entries, [&](const std::string& name, std::int64_t ms) { map.insert_or_assign(name, ms); });
  if (!r) return common::fail(r.error());
  return map;
}

common::Result<std::vector<Json>, std::string> merge_field_versions(const SettingsTables& current,
                                                                    const SettingsTables& incoming) {
  FieldVersionMap best;
  auto keep_max = [&](const std::string& name, std::int64_t ms) {
    // try_emplace leaves a stamp already present untouched, so the next line can compare: 100 then
    // 250 gives 250, while 100 then 40 stays 100.
    const auto [it, fresh] = best.try_emplace(name, ms);
    if (!fresh && ms > it->second) it->second = ms;
  };
  static const std::vector<Json> none;
  for (const SettingsTables* t : {&current, &incoming}) {
    const auto* entries = table(*t, field_versions_table);
    if (auto r = each_version(entries ? *entries : none, keep_max); !r) return common::fail(r.error());
  }
  // The names are views into the keys of `best`, which must stay alive and unchanged until the
  // output is built. The map's own byte order is not enough, since it differs from cmp_utf16 when
  // a supplementary character meets U+E000..U+FFFF.
  std::vector<std::pair<std::string_view, std::int64_t>> sorted(best.begin(), best.end());
  std::sort(sorted.begin(), sorted.end(), [](const auto& x, const auto& y) { return cmp_utf16(x.first, y.first) < 0; });
  std::vector<Json> out;
  out.reserve(sorted.size());
  for (const auto& [name, ms] : sorted) {
    Json e = Json::object();
    e["fieldName"] = name;
    e["updatedAt"] = ms;
    out.push_back(std::move(e));
  }
  return out;
}

common::Result<SettingsTables, std::string> merge_user_settings(const SettingsTables& current_in,
                                                                const SettingsTables& incoming_in) {
  const SettingsTables current = strip_device_local_fields(current_in);
  const SettingsTables incoming = strip_device_local_fields(incoming_in);
  const Json* cur = settings_object(current);
  const Json* inc = settings_object(incoming);

  Json merged;
  // With an object on one side only, that object is taken whole and no stamps are compared. With
  // none, `merged` stays null and the settings table comes out empty.
  if (cur == nullptr || inc == nullptr) {
    if (cur != nullptr) merged = *cur;
    if (inc != nullptr) merged = *inc;
  } else {
    static const std::vector<Json> none;
    const auto* cur_entries = table(current, field_versions_table);
    const auto* inc_entries = table(incoming, field_versions_table);
    auto cur_versions = field_version_map(cur_entries ? *cur_entries : none);
    if (!cur_versions) return common::fail(cur_versions.error());
    auto inc_versions = field_version_map(inc_entries ? *inc_entries : none);
    if (!inc_versions) return common::fail(inc_versions.error());

    // Starts from the current object, which therefore stands unchanged when either side is not a
    // JSON object.
    merged = *cur;
    if (merged.is_object() && inc->is_object()) {
      // Both reset times are read before the loop, so the outcome for longestStreak does not
      // depend on whether progressResetAt was visited first.
      const std::int64_t reset_cur = time_or_minus_one(settings_member_or_null(*cur, "progressResetAt"));
      const std::int64_t reset_inc = time_or_minus_one(settings_member_or_null(*inc, "progressResetAt"));
      auto version = [](const FieldVersionMap& m, std::string_view k) {
        const auto it = m.find(k);
        return it == m.end() ? std::int64_t{0} : it->second;
      };
      // A streak that is not a number counts as -1 and so loses to any streak of 0 or more.
      auto streak_cmp = [](const Json& x, const Json& y) {
        static const Json minus_one = -1;
        return compare_json_numbers(x.is_number() ? x : minus_one, y.is_number() ? y : minus_one);
      };
      // The current object's keys come first (already in `merged`), then the incoming ones it lacks.
      for (const auto& [key, inc_value] : inc->get_ref<const Json::object_t&>()) {
        // The id is never taken from the incoming side, not even when the current object lacks
        // one.
        if (key == "id") continue;
        const Json* cur_value = json_member(*cur, key);
        // A field missing from the current object is added whatever the stamps say, so absence
        // never wins as a deletion.
        if (cur_value == nullptr) {
          merged.get_ref<Json::object_t&>().emplace(key, Json(inc_value));
          continue;
        }
        bool take_incoming = false;
        if (key == "progressResetAt") {
          take_incoming = reset_inc > reset_cur;
        } else if (key == "longestStreak") {
          // The streak follows the later reset even when it is smaller: 30 with reset 1000 against
          // an incoming 2 with reset 2000 gives 2. Only under equal resets does the greater streak
          // win.
          take_incoming = reset_cur == reset_inc ? streak_cmp(inc_value, *cur_value) > 0 : reset_inc > reset_cur;
        } else {
          // The higher stamp wins. On equal stamps the greater canonical text does, so the result
          // is the same whichever side is called current: "dark" against "light", both at 5, gives
          // "light" either way.
          const std::int64_t vc = version(*cur_versions, key), vi = version(*inc_versions, key);
          take_incoming = vc != vi ? vi > vc
                                   : cmp_utf16(canonical_json_string(inc_value), canonical_json_string(*cur_value)) > 0;
        }
        if (take_incoming) merged[key] = inc_value;
      }
    }
  }

  // Must read the stripped tables, not the arguments, to keep device-local names out of the
  // result. It also checks the entries when only one side had a settings object.
  auto entries = merge_field_versions(current, incoming);
  if (!entries) return common::fail(entries.error());
  SettingsTables out;
  out[std::string(settings_table)] = merged.is_null() ? std::vector<Json>{} : std::vector<Json>{std::move(merged)};
  out[std::string(field_versions_table)] = std::move(*entries);
  return out;
}

std::optional<std::int64_t> settings_progress_reset_ms(const Json* settings_doc) {
  if (settings_doc == nullptr) return std::nullopt;
  // The settings are expected under the member "row" of the document, not at its top level.
  const Json* row = json_member(*settings_doc, "row");
  if (row == nullptr || !row->is_object()) return std::nullopt;
  return dart_time_millis(settings_member_or_null(*row, "progressResetAt"));
}

common::Result<bool, std::string> row_before_progress_reset(std::string_view kind, const Json& doc,
                                                            std::optional<std::int64_t> reset_ms) {
  if (!reset_ms) return false;
  // A session started exactly at the reset counts as before it, and one without a readable start
  // counts as time 0.
  if (kind == "sessions") return dart_time_millis(settings_member_or_null(doc, "startedAt")).value_or(0) <= *reset_ms;
  if (kind == "sessionAnswers") {
    auto t = dart_time_millis(settings_member_or_null(doc, "answeredAt"));
    // An answer without a readable answeredAt is judged by updatedAt, and by time 0 if that is
    // unreadable too.
    if (!t) t = dart_time_millis(settings_member_or_null(doc, "updatedAt"));
    return t.value_or(0) <= *reset_ms;
  }
  if (kind == "dailyActivityLedger") {
    const auto epoch = read_i64_field(doc, "epoch");
    if (!epoch) return common::fail(epoch.error());
    // Strict, unlike the two kinds above: with a reset at 1000, a ledger row of epoch 1000 is kept
    // while a session started at 1000 is not. An absent epoch counts as 0.
    return epoch->value_or(0) < *reset_ms;
  }
  return false;
}

}  // namespace telv::syncformat
