/*
 * Gathers the study hub's reply through one run of reads on a single connection, each later one
 * depending on the exam that pick_exam settles on. With an exam, its outline, tallies, bookmarks
 * and unfinished quizzes fill the containers prepared beforehand; without one they stay empty and
 * the reply keeps its shape. The reset epoch taken from the settings goes to both the tallies and
 * the finished-session count, so that they cover the same span. A store error in a read ends the
 * job through TELV_TRY, and no partial reply is returned.
 */
#include "study/quiz/study_screen.h"

#include "common/json_numbers.h"
#include "store/store_functions.h"
#include "study/handouts/exam_choice.h"
#include "study/quiz/question_pools.h"
#include "study/quiz/quiz_screen.h"
#include "study/quiz/random_drill.h"
#include "study/quiz/session_resume.h"
#include "study/results/analytics_answers.h"
#include "study/results/installed_exams.h"
#include "study/results/exam_outline.h"
#include "study/settings/user_settings.h"

#include <algorithm>

namespace telv::study {
namespace {

constexpr std::int64_t kDefaultStudyPassingPercent = 70;

}  // namespace

common::Result<Json, store::StoreError> study_screen_job(store::Connection& conn,
                                                         const std::optional<std::string>& requested_exam, bool random,
                                                         const std::string& today) {
  const auto exams = TELV_TRY(content_list_exams(conn));
  const Json settings = TELV_TRY(read_user_settings(conn));
  const auto active_exam = TELV_TRY(store::device_setting_get(conn, "activeExamId"));
  const std::int64_t passing =
      common::json_get_whole_i64(settings, "passingPercent").value_or(kDefaultStudyPassingPercent);
  // Null when no exam is picked; the per-exam reads and the random block both test for it.
  const InstalledExam* exam = pick_exam(exams, requested_exam, active_exam);

  Json subjects = Json::array();
  Json counts = {{"bookmarks", 0}, {"mistakes", 0}, {"sessions", 0}};
  Json active = Json::array();
  Json remote = Json::array();
  if (exam != nullptr) {
    const std::int64_t epoch = progress_reset_epoch(settings);
    const auto outline = TELV_TRY(content_exam_outline(conn, exam->id));
    // One call feeds two figures: the topic statistics come from the newest practice answers,
    // while "mistakes" counts wrong newest answers of any mode.
    const auto latest = TELV_TRY(history_latest_tallies(conn, exam->id, epoch));
    for (const auto& subject : overview_topic_stats(outline, latest.practice_by_topic)) {
      subjects.push_back(subject_overview_json(subject));
    }
    counts["bookmarks"] = TELV_TRY(list_bookmarked_questions(conn, exam->id)).size();
    counts["mistakes"] = latest.wrong;
    counts["sessions"] = TELV_TRY(count_finished_exam_sessions(conn, exam->id, epoch));
    for (auto& entry : TELV_TRY(list_active_sessions(conn, exam->id))) active.push_back(std::move(entry));
    remote = TELV_TRY(list_portable_sessions(conn, exam->id));
  }

  // The settings as stored, read again: the reply's copy and the random block's epoch.
  const auto doc = TELV_TRY(store::rows_get(conn, "userSettings", "1"));
  // Stays null unless the document holds an object under "row", so a missing or malformed row is
  // sent as "settings": null.
  Json stored_row = nullptr;
  if (doc && doc->data.is_object()) {
    const auto row = doc->data.find("row");
    if (row != doc->data.end() && row->is_object()) stored_row = *row;
  }

  Json overview = Json::object();
  overview["exams"] = exam_records_json_array(exams);
  serialize_exam_entry(overview, exam != nullptr ? std::optional<InstalledExam>(*exam) : std::nullopt);
  overview["subjects"] = std::move(subjects);
  overview["counts"] = std::move(counts);
  overview["active"] = std::move(active);
  overview["remote"] = std::move(remote);
  overview["passingPercent"] = passing;
  // "random" is left out of the reply, not set to null, when it was not asked for or there is no
  // exam.
  if (random && exam != nullptr) {
    const std::int64_t epoch =
        stored_row.is_object() ? progress_reset_epoch(stored_row) : 0;
    overview["random"] = TELV_TRY(random_drill_block(conn, exam->id, epoch, today));
  }
  Json out = Json::object();
  out["overview"] = std::move(overview);
  out["settings"] = std::move(stored_row);
  return out;
}

}  // namespace telv::study
