/*
 * Carries out two small edits, each as one write job in which the checks and the writes see the
 * same data. Both first look up their target and answer false without writing when it is not
 * there. A synced value that is already right is not saved again, which avoids a new edit stamp.
 * An error from any step leaves the job at once through `TELV_TRY`.
 */
#include "localapi/active_exam.h"

#include "common/json_numbers.h"
#include "common/saturating.h"
#include "store/db_call.h"
#include "store/rows_put_merged.h"
#include "store/store_functions.h"
#include "study/common/synced_time.h"
#include "study/quiz/session_history.h"
#include "study/results/installed_exams.h"
#include "study/settings/settings_save.h"
#include "study/settings/user_settings.h"

#include <algorithm>

namespace telv::localapi {
namespace {

using Json = nlohmann::ordered_json;
using StoreResult = common::Result<bool, store::StoreError>;

// Null for a missing key or a non-object, so callers need no check of their own. The pointer leads
// into `doc` and holds only while that member stays in place.
const Json* member(const Json& doc, const char* key) {
  if (!doc.is_object()) return nullptr;
  const auto it = doc.find(key);
  return it == doc.end() ? nullptr : &*it;
}

// Strict: a missing value, 1 or "true" all count as false.
bool is_true(const Json* v) { return v != nullptr && v->is_boolean() && v->get<bool>(); }

}  // namespace

std::int64_t session_star_stamp(std::int64_t previous, std::int64_t now_ms) {
  return study::edit_stamp_after(previous, now_ms);
}

common::Result<bool, store::StoreError> set_active_exam(store::Connection& conn, std::string_view exam_id,
                                                        std::int64_t now_ms) {
  return store::write_job([&](store::Connection& c) -> StoreResult {
    const auto exams = TELV_TRY(study::content_list_exams(c));
    const auto it = std::find_if(exams.begin(), exams.end(), [&](const study::InstalledExam& e) { return e.id == exam_id; });
    if (it == exams.end()) return false;
    // Written before the early return below, because the id is kept per device and may be stale
    // even when the synced code already matches.
    TELV_TRY(store::device_setting_set(c, "activeExamId", it->id));
    const Json settings = TELV_TRY(study::read_user_settings(c));
    const Json* code = member(settings, "activeExamCode");
    if (code != nullptr && code->is_string() && code->get_ref<const std::string&>() == it->code) return true;
    TELV_TRY(study::save_user_settings(c, Json{{"activeExamCode", it->code}}, false, now_ms));
    return true;
  })(conn);
}

common::Result<bool, store::StoreError> set_session_star(store::Connection& conn, std::string_view session_id,
                                                         bool starred, std::int64_t now_ms) {
  return store::write_job([&](store::Connection& c) -> StoreResult {
    auto loaded = TELV_TRY(study::load_session_doc(c, session_id));
    if (!loaded || !is_true(member(*loaded, "finished"))) return false;
    Json& doc = *loaded;
    const Json* exam = member(doc, "examId");
    // An "examId" that is missing or not text is looked up as empty text instead of being reported
    // as an error.
    const std::string exam_id = exam != nullptr && exam->is_string() ? exam->get<std::string>() : std::string();
    if (!TELV_TRY(study::content_find_exam(c, exam_id))) return false;
    // A missing "starred" counts as false, so unstarring a session that was never starred changes
    // nothing and leaves its stamp alone.
    if (is_true(member(doc, "starred")) == starred) return true;
    // Read as the merge reads it: a date-time text ahead of this clock must not win over the star.
    const std::int64_t previous = study::synced_time_ms(member(doc, "updatedAt")).value_or(0);
    doc["starred"] = starred;
    // The old stamp had to be read before this line replaces it.
    doc["updatedAt"] = session_star_stamp(previous, now_ms);
    TELV_TRY(store::rows_put_merged(c, "sessions", session_id, std::move(doc)));
    return true;
  })(conn);
}

}  // namespace telv::localapi
