/*
 * Builds the JSON of the quiz screen from a stored session and the content installed now.
 * load_quiz_screen reads the session and its exam, quiz_screen_json gathers names, bookmarks and
 * questions and decides for each position whether its key is shown, and quiz_result_json adds the
 * totals by topic once there is a score. Content that has since disappeared becomes null or an
 * empty group, and its positions stay. Listing the active sessions and abandoning one work on the
 * same stored records.
 */
#include "study/quiz/quiz_screen.h"

#include "common/saturating.h"
#include "store/connection.h"
#include "store/transaction_guard.h"
#include "study/quiz/abandon.h"
#include "study/quiz/quiz_answer.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace telv::study {
namespace {

// {"id", "name"} of a subject or topic, or null when there is no id or no such row.
common::Result<Json, store::StoreError> named_ref(store::Connection& conn, const char* sql,
                                                  const std::optional<std::string>& id) {
  // The statement must take the id as ?1 and give the name in its first column.
  if (!id) return Json(nullptr);
  auto st = TELV_TRY(conn.prepare_cached(sql));
  st.bind(1, std::string_view(*id));
  if (!TELV_TRY(st.step())) return Json(nullptr);
  return Json{{"id", *id}, {"name", TELV_TRY(st.column_text(0))}};
}

// An exam that is not installed is an empty optional, not a store error, so callers can treat it
// as a normal outcome.
common::Result<std::optional<InstalledExam>, store::StoreError> installed_exam(store::Connection& conn,
                                                                               std::string_view exam_id) {
  auto exams = TELV_TRY(content_list_exams(conn));
  for (auto& e : exams) {
    if (e.id == exam_id) return std::optional<InstalledExam>(std::move(e));
  }
  return std::optional<InstalledExam>{};
}

}  // namespace

std::int64_t reveal_threshold(std::size_t question_count) {
  // Rounding up makes 10 questions need 2 answers and 11 questions need 3, since 2.2 becomes 3.
  // Even a quiz of one question needs 1.
  return static_cast<std::int64_t>(std::ceil(static_cast<double>(question_count) * 0.2));
}

Json quiz_result_json(const Session& s, const QuestionMap& questions) {
  // Dereferenced without a test, so the caller checks for a score first, as quiz_screen_json does.
  const StoredScore& score = *s.score;
  struct Group {
    std::string topic_id, topic;
    std::int64_t earned = 0, possible = 0, correct = 0, total = 0;
  };
  // Groups stand in the order in which their topics first appear in the quiz; the search is linear
  // over them.
  std::vector<Group> groups;
  for (std::size_t i = 0; i < s.question_ids.size(); ++i) {
    auto q = questions.find(s.question_ids[i]);
    // Questions no longer in the content share one group with an empty id and name, so the group
    // totals still cover every position.
    const std::string topic_id = q == questions.end() ? std::string() : q->second.topic_id;
    auto g = std::find_if(groups.begin(), groups.end(), [&](const Group& x) { return x.topic_id == topic_id; });
    if (g == groups.end()) {
      groups.push_back({topic_id, q == questions.end() ? std::string() : q->second.topic_name});
      // push_back may move the vector's storage, which would leave the iterator dangling, so it is
      // taken anew.
      g = groups.end() - 1;
    }
    // A stored score with fewer items than questions counts the rest as 0 of 1, the same value
    // scoring gives a question that is gone.
    const StoredItem item = i < score.items.size() ? score.items[i] : StoredItem{0, 1, false};
    g->earned = common::sat_add(g->earned, item.e);
    g->possible = common::sat_add(g->possible, item.p);
    g->correct += item.f ? 1 : 0;
    g->total += 1;
  }
  // With no possible points the ratio is 0 instead of a division by zero, which fails any pass
  // mark of 1 or more.
  const double ratio =
      score.possible > 0 ? static_cast<double>(score.earned) / static_cast<double>(score.possible) : 0.0;
  Json r = Json::object();
  r["correct"] = score.correct;
  r["total"] = score.total;
  r["earned"] = score.earned;
  r["possible"] = score.possible;
  r["answered"] = score.answered;
  r["durationMs"] = score.duration_ms;
  // Points decide, not the number of fully correct questions. With a mark of 70, 7 of 10 points
  // pass and 13 of 20, which is 65 percent, fail.
  r["passed"] = ratio >= static_cast<double>(score.passing_percent) / 100.0;
  r["passingPercent"] = score.passing_percent;
  Json by_topic = Json::array();
  for (const auto& g : groups) {
    by_topic.push_back(Json{{"topicId", g.topic_id}, {"topic", g.topic}, {"earned", g.earned},
                            {"possible", g.possible}, {"correct", g.correct}, {"total", g.total}});
  }
  r["byTopic"] = std::move(by_topic);
  return r;
}

common::Result<Json, store::StoreError> quiz_screen_json(store::Connection& conn, const Session& s,
                                                         const InstalledExam& exam, std::int64_t now) {
  const bool finished = s.status == "finished";
  const auto questions = TELV_TRY(load_question_details(conn, s.question_ids));
  Json subject = TELV_TRY(named_ref(conn, "SELECT name FROM subjects WHERE id = ?1", s.subject_id));
  Json topic = TELV_TRY(named_ref(conn, "SELECT name FROM topics WHERE id = ?1", s.topic_id));
  std::unordered_set<std::string> bookmarked;
  // The bookmarks of the whole exam go into a set, which is then asked once for each question of
  // the quiz.
  for (auto& b : TELV_TRY(list_bookmarked_questions(conn, exam.id))) bookmarked.insert(std::move(b.question_id));

  // Only a finished session can pass the threshold. With 10 questions, finishing after 2 answers
  // shows every key, while after 1 answer the unanswered ones gain nothing from this rule.
  const bool past_threshold = finished && (s.score ? s.score->answered : 0) >= reveal_threshold(s.question_ids.size());
  const ImageMapper mapper = asset_image_mapper(exam.code);
  Json items = Json::array();
  for (std::size_t i = 0; i < s.question_ids.size(); ++i) {
    const AnswerState* a = i < s.answers.size() ? &s.answers[i] : nullptr;
    bool revealed = a != nullptr && a->r;
    // Finishing also shows the key of each question that was answered. While the quiz is active,
    // only the flag stored with the answer counts.
    if (finished) revealed = revealed || (a != nullptr && a->has_picks()) || past_threshold;
    auto q = questions.find(s.question_ids[i]);
    // A question that is gone is passed as null instead of being left out, so item positions keep
    // matching `currentIndex`.
    items.push_back(quiz_question_view(s, i, q == questions.end() ? nullptr : &q->second, revealed, mapper));
  }

  Json v = Json::object();
  v["id"] = s.id;
  v["mode"] = s.mode;
  v["guided"] = nullptr;
  v["source"] = s.config.source ? Json(*s.config.source) : Json(nullptr);
  v["fromSession"] = s.config.from_session ? Json(*s.config.from_session) : Json(nullptr);
  v["reveal"] = s.reveal;
  // Every status but finished reads as active here, so abandoned sessions have to be turned away
  // before this call, as load_quiz_screen does.
  v["status"] = finished ? "finished" : "active";
  v["moved"] = TELV_TRY(check_session_moved_away(conn, s));
  v["exam"] = Json{{"id", exam.id},         {"code", exam.code},
                   {"name", exam.name},     {"shortName", exam.short_name},
                   {"labelStyle", exam.label_style}, {"version", exam.version}};
  v["subject"] = std::move(subject);
  v["topic"] = std::move(topic);
  v["contentVersion"] = s.content_version;
  v["startedAt"] = s.started_at;
  v["finishedAt"] = s.finished_at ? Json(*s.finished_at) : Json(nullptr);
  v["timerSeconds"] = s.timer_seconds ? Json(*s.timer_seconds) : Json(nullptr);
  // Not held at 0: a deadline of 60000 read at 65000 gives -5000. A finished or untimed quiz has
  // null.
  v["remainingMs"] = !finished && s.deadline_at ? Json(common::sat_sub(*s.deadline_at, now)) : Json(nullptr);
  v["currentIndex"] = s.current_index;
  v["flagged"] = s.flagged;
  Json marks = Json::array();
  // Going through the session's questions keeps their order and leaves out bookmarks that are not
  // part of this quiz.
  for (const auto& id : s.question_ids) {
    if (bookmarked.contains(id)) marks.push_back(id);
  }
  v["bookmarked"] = std::move(marks);
  v["items"] = std::move(items);
  v["result"] = finished && s.score ? quiz_result_json(s, questions) : Json(nullptr);
  return v;
}

common::Result<std::optional<Json>, store::StoreError> load_quiz_screen(store::Connection& conn, std::string_view id,
                                                                        std::int64_t now) {
  auto s = TELV_TRY(read_quiz_session(conn, id));
  // An abandoned session gives the same empty answer as a missing one; quiz_screen_job tells them
  // apart afterwards.
  if (!s || s->status == "abandoned") return std::optional<Json>{};
  auto exam = TELV_TRY(installed_exam(conn, s->exam_id));
  if (!exam) return std::optional<Json>{};
  return std::optional<Json>(TELV_TRY(quiz_screen_json(conn, *s, *exam, now)));
}

common::Result<std::optional<Json>, store::StoreError> quiz_screen_job(store::Connection& conn, std::string_view id,
                                                                       const common::Clock& clock) {
  auto screen = TELV_TRY(load_quiz_screen(conn, id, clock.now_millis()));
  if (screen) return screen;
  // Asked only when there is no screen, because a session taken over is stored as abandoned and
  // load_quiz_screen has already refused it.
  if (TELV_TRY(session_moved_away(conn, id))) return std::optional<Json>(Json{{"moved", true}});
  return std::optional<Json>{};
}

common::Result<bool, store::StoreError> session_moved_away(store::Connection& conn, std::string_view id) {
  auto s = TELV_TRY(read_quiz_session(conn, id));
  // Both conditions are needed: a session abandoned on this device has the status without the
  // moved mark.
  return s && s->status == "abandoned" && s->moved_away;
}

common::Result<std::vector<Json>, store::StoreError> list_active_sessions(store::Connection& conn,
                                                                          std::string_view exam_id) {
  // The columns serve only to filter and sort, latest update first; the listed values come from
  // the session's JSON.
  auto st = TELV_TRY(conn.prepare_cached(
      "SELECT data FROM quiz_sessions WHERE exam_id = ?1 AND status = 'active' ORDER BY updated_at DESC"));
  st.bind(1, exam_id);
  std::vector<Json> out;
  while (TELV_TRY(st.step())) {
    auto s = parse_session_json(TELV_TRY(st.column_text(0)));
    // A record that cannot be parsed is passed over, so it does not take the other sessions off
    // the list.
    if (!s) continue;
    // A session taken over elsewhere is only hidden here, not closed, although its row still says
    // active.
    if (TELV_TRY(check_session_moved_away(conn, *s))) continue;
    const auto answered = std::count_if(s->answers.begin(), s->answers.end(), [](const AnswerState& a) { return a.p.has_value(); });
    Json e = Json::object();
    e["id"] = s->id;
    e["mode"] = s->mode;
    e["scopeId"] = s->scope_id;
    e["subjectId"] = s->subject_id ? Json(*s->subject_id) : Json(nullptr);
    e["topicId"] = s->topic_id ? Json(*s->topic_id) : Json(nullptr);
    e["answered"] = answered;
    e["total"] = s->question_ids.size();
    e["startedAt"] = s->started_at;
    out.push_back(std::move(e));
  }
  return out;
}

common::Result<bool, store::StoreError> quiz_abandon_job(store::Connection& conn, std::string_view id,
                                                         const common::Clock& clock) {
  // Reading the session and abandoning it share one write transaction, so a finish cannot come in
  // between. It is committed even when nothing was abandoned.
  auto tx = TELV_TRY(store::TransactionGuard::begin(conn, store::TransactionGuard::Mode::Immediate));
  const bool abandoned = TELV_TRY(abandon_quiz_session(conn, id, clock.now_millis()));
  TELV_TRY(tx.commit());
  return abandoned;
}

}  // namespace telv::study
