/*
 * Gathers the home screen's numbers through a series of reads on one connection and builds the
 * JSON reply from them at the end. Fallible reads go through TELV_TRY, which returns the store
 * error at once, so no partly filled reply gets out. The ledger, streak and heatmap steps depend
 * on the settings and today's local date, which are therefore worked out before them.
 */
#include "localapi/home_screen.h"

#include "common/json_numbers.h"
#include "common/saturating.h"
#include "store/store_functions.h"
#include "study/common/values.h"
#include "study/flashcards/review_queue.h"
#include "study/flashcards/study_days.h"
#include "study/handouts/exam_choice.h"
#include "study/results/activity_grid.h"
#include "study/results/exam_outline.h"
#include "study/results/installed_exams.h"
#include "study/results/progress_queries.h"
#include "study/settings/target_exam_date.h"
#include "study/settings/user_settings.h"

#include <algorithm>
#include <set>

namespace telv::localapi {
namespace {

using Json = nlohmann::ordered_json;

// An entry that is not an object, or whose fieldName is missing or not a string, counts as no
// match, so an odd synced document cannot raise a JSON error.
bool names_setup_field(const Json& entry) {
  if (!entry.is_object()) return false;
  const auto it = entry.find("fieldName");
  return it != entry.end() && it->is_string() && (*it == "dailyGoal" || *it == "targetExamDate");
}

}  // namespace

common::Result<bool, store::StoreError> home_setup_done(store::Connection& conn) {
  // The device marker is asked first; the synced document is read only when it is not set.
  if (TELV_TRY(store::device_setting_get(conn, "setupDone"))) return true;
  const auto doc = TELV_TRY(store::rows_get(conn, "userSettings", "1"));
  if (!doc || !doc->data.is_object()) return false;
  const auto versions = doc->data.find("versions");
  if (versions == doc->data.end() || !versions->is_array()) return false;
  return std::any_of(versions->begin(), versions->end(), names_setup_field);
}

common::Result<Json, store::StoreError> home_screen(store::Connection& conn, const std::optional<std::string>& exam,
                                                    std::int64_t now_ms) {
  const std::string today = study::local_date_string(now_ms);
  const auto chosen = TELV_TRY(study::resolve_exam_with_list(conn, exam)).chosen;
  const Json settings = TELV_TRY(study::read_user_settings(conn));
  const std::int64_t epoch = study::progress_reset_epoch(settings);
  // The window includes today, so going back 118 days gives 119 days: for 2025-04-29 it starts at
  // 2025-01-01.
  const std::string from = study::local_date_add_days(today, -118);
  const auto kept_ledger = TELV_TRY(study::progress_ledger_days_kept(conn, epoch));
  // This reference points into what kept_ledger holds, so that handle has to stay alive until the
  // streaks are computed.
  const study::LedgerDays& ledger = *kept_ledger;
  const auto daily = ledger.questions_from(from);
  std::set<std::string> study_only;
  for (const auto& date : ledger.active_from(from)) {
    // A day goes into study_only when it was active but has no question total of at least 1; a day
    // with 3 questions is left to daily alone.
    const auto it = daily.find(date);
    if (it == daily.end() || it->second < 1) study_only.insert(date);
  }
  std::int64_t bank = 0, answered = 0;
  // With no exam chosen, both counts stay 0 and the reply's exam is null.
  if (chosen) {
    for (const auto& subject : TELV_TRY(study::content_exam_outline(conn, chosen->id))) bank = common::sat_add(bank, subject.questions);
    answered = TELV_TRY(study::progress_topic_activity(conn, chosen->id, epoch));
  }
  // The streaks are given the ledger's own active days and not the window that starts at from, so
  // the grid's length does not cap them here.
  const auto streaks = study::progress_streaks_of(ledger.active, today, settings);
  const auto today_total = daily.find(today);
  const std::int64_t today_count = today_total == daily.end() ? 0 : today_total->second;
  // A daily goal that is missing or not a whole number falls back to 20.
  const std::int64_t goal = common::json_get_whole_i64(settings, "dailyGoal").value_or(20);
  const auto target = study::settings_target_exam_date(settings);
  Json heatmap = study::heatmap_cells_json(study::study_activity_heatmap(daily, study_only, today));
  const std::int64_t due = TELV_TRY(study::flashcards_due_count(conn, now_ms));
  const study::StudyQuote& quote = study::quote_index_for_day(today);
  const bool setup_done = TELV_TRY(home_setup_done(conn));
  Json reply_settings = TELV_TRY(study::read_user_settings(conn));

  Json home = Json::object();
  home["exam"] = chosen ? study::exam_record_json(*chosen) : Json(nullptr);
  home["today"] = today;
  home["todayCount"] = today_count;
  home["dailyGoal"] = goal;
  home["currentStreak"] = streaks.current;
  home["longestStreak"] = streaks.longest;
  home["targetExamDate"] = target ? Json(*target) : Json(nullptr);
  home["heatmap"] = std::move(heatmap);
  home["bankSize"] = bank;
  home["answered"] = answered;
  home["flashcardsDue"] = due;
  home["quote"] = Json{{"text", quote.text}, {"author", quote.author}};
  Json out = Json::object();
  out["home"] = std::move(home);
  out["settings"] = std::move(reply_settings);
  out["setupDone"] = setup_done;
  return out;
}

}  // namespace telv::localapi
