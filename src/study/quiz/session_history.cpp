/*
 * Turns a finished session into the JSON documents of its history, one for the session and one per
 * question position, and loads such documents back from the store. The builders only return
 * documents; writing them is left to the caller. Both round the finish time with floor_to_second,
 * so the session and its answers carry the same updatedAt. Each answer document includes the
 * question's text, explanation and options, so it can be shown without the question record. The
 * loaders pass on store errors but treat data that is no JSON object as absent.
 */
#include "study/quiz/session_history.h"

#include "study/common/indexed_queries.h"
#include "common/saturating.h"
#include "store/connection.h"
#include "store/store_functions.h"
#include "syncformat/json_read.h"

#include <fmt/format.h>

#include <algorithm>

namespace telv::study {

// For example, 1999 becomes 1000 and -1 becomes -1000.
std::int64_t floor_to_second(std::int64_t ms) {
  // The product saturates for the few values below the lowest whole second of int64.
  return common::sat_mul(common::floor_div(ms, 1000), 1000);
}

// Index 7 of session "s" gives "s-007". From 1000 on the number simply grows to four digits, so
// ids stay distinct but no longer sort as text in index order.
std::string session_answer_id(std::string_view session_id, std::size_t index) {
  return fmt::format("{}-{:03}", session_id, index);
}

Json build_session_doc(const Session& s) {
  // The document says finished whatever the session holds, and a missing finish time would be
  // written as 0, so callers must pass a session that has ended.
  const std::int64_t ended = floor_to_second(s.finished_at.value_or(0));
  const StoredScore score = s.score.value_or(StoredScore{});
  Json d = Json::object();
  d["id"] = s.id;
  d["mode"] = s.mode;
  d["examId"] = s.exam_id;
  d["subjectId"] = s.subject_id ? Json(*s.subject_id) : Json(nullptr);
  d["topicId"] = s.topic_id ? Json(*s.topic_id) : Json(nullptr);
  d["subtopicId"] = nullptr;
  d["targetQuestionCount"] = s.question_ids.size();
  d["timerSeconds"] = s.timer_seconds ? Json(*s.timer_seconds) : Json(nullptr);
  d["startedAt"] = floor_to_second(s.started_at);
  d["endedAt"] = ended;
  d["finished"] = true;
  d["scoreCorrect"] = score.correct;
  d["scoreTotal"] = score.total;
  d["pointsEarned"] = score.earned;
  d["pointsPossible"] = score.possible;
  d["durationMs"] = score.duration_ms;
  d["starred"] = false;
  d["guidedPhase"] = nullptr;
  d["updatedAt"] = ended;
  return d;
}

namespace {

std::string after_last_slash(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Lists the options in the order given, not in the question's own order, and leaves out ids the
// question no longer has. The result is JSON text because the answer document stores it as a
// string.
std::string option_snapshots(const std::vector<std::string>& order, const QuizQuestion& q, std::string_view exam_code,
                             std::int64_t content_version) {
  Json list = Json::array();
  for (const auto& id : order) {
    const auto it = std::find_if(q.options.begin(), q.options.end(), [&](const QuizOption& o) { return o.id == id; });
    if (it == q.options.end()) continue;
    Json o = Json::object();
    o["id"] = it->id;
    o["text"] = it->option_text;
    o["is_correct"] = it->is_correct;
    if (!it->images.empty()) {
      Json paths = Json::array();
      for (const auto& img : it->images) {
        // Only the file name of the stored path is kept: "img/q1/a.png" with exam code "abc" and
        // version 3 becomes "abc/v3/a.png".
        paths.push_back(fmt::format("{}/v{}/{}", exam_code, content_version, after_last_slash(img)));
      }
      // The first path has to be copied before the list is moved into the object on the next line.
      Json first = paths.front();
      o["image_paths"] = std::move(paths);
      o["image_path"] = std::move(first);
    }
    list.push_back(std::move(o));
  }
  return list.dump();
}

}  // namespace

std::vector<std::pair<std::string, Json>> build_session_answer_docs(const Session& s, const QuestionMap& questions,
                                                                    std::string_view exam_code) {
  const std::int64_t ended = floor_to_second(s.finished_at.value_or(0));
  const std::vector<StoredItem> no_items;
  const std::vector<StoredItem>& items = s.score ? s.score->items : no_items;
  std::vector<std::pair<std::string, Json>> docs;
  docs.reserve(s.question_ids.size());
  // The question ids set the number of documents. Scores, answers and option orders are looked up
  // by the same position and may be shorter, so each index is tested and a default used past the
  // end.
  for (std::size_t i = 0; i < s.question_ids.size(); ++i) {
    const std::string& qid = s.question_ids[i];
    const StoredItem item = i < items.size() ? items[i] : StoredItem{0, 1, false};
    const AnswerState answer = i < s.answers.size() ? s.answers[i] : AnswerState{};
    // Decides between values and nulls below. An unanswered question gets a null selectedOptionId,
    // which keeps it out of kRandomAnswersSql, but still carries its possible points. Reading the
    // first pick relies on has_picks() being true only for a list that is not empty.
    const bool picked = answer.has_picks();
    const auto q = questions.find(qid);
    const QuizQuestion* question = q == questions.end() ? nullptr : &q->second;
    // Declared outside the conditional because `order` is a reference and needs an empty list that
    // lives to the end of the iteration.
    const std::vector<std::string> no_order;
    const std::vector<std::string>& order = i < s.option_order.size() ? s.option_order[i] : no_order;

    std::string id = session_answer_id(s.id, i);
    Json d = Json::object();
    d["id"] = id;
    d["sessionId"] = s.id;
    d["questionId"] = qid;
    d["orderIndex"] = i;
    // Holds only the first pick; the full selection is in selectedOptionIdsJson as JSON text, such
    // as ["b","d"].
    d["selectedOptionId"] = picked ? Json(answer.p->front()) : Json(nullptr);
    d["isCorrect"] = picked ? Json(item.f) : Json(nullptr);
    d["selectedOptionIdsJson"] = picked ? Json(Json(*answer.p).dump()) : Json(nullptr);
    d["pointsEarned"] = picked ? Json(item.e) : Json(nullptr);
    d["pointsPossible"] = item.p;
    d["snapshotQuestionType"] = question ? question->question_type : std::string("single");
    d["snapshotSelectCount"] = (question && question->question_type == "select_n" && question->select_count)
                                   ? Json(*question->select_count)
                                   : Json(nullptr);
    // The time spent is recorded only when answers are revealed one by one; any other answered
    // question gets 0.
    d["timeTakenMs"] = picked ? Json(s.reveal == "each" && answer.t ? *answer.t : 0) : Json(nullptr);
    // An answer without its own time counts as given at the finish.
    d["answeredAt"] = picked ? Json(floor_to_second(answer.a ? *answer.a : s.finished_at.value_or(0))) : Json(nullptr);
    d["snapshotStem"] = question ? question->stem : std::string();
    d["snapshotExplanation"] = question ? question->explanation : std::string();
    d["snapshotOptions"] = question ? option_snapshots(order, *question, exam_code, s.content_version) : std::string("[]");
    d["annotations"] = nullptr;
    d["scratch"] = nullptr;
    d["updatedAt"] = ended;
    docs.emplace_back(std::move(id), std::move(d));
  }
  return docs;
}

common::Result<std::optional<Json>, store::StoreError> load_session_doc(store::Connection& conn,
                                                                        std::string_view session_id) {
  auto row = store::rows_get(conn, "sessions", session_id);
  if (!row) return common::fail(std::move(row.error()));
  if (!*row || !(*row)->data.is_object()) return std::optional<Json>{};
  return std::optional<Json>(std::move((*row)->data));
}

common::Result<std::vector<Json>, store::StoreError> load_session_answers(store::Connection& conn,
                                                                          std::string_view session_id,
                                                                          std::int64_t limit) {
  auto stmt = conn.prepare_cached(indexed_sql::kSessionAnswers);
  if (!stmt) return common::fail(std::move(stmt.error()));
  stmt->bind(1, session_id).bind(2, limit);
  std::vector<Json> out;
  for (;;) {
    auto row = stmt->step();
    if (!row) return common::fail(std::move(row.error()));
    if (!*row) break;
    auto text = stmt->column_text(0);
    if (!text) return common::fail(std::move(text.error()));
    // One unreadable document is passed over so the rest of the session still loads, whereas a
    // failure to step or to read the column ends the load.
    auto doc = syncformat::parse_json(*text);
    if (doc && doc->is_object()) out.push_back(std::move(*doc));
  }
  return out;
}

}  // namespace telv::study
