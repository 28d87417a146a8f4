/*
 * Builds the JSON view of a single question for review, including its correct options and
 * explanation. Because that view gives the answer away, the lookup first checks whether the
 * question is still open in a running quiz, then whether the learner has bookmarked or answered
 * it. Only then are the question and its exam loaded and image paths turned into asset URLs. Each
 * refusal returns an empty optional, so the caller can't tell the reasons apart, while a failed
 * read other than the bookmark's comes back as a store error.
 */
#include "study/results/question_detail.h"

#include "content/content_paths.h"
#include "store/connection.h"
#include "study/quiz/question_pools.h"
#include "study/quiz/session_record.h"
#include "study/results/installed_exams.h"

#include <algorithm>
#include <unordered_set>

namespace telv::study {

namespace {

// Questions of a running quiz whose answer is not revealed yet, over every exam and mode. A
// record that does not parse locks nothing.
common::Result<std::unordered_set<std::string>, store::StoreError> locked_questions(store::Connection& conn) {
  auto stmt = TELV_TRY(conn.prepare_cached("SELECT data FROM quiz_sessions WHERE status = 'active'"));
  std::unordered_set<std::string> locked;
  while (TELV_TRY(stmt.step())) {
    const std::string data = TELV_TRY(stmt.column_text(0));
    auto session = parse_session_json(data);
    if (!session) continue;
    for (std::size_t i = 0; i < session->question_ids.size(); ++i) {
      // The bounds test must come first, as answers may be shorter than question_ids: with three
      // ids and two answers, the third question is locked.
      if (i >= session->answers.size() || !session->answers[i].r) locked.insert(session->question_ids[i]);
    }
  }
  return locked;
}

// Whether the learner's bookmark of the question is live; an unreadable bookmark counts as none.
bool is_bookmarked(store::Connection& conn, std::string_view question_id) {
  auto stmt = conn.prepare_cached("SELECT 1 FROM rows WHERE kind = 'bookmarks' AND id = ?1 AND deleted_at IS NULL");
  // A failed read ends as false instead of an error, so the question can still open through its
  // answers, with "bookmarked" false in the view.
  if (!stmt) return false;
  stmt->bind(1, question_id);
  auto has = stmt->step();
  return has && *has;
}

// Answered at least once, in any session of any exam and age.
common::Result<bool, store::StoreError> was_answered(store::Connection& conn, std::string_view question_id) {
  // An answer row without a picked option does not count, so a question left blank stays closed.
  auto stmt = TELV_TRY(conn.prepare_cached(
      "SELECT 1 FROM rows WHERE kind = 'sessionAnswers' AND json_extract(data, '$.questionId') = ?1"
      " AND json_type(data, '$.selectedOptionId') = 'text' LIMIT 1"));
  stmt.bind(1, question_id);
  return TELV_TRY(stmt.step());
}

}  // namespace

std::vector<std::string> resolve_image_paths(const std::vector<std::string>& paths,
                                             const std::function<std::string(std::string_view)>& resolver) {
  std::vector<std::string> out;
  out.reserve(paths.size());
  for (const auto& p : paths) out.push_back(resolver(p));
  return out;
}

common::Result<std::optional<Json>, store::StoreError> review_question_detail(store::Connection& conn,
                                                                              std::string_view question_id) {
  using Out = std::optional<Json>;
  // Sizes are in bytes: 64 passes, 65 yields nothing before any query runs.
  if (question_id.empty() || question_id.size() > 64) return Out{};
  const auto locked = TELV_TRY(locked_questions(conn));
  const bool is_locked = locked.contains(std::string(question_id));
  const bool bookmarked = is_bookmarked(conn, question_id);
  // The lock outranks both grounds for access: a question answered in an earlier session stays
  // hidden while a running quiz still has it open.
  if (is_locked) return Out{};
  // A bookmark is enough by itself and skips the search through the answers.
  if (!bookmarked && !TELV_TRY(was_answered(conn, question_id))) return Out{};

  const auto exams = TELV_TRY(content_list_exams(conn));
  const QuestionMap questions = TELV_TRY(load_question_details(conn, {std::string(question_id)}));
  const auto found = questions.find(std::string(question_id));
  if (found == questions.end() || !found->second.is_active) return Out{};
  const QuizQuestion& q = found->second;
  const auto exam = std::find_if(exams.begin(), exams.end(), [&](const InstalledExam& e) { return e.id == q.exam_id; });
  if (exam == exams.end()) return Out{};
  const auto url = [code = exam->code](std::string_view path) { return content::asset_url(code, path); };

  // These pointers refer into the options held by questions, which must stay alive and unchanged
  // until the JSON is built.
  std::vector<const QuizOption*> active;
  for (const auto& o : q.options) {
    if (o.is_active) active.push_back(&o);
  }
  // Options with equal display_order keep their loaded order: 2, 1, 1 becomes both 1s as loaded,
  // then the 2.
  std::stable_sort(active.begin(), active.end(),
                   [](const QuizOption* a, const QuizOption* b) { return a->display_order < b->display_order; });
  // Starting from an array makes a question without active options yield [] and not null.
  Json options = Json::array();
  for (const QuizOption* o : active) {
    options.push_back(Json{{"id", o->id},
                           {"text", o->option_text},
                           {"isCorrect", o->is_correct},
                           {"images", resolve_image_paths(o->images, url)}});
  }

  Json view = Json::object();
  view["id"] = q.id;
  view["type"] = q.question_type;
  // An absent optional is written as null, so the key is present either way.
  view["selectCount"] = q.select_count ? Json(*q.select_count) : Json(nullptr);
  view["stem"] = q.stem;
  view["stemImages"] = resolve_image_paths(q.stem_images, url);
  view["explanation"] = q.explanation;
  view["explanationImages"] = resolve_image_paths(q.explanation_images, url);
  view["options"] = std::move(options);
  view["subject"] = q.subject_name;
  view["topic"] = q.topic_name;
  view["subtopic"] = q.subtopic_name ? Json(*q.subtopic_name) : Json(nullptr);
  view["handoutId"] = q.handout_id ? Json(*q.handout_id) : Json(nullptr);
  view["bookmarked"] = bookmarked;
  return Out{std::move(view)};
}

}  // namespace telv::study
