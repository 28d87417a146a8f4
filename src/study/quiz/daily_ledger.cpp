#include "study/quiz/daily_ledger.h"

#include "common/saturating.h"
#include "common/uuid.h"
#include "store/connection.h"
#include "store/rows_put_merged.h"
#include "store/store_functions.h"
#include "study/common/values.h"
#include "study/quiz/session_history.h"
#include "study/quiz/session_record.h"
#include "study/settings/user_settings.h"
#include "syncformat/merge_strategies.h"

#include <algorithm>

namespace telv::study {

common::Result<std::string, store::StoreError> ledger_lane(store::Connection& conn) {
  auto stored = store::device_setting_get(conn, "ledgerLane");
  if (!stored) return common::fail(std::move(stored.error()));
  if (*stored) return std::move(**stored);
  std::string lane = common::uuid_v4();
  if (auto w = store::device_setting_set(conn, "ledgerLane", lane); !w) return common::fail(std::move(w.error()));
  return lane;
}

common::Result<std::int64_t, store::StoreError> day_study_ms(store::Connection& conn, std::string_view date,
                                                             std::int64_t epoch) {
  auto stmt = conn.prepare_cached(
      "SELECT COALESCE(SUM(study_ms), 0) FROM activity_log WHERE local_date = ?1 AND ledger_epoch = ?2");
  if (!stmt) return common::fail(std::move(stmt.error()));
  stmt->bind(1, date).bind(2, epoch);
  auto row = stmt->step();
  if (!row) return common::fail(std::move(row.error()));
  if (!*row) return std::int64_t{0};
  return stmt->column_int64(0);
}

namespace {

struct Totals {
  std::int64_t questions = 0;
  std::int64_t correct = 0;
  std::int64_t sessions = 0;
  std::int64_t duration = 0;

  void add(std::int64_t q, std::int64_t c, std::int64_t d) {
    questions = common::sat_add(questions, q);
    correct = common::sat_add(correct, c);
    sessions = common::sat_add(sessions, 1);
    duration = common::sat_add(duration, d);
  }
};

common::Result<void, store::StoreError> add_finished_sessions(store::Connection& conn, std::string_view date,
                                                              std::int64_t epoch, Totals& t) {
  // Only the day's sessions are parsed: a finish no longer reads every session ever finished. The
  // strict reader below refuses what json_valid refuses, so the guard drops nothing it keeps.
  auto stmt = conn.prepare_cached(
      "SELECT data FROM quiz_sessions WHERE status = 'finished'"
      " AND CASE WHEN json_valid(data) THEN json_extract(data, '$.localDate') END = ?1");
  if (!stmt) return common::fail(std::move(stmt.error()));
  stmt->bind(1, date);
  for (;;) {
    auto row = stmt->step();
    if (!row) return common::fail(std::move(row.error()));
    if (!*row) return {};
    auto text = stmt->column_text(0);
    if (!text) return common::fail(std::move(text.error()));
    auto s = parse_session_json(*text);
    if (!s || !s->score || s->local_date != date || s->ledger_epoch != epoch || s->score->answered <= 0) continue;
    // Counted under the bound the history lists with: a session whose synced start (a whole
    // second) is not after the reset counts nowhere, the same on every device.
    if (floor_to_second(s->started_at) <= epoch) continue;
    t.add(s->score->answered, s->score->correct, s->score->duration_ms);
  }
}

common::Result<void, store::StoreError> add_activity_rows(store::Connection& conn, std::string_view date,
                                                          std::int64_t epoch, Totals& t) {
  auto stmt = conn.prepare_cached(
      "SELECT answered, correct, duration_ms FROM activity_log WHERE local_date = ?1 AND ledger_epoch = ?2 AND kind "
      "<> 'study'");
  if (!stmt) return common::fail(std::move(stmt.error()));
  stmt->bind(1, date).bind(2, epoch);
  for (;;) {
    auto row = stmt->step();
    if (!row) return common::fail(std::move(row.error()));
    if (!*row) return {};
    auto a = stmt->column_int64(0);
    auto c = stmt->column_int64(1);
    auto d = stmt->column_int64(2);
    if (!a) return common::fail(std::move(a.error()));
    if (!c) return common::fail(std::move(c.error()));
    if (!d) return common::fail(std::move(d.error()));
    t.add(*a, *c, *d);
  }
}

// An integer of the settings row; a float, a missing value or one beyond int64 reads as 0.
std::int64_t stored_count(const Json& row, const char* key) {
  const auto it = row.find(key);
  if (it == row.end()) return 0;
  if (it->is_number_unsigned()) {
    const auto u = it->get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(common::i64_max) ? 0 : static_cast<std::int64_t>(u);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return 0;
}

common::Result<void, store::StoreError> advance_settings_streak(store::Connection& conn, std::string_view date,
                                                                std::int64_t now) {
  auto settings = read_user_settings(conn);
  if (!settings) return common::fail(std::move(settings.error()));
  const std::int64_t reset = progress_reset_epoch(*settings);
  auto active = ledger_totals_by_date(conn, date, reset);
  if (!active) return common::fail(std::move(active.error()));
  if (!active->contains(std::string(date))) return {};

  const Json& row = *settings;
  std::optional<std::string> last;
  if (const auto l = row.find("lastActiveDate"); l != row.end() && l->is_string()) last = l->get<std::string>();
  if (last && *last >= date) return {};
  // The streak never fails the finish on a settings document another client wrote oddly.
  const auto previous = TELV_TRY(settings_prepare_write(conn, now, false));

  const Streak s = advance_streak(last, stored_count(row, "currentStreak"), stored_count(row, "longestStreak"), date);
  Json new_row = Json::object();
  new_row["id"] = 1;
  new_row["currentStreak"] = s.current;
  new_row["lastActiveDate"] = date;
  new_row["longestStreak"] = s.longest;
  Json out = Json::object();
  out["row"] = std::move(new_row);
  out["versions"] = stamp_settings_versions({"currentStreak", "lastActiveDate", "longestStreak"}, previous, now);
  return store::rows_put_merged(conn, "userSettings", "1", std::move(out));
}

// This device's document of the day as another version of the program may have left it: a
// counter that is no number is read as a missing one, as the merge reads that, and a day, lane or
// reset written in another form than the document's id takes the form the id was made from (it is
// this device's own day). Left in place either would fail every finish and cram report of the day.
common::Result<void, store::StoreError> mend_own_day(store::Connection& conn, const std::string& id, const Json& fresh) {
  const auto stored = TELV_TRY(store::rows_get(conn, "dailyActivityLedger", id));
  if (!stored || !stored->data.is_object()) return {};
  Json doc = stored->data;
  bool changed = false;
  for (const char* key : {"questionCount", "correctCount", "sessionCount", "durationMs", "studyMs"}) {
    if (syncformat::read_i64_field(doc, key)) continue;
    doc.erase(key);
    changed = true;
  }
  for (const char* key : {"date", "deviceId", "epoch"}) {
    const auto it = doc.find(key);
    if (it != doc.end() && *it == fresh[key]) continue;
    doc[key] = fresh[key];
    changed = true;
  }
  if (changed) TELV_TRY(store::rows_put(conn, "dailyActivityLedger", id, doc));
  return {};
}

}  // namespace

common::Result<void, store::StoreError> refresh_daily_activity_ledger(store::Connection& conn, std::string_view date,
                                                                      std::int64_t epoch, std::int64_t now) {
  auto lane = ledger_lane(conn);
  if (!lane) return common::fail(std::move(lane.error()));
  Totals t;
  if (auto r = add_finished_sessions(conn, date, epoch, t); !r) return r;
  if (auto r = add_activity_rows(conn, date, epoch, t); !r) return r;
  auto study = day_study_ms(conn, date, epoch);
  if (!study) return common::fail(std::move(study.error()));

  if (t.sessions != 0 || t.questions != 0 || *study > 0) {
    Json doc = Json::object();
    doc["date"] = date;
    doc["deviceId"] = *lane;
    doc["questionCount"] = t.questions;
    doc["correctCount"] = t.correct;
    doc["sessionCount"] = t.sessions;
    doc["durationMs"] = t.duration;
    if (*study > 0) doc["studyMs"] = *study;
    doc["epoch"] = epoch;
    const auto id = syncformat::daily_ledger_row_id(doc);
    if (!id) return common::fail(store::StoreError::described("ledger key"));
    if (auto r = mend_own_day(conn, *id, doc); !r) return r;
    if (auto w = store::rows_put_merged(conn, "dailyActivityLedger", *id, std::move(doc)); !w) return w;
  }
  return advance_settings_streak(conn, date, now);
}

bool ledger_day_active(double questions, double study_ms) {
  // Sums of text values come back as 0 from SQLite; anything not a number counts as 0 here.
  const auto whole = [](double v) { return std::max<std::int64_t>(common::f64_to_i64(v), 0); };
  return whole(questions) > 0 || whole(study_ms) >= kActiveStudyMs;
}

common::Result<std::set<std::string>, store::StoreError> ledger_totals_by_date(store::Connection& conn,
                                                                               std::string_view from_date,
                                                                               std::int64_t epoch) {
  // total() rather than SUM(): synced counts near the end of int64 must saturate, not fail the read.
  // The documents' members come from ledger_facts (store/schema.cpp), kept as json_extract gives them.
  auto stmt = conn.prepare_cached(
      "SELECT day, total(COALESCE(questions, 0)), total(COALESCE(study_ms, 0)) FROM ledger_facts "
      "WHERE day_type = 'text' AND day >= ?1 AND COALESCE(epoch, 0) >= ?2 GROUP BY day");
  if (!stmt) return common::fail(std::move(stmt.error()));
  stmt->bind(1, from_date).bind(2, epoch);
  std::set<std::string> active;
  for (;;) {
    auto row = stmt->step();
    if (!row) return common::fail(std::move(row.error()));
    if (!*row) return active;
    auto d = stmt->column_text(0);
    if (!d) return common::fail(std::move(d.error()));
    const auto sum = [&](int col) -> double { return stmt->column_double(col).value_or(0); };
    if (ledger_day_active(sum(1), sum(2))) active.insert(std::move(*d));
  }
}

Streak advance_streak(const std::optional<std::string>& last, std::int64_t current, std::int64_t longest,
                      std::string_view date) {
  if (last && *last == date) return {current, longest};
  if (last && *last == previous_local_date(date)) {
    const std::int64_t next = common::sat_add(current, 1);
    return {next, std::max(next, longest)};
  }
  return {1, std::max<std::int64_t>(longest, 1)};
}

Json stamp_settings_versions(const std::vector<std::string>& names, const std::map<std::string, std::int64_t>& previous,
                             std::int64_t now) {
  Json out = Json::array();
  for (const auto& name : names) {
    const auto it = previous.find(name);
    const std::int64_t prev = it == previous.end() ? 0 : it->second;
    const std::int64_t stamp = std::max(floor_to_second(now), common::sat_add(floor_to_second(prev), 1000));
    Json e = Json::object();
    e["fieldName"] = name;
    e["updatedAt"] = stamp;
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace telv::study
