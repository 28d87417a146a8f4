/*
 * Checks a settings change member by member, then writes it with a version stamp for the fields it
 * names. The check builds a fresh object of stored forms, which is what the save takes as its
 * update; the save itself tests no values. The save first has the stored document mended and its
 * stamps read, then puts row and versions through the merge, and on a reset abandons the active
 * quiz sessions last. An error returns at once, so undoing the earlier steps is up to the caller's
 * transaction.
 */
#include "study/settings/settings_save.h"

#include "common/saturating.h"
#include "store/connection.h"
#include "store/rows_put_merged.h"
#include "store/store_functions.h"
#include "study/common/unicode_text.h"
#include "study/common/values.h"
#include "study/quiz/abandon.h"
#include "study/quiz/session_history.h"
#include "study/settings/user_settings.h"
#include "syncformat/utf16_order.h"

#include <cmath>
#include <map>
#include <set>
#include <string_view>
#include <vector>

namespace telv::study {
namespace {

bool is_one_of(const Json& v, std::initializer_list<std::string_view> words) {
  if (!v.is_string()) return false;
  const auto& s = v.get_ref<const std::string&>();
  for (auto w : words) {
    if (s == w) return true;
  }
  return false;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// "YYYY-MM-DD" naming a day that exists: the month's first day moved on by day - 1 days must
// give the same text back, which refuses the 30th of February.
bool is_calendar_date(const std::string& s) {
  // The length is tested first so that the fixed positions below are in range.
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (i != 4 && i != 7 && !is_ascii_digit(s[i])) return false;
  }
  const int month = (s[5] - '0') * 10 + (s[6] - '0');
  const int day = (s[8] - '0') * 10 + (s[9] - '0');
  if (month < 1 || month > 12 || day < 1) return false;
  // For 2023-02-30 the first of February moved on by 29 days gives 2023-03-02, which differs from
  // the input; for 2023-02-28, 27 days give the same text back.
  return local_date_add_days(s.substr(0, 8) + "01", day - 1) == s;
}

// Whether the value is accepted; `out` receives its stored form (which may be null).
bool accept_member(const std::string& name, const Json& v, Json& out) {
  if (name == "theme") {
    if (!is_one_of(v, {"dark", "light", "system"})) return false;
    out = v;
    return true;
  }
  if (name == "flashcardDirection") {
    if (!is_one_of(v, {"mixed", "forward", "reverse"})) return false;
    out = v;
    return true;
  }
  if (name == "dailyGoal") {
    if (!v.is_number()) return false;
    const double d = v.get<double>();
    // The range test is negated so that a NaN fails it too. 20.0 passes and is stored as the
    // integer 20, while 20.5 is refused.
    if (!(d >= 1 && d <= 1000) || std::floor(d) != d) return false;
    out = static_cast<std::int64_t>(d);
    return true;
  }
  if (name == "textScale") {
    if (!v.is_number()) return false;
    const double d = v.get<double>();
    if (!std::isfinite(d) || d < 0.85 || d > 1.4) return false;
    // Rounds halves up: 1.234 becomes floor(123.9) / 100 = 1.23.
    out = std::floor(d * 100 + 0.5) / 100;
    return true;
  }
  if (name == "targetExamDate") {
    // Null is accepted and stored as null, so a change can clear the date.
    if (v.is_null()) {
      out = nullptr;
      return true;
    }
    if (!v.is_string() || !is_calendar_date(v.get_ref<const std::string&>())) return false;
    out = v;
    return true;
  }
  if (name == "displayNameOverride") {
    if (v.is_null()) {
      out = nullptr;
      return true;
    }
    if (!v.is_string()) return false;
    const auto& s = v.get_ref<const std::string&>();
    // Counts UTF-16 units before trimming, so outer spaces count and an emoji outside the basic
    // plane counts as two.
    if (syncformat::utf16_length(s) > 32) return false;
    for (char c : s) {
      const auto b = static_cast<unsigned char>(c);
      // Compared as unsigned so that the bytes of multi-byte UTF-8 characters, 0x80 and up, do not
      // look negative and fail as control characters.
      if (b < 0x20 || b == 0x7F) return false;
    }
    std::string trimmed = trim_unicode_white_space(s);
    if (trimmed.empty()) return false;
    out = std::move(trimmed);
    return true;
  }
  // An unknown name is refused, which also keeps "id" and "progressResetAt" out of a validated
  // update.
  return false;
}

}  // namespace

common::Result<Json, SettingsRefusal> validate_settings_fields(const Json& fields) {
  if (!fields.is_object()) return common::fail(SettingsRefusal{SettingsNotObject{}});
  Json update = Json::object();
  for (const auto& [name, value] : fields.items()) {
    Json stored;
    if (!accept_member(name, value, stored)) return common::fail(SettingsRefusal{SettingsBadField{name}});
    update[name] = std::move(stored);
  }
  return update;
}

common::Result<void, store::StoreError> save_user_settings(store::Connection& conn, const Json& update, bool reset,
                                                           std::int64_t now_ms) {
  const bool has_fields = update.is_object() && !update.empty();
  if (!has_fields && !reset) return {};
  // Has to come before the merge below: it replaces parts the merge would refuse and returns the
  // stamps that the new ones must exceed.
  const auto stamps = TELV_TRY(settings_prepare_write(conn, now_ms, reset));
  const std::int64_t now_s = floor_to_second(now_ms);

  Json row = Json::object();
  row["id"] = 1;
  std::set<std::string> named;  // byte order of the names
  if (has_fields) {
    for (const auto& [name, value] : update.items()) {
      row[name] = value;
      named.insert(name);
    }
  }
  // Set after the update's members, so that a member of the same name cannot replace the reset's
  // own time.
  if (reset) row["progressResetAt"] = now_s;
  Json versions = Json::array();
  for (const auto& name : named) {
    if (name == "id" || name == "progressResetAt") continue;
    std::int64_t at = now_s;
    // Keeps the new stamp ahead of the stored one even when this device's clock runs behind: with
    // now at 5000 and a stored 7300, the result is max(5000, 7000 + 1000) = 8000. The saturating
    // add stops a stamp near the int64 maximum from overflowing.
    if (auto s = stamps.find(name); s != stamps.end()) at = std::max(at, common::sat_add(floor_to_second(s->second), 1000));
    versions.push_back(Json{{"fieldName", name}, {"updatedAt", at}});
  }
  Json doc = Json::object();
  doc["row"] = std::move(row);
  doc["versions"] = std::move(versions);
  if (auto w = store::rows_put_merged(conn, "userSettings", "1", std::move(doc)); !w) return w;
  if (!reset) return {};

  std::vector<std::string> active;
  {
    // The ids are collected and the statement's scope ends before a session is abandoned, so the
    // query is not still stepping over the table while its rows change.
    auto st = conn.prepare("SELECT id FROM quiz_sessions WHERE status = 'active'");
    if (!st) return common::fail(std::move(st.error()));
    while (true) {
      auto has = st->step();
      if (!has) return common::fail(std::move(has.error()));
      if (!*has) break;
      auto id = st->column_text(0);
      if (!id) return common::fail(std::move(id.error()));
      active.push_back(std::move(*id));
    }
  }
  for (const auto& id : active) {
    if (auto a = abandon_quiz_session(conn, id, now_ms); !a) return common::fail(std::move(a.error()));
  }
  return {};
}

}  // namespace telv::study
