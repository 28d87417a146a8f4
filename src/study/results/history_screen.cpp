/*
 * Assembles the history reply in steps: resolve the exam, read one page of finished sessions if
 * that exam is installed, outline one session, then choose the selected record. The outline and
 * the selected record each try the requested session first and fall back to the first listed one,
 * independently of each other. The page query asks for one row more than it shows, and that
 * surplus row decides whether a next page is announced. The settings supply the reset time that
 * bounds the list and the pass mark used in the summaries.
 */
#include "study/results/history_screen.h"

#include "common/json_numbers.h"
#include "study/common/indexed_queries.h"
#include "store/connection.h"
#include "study/handouts/exam_choice.h"
#include "study/quiz/question_pools.h"
#include "study/results/installed_exams.h"
#include "study/results/question_id.h"
#include "study/results/session_detail.h"
#include "study/results/session_summary.h"
#include "study/settings/user_settings.h"
#include "syncformat/json_read.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <vector>

namespace telv::study {

namespace {

// The questions of one topic within a session. The group without a topic id gathers those that
// could not be placed in this exam.
struct OutlineGroup {
  std::optional<std::string> topic_id;
  std::optional<std::string> topic;
  std::int64_t count = 0;
  std::string lower;  // the name in lower case, the last sort key
};

Json history_optional_text(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

// The caller shortens only the sessions, so row_ids may be one longer; an index must come from the
// sessions' size.
struct PageRows {
  std::vector<Json> sessions;
  std::vector<std::string> row_ids;  // of each listed session, in the same order
};

// Filters that the request leaves out are not bound here, and SQLite reads an unbound parameter as
// NULL. The parameter numbers must match those in the shared query text, which is why they are
// bound out of numeric order.
common::Result<PageRows, store::StoreError> history_page_rows(store::Connection& conn, const std::string& exam_id,
                                                              const HistoryScreenRequest& r, std::int64_t reset,
                                                              std::int64_t pass_mark) {
  auto stmt = TELV_TRY(conn.prepare_cached(indexed_sql::kHistoryPage));
  stmt.bind(1, exam_id).bind(2, reset);
  if (r.before) stmt.bind(3, *r.before);
  if (r.before_id) stmt.bind(7, *r.before_id);
  if (r.mode) stmt.bind(4, *r.mode);
  // One row beyond the page, 51 in all, lets the caller see that more follow without a separate
  // count.
  stmt.bind(5, std::int64_t{r.starred ? 1 : 0}).bind(6, kHistoryPageSize + 1);
  PageRows out;
  while (TELV_TRY(stmt.step())) {
    const std::string data = TELV_TRY(stmt.column_text(0));
    auto doc = syncformat::parse_json(data);
    if (!doc || !doc->is_object()) continue;
    const auto subject = TELV_TRY(stmt.column_optional_text(1));
    const auto topic = TELV_TRY(stmt.column_optional_text(2));
    out.sessions.push_back(review_session_summary(*doc, subject, topic, pass_mark));
    out.row_ids.push_back(TELV_TRY(stmt.column_text(3)));
  }
  return out;
}

}  // namespace

common::Result<std::optional<Json>, store::StoreError> review_session_outline(store::Connection& conn,
                                                                              std::string_view exam_id,
                                                                              std::string_view session_id) {
  using Out = std::optional<Json>;
  auto finished = TELV_TRY(load_finished_session_answers(conn, session_id));
  if (!finished) return Out{};
  const auto exam = finished->session.find("examId");
  // The type is checked before get_ref, which throws on a value that is not a string. A session of
  // another exam is answered like one that does not exist.
  if (exam == finished->session.end() || !exam->is_string() || exam->get_ref<const std::string&>() != exam_id) {
    return Out{};
  }
  std::vector<std::string> ids;
  ids.reserve(finished->answers.size());
  // One id per answer, repeats included, so the topic counts add up to the number of answers and
  // not to the number of distinct questions.
  for (const auto& a : finished->answers) ids.push_back(question_id_of(a));
  const QuestionMap questions = TELV_TRY(load_question_details(conn, ids));

  std::vector<OutlineGroup> groups;
  for (const auto& qid : ids) {
    OutlineGroup key;
    const auto q = questions.find(qid);
    // A question that is gone from the content, or now belongs to another exam, leaves the key
    // empty and is still counted.
    if (q != questions.end() && q->second.exam_id == exam_id) {
      key.topic_id = q->second.topic_id;
      key.topic = q->second.topic_name;
    }
    // Two empty optionals compare equal, so all unplaced questions land in one group.
    auto same = std::find_if(groups.begin(), groups.end(), [&](const OutlineGroup& g) { return g.topic_id == key.topic_id; });
    if (same != groups.end()) {
      ++same->count;
      continue;
    }
    key.count = 1;
    if (key.topic) key.lower = unicode_lower(*key.topic);
    groups.push_back(std::move(key));
  }
  // Largest group first, then named before unnamed, then by name. Groups of 3 "Zoology", 3
  // unnamed, 3 "anatomy" and 5 "Botany" come out as Botany, anatomy, Zoology, unnamed. The stable
  // sort leaves full ties in the order in which the session met them.
  std::stable_sort(groups.begin(), groups.end(), [](const OutlineGroup& a, const OutlineGroup& b) {
    if (a.count != b.count) return a.count > b.count;
    if (a.topic.has_value() != b.topic.has_value()) return a.topic.has_value();
    return a.lower < b.lower;  // std::string compares bytes as unsigned: UTF-8 byte order
  });

  Json topics = Json::array();
  for (const auto& g : groups) {
    topics.push_back(Json{{"topicId", history_optional_text(g.topic_id)}, {"topic", history_optional_text(g.topic)}, {"count", g.count}});
  }
  // A guided pretest offers no retry; for other sessions only the size of the pool is needed.
  const std::size_t retry =
      is_guided_pretest(finished->session)
          ? 0
          : wrong_answer_question_pool(finished->answers, questions, exam_id).size();
  return Out{Json{{"id", std::string(session_id)}, {"topics", std::move(topics)}, {"retryCount", retry}}};
}

common::Result<Json, store::StoreError> history_screen_job(store::Connection& conn, const HistoryScreenRequest& request) {
  const auto chosen = TELV_TRY(resolve_exam(conn, request.exam));
  // Without an exam the reply holds this one key, so a reader must not expect "page" or "selected"
  // in it.
  if (!chosen) return Json{{"exam", nullptr}};

  Json page = nullptr;
  std::vector<Json> sessions;
  // The resolved exam may not be installed. Then the page stays null and the list empty, yet a
  // requested session can still be found further down.
  if (TELV_TRY(content_find_exam(conn, chosen->id))) {
    const Json settings = TELV_TRY(read_user_settings(conn));
    const std::int64_t reset = progress_reset_epoch(settings);
    const std::int64_t pass_mark = common::json_get_whole_i64(settings, "passingPercent").value_or(70);
    PageRows rows = TELV_TRY(history_page_rows(conn, chosen->id, request, reset, pass_mark));
    sessions = std::move(rows.sessions);
    const bool more = sessions.size() > static_cast<std::size_t>(kHistoryPageSize);
    // With 51 sessions the surplus one goes, and "next" below takes index 49, the row id of the
    // fiftieth session.
    if (more) sessions.resize(kHistoryPageSize);

    std::optional<std::string> first_id;
    if (!sessions.empty()) first_id = sessions.front()["id"].get<std::string>();
    const std::optional<std::string> focus = request.id ? request.id : first_id;
    std::optional<Json> outline;
    if (focus) outline = TELV_TRY(review_session_outline(conn, chosen->id, *focus));
    // The requested session may have no outline, for instance because it belongs to another exam;
    // the first listed one then stands in. Comparing the ids first avoids repeating a lookup that
    // has just found nothing.
    if (!outline && focus != first_id && first_id) outline = TELV_TRY(review_session_outline(conn, chosen->id, *first_id));

    page = Json::object();
    page["sessions"] = Json(sessions);
    // The last listed session itself marks where the next page starts: start times are whole
    // seconds, and sessions of one second may fall on both sides of a page's end.
    page["next"] = more ? Json(rows.row_ids[sessions.size() - 1]) : Json(nullptr);
    page["outline"] = outline ? std::move(*outline) : Json(nullptr);
  }

  Json selected = nullptr;
  if (request.id) {
    // A session already on the page is reused as it is; the detail is loaded only for one that
    // lies elsewhere.
    const auto on_page = std::find_if(sessions.begin(), sessions.end(), [&](const Json& s) { return s["id"] == *request.id; });
    if (on_page != sessions.end()) {
      selected = *on_page;
    } else if (auto detail = TELV_TRY(review_session_detail(conn, *request.id));
               detail && (*detail)["exam"]["id"] == chosen->id) {
      selected = std::move((*detail)["session"]);
    }
  }
  // Also covers a requested session that was not found or is of another exam. With an empty list
  // the value stays null.
  if (selected.is_null() && !sessions.empty()) selected = sessions.front();

  Json reply = Json::object();
  reply["exam"] = exam_record_json(*chosen);
  reply["page"] = std::move(page);
  reply["selected"] = std::move(selected);
  return reply;
}

}  // namespace telv::study
