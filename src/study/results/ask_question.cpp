/*
 * Finds one question the learner has answered and hands it, with the picks, explanation and exam
 * details, to tutor_question_context. review_session_questions chooses the source by the
 * reference's form: a running quiz, a session's answers or the mistakes list. Each source reads
 * the same JSON its own screen is built from and applies its own test of whether the question may
 * be discussed yet. An empty AskQuestionContext means there is no such question or it may not be
 * shown, while a store error travels separately; ask_question_job turns the empty context into an
 * empty optional.
 */
#include "study/results/ask_question.h"

#include "study/quiz/question_pools.h"
#include "study/quiz/quiz_screen.h"
#include "study/results/installed_exams.h"
#include "study/results/question_detail.h"
#include "study/results/review_lists.h"
#include "study/results/session_detail.h"
#include "study/results/session_summary.h"

#include <algorithm>

namespace telv::study {

namespace {

// The pointer refers into `object` and is valid only as long as that lives. A wrong type, a
// missing key and an index past the end all give null: for a list of three, index 3 does.
const Json* element_at(const Json& object, std::string_view key, std::size_t index) {
  if (!object.is_object()) return nullptr;
  const auto list = object.find(key);
  if (list == object.end() || !list->is_array() || index >= list->size()) return nullptr;
  return &(*list)[index];
}

// Makes a missing member and an explicit null look alike to callers. The null is static so that
// the returned reference never dangles.
const Json& member_or_null(const Json& object, std::string_view key) {
  static const Json kNull = nullptr;
  const Json* v = json_member(object, key);
  return v ? *v : kNull;
}

}  // namespace

// Takes the question from the quiz screen as it stands at `now`, then merges the answer key into a
// copy of the item, since the key keeps the correct ids apart from the options.
common::Result<AskQuestionContext, store::StoreError> quiz_question_context(store::Connection& conn,
                                                                           std::string_view quiz_id,
                                                                           std::size_t index, std::int64_t now) {
  const auto screen = TELV_TRY(load_quiz_screen(conn, quiz_id, now));
  if (!screen) return AskQuestionContext{};
  const Json* item = element_at(*screen, "items", index);
  // Only a boolean true counts as revealed; a missing member or another type ends here, so the key
  // of an unrevealed question does not reach the tutor.
  if (!item || member_or_null(*item, "revealed") != Json(true)) return AskQuestionContext{};
  const Json& key = member_or_null(*item, "key");
  if (!key.is_object()) return AskQuestionContext{};

  const std::vector<std::string> correct = json_str_list(key, "correctIds");
  // Copied because the screen is const and its options are about to be marked.
  Json question = *item;
  if (auto options = question.find("options"); options != question.end() && options->is_array()) {
    for (auto& o : *options) {
      if (!o.is_object()) continue;
      const auto id = o.find("id");
      // With correctIds of ["b"], options a, b and c become false, true and false. An option
      // without a string id is marked false, so every option object ends up with the member.
      o["isCorrect"] = id != o.end() && id->is_string() &&
                       std::find(correct.begin(), correct.end(), id->get_ref<const std::string&>()) != correct.end();
    }
  }
  // The subtopic is the narrower place and wins when it is a string; otherwise the topic's name is
  // used.
  const Json& subtopic = member_or_null(*item, "subtopic");
  const std::string where = subtopic.is_string() ? subtopic.get<std::string>() : json_str_or_empty(*item, "topic");
  const Json& exam = member_or_null(*screen, "exam");
  return AskQuestionContext{tutor_question_context(question, json_str_or_empty(*item, "id"),
                                                   json_str_or_empty(exam, "name"),
                                                   json_str_or_empty(exam, "labelStyle"), json_str_list(*item, "picks"),
                                                   json_str_or_empty(key, "explanation"), where)};
}

// Here the answer item is passed on unchanged, with no marking of options as for a quiz. `index`
// counts within the session's "answers" list.
common::Result<AskQuestionContext, store::StoreError> session_question_context(store::Connection& conn,
                                                                              std::string_view session_id,
                                                                              std::size_t index) {
  const auto result = TELV_TRY(review_session_detail(conn, session_id));
  if (!result) return AskQuestionContext{};
  const Json* item = element_at(*result, "answers", index);
  // A hidden key or null picks refuse the question. An empty picks list is not null and passes
  // this test.
  if (!item || member_or_null(*item, "keyHidden") == Json(true) || member_or_null(*item, "picks").is_null()) {
    return AskQuestionContext{};
  }
  const Json& exam = member_or_null(*result, "exam");
  return AskQuestionContext{tutor_question_context(
      *item, json_str_or_empty(*item, "questionId"), json_str_or_empty(exam, "name"),
      json_str_or_empty(exam, "labelStyle"), json_str_list(*item, "picks"), json_str_or_empty(*item, "explanation"),
      json_str_or_empty(*item, "topic"))};
}

// Works from a question id alone, in steps: the question gives its exam, the exam gives the
// mistakes list, the list gives the picks, and the question detail gives the text. A miss at any
// step yields the empty context.
common::Result<AskQuestionContext, store::StoreError> mistake_question_context(store::Connection& conn,
                                                                              std::string_view question_id) {
  // Loaded only to learn which exam the question belongs to; the content shown comes from
  // review_question_detail below.
  const QuestionMap questions = TELV_TRY(load_question_details(conn, {std::string(question_id)}));
  const auto found = questions.find(std::string(question_id));
  if (found == questions.end()) return AskQuestionContext{};
  const auto exams = TELV_TRY(content_list_exams(conn));
  const auto exam = std::find_if(exams.begin(), exams.end(),
                                 [&](const InstalledExam& e) { return e.id == found->second.exam_id; });
  if (exam == exams.end()) return AskQuestionContext{};

  // No list at all is treated as an empty one, so the search below finds nothing.
  const auto items = TELV_TRY(review_list_items(conn, exam->id, "mistakes")).value_or(std::vector<Json>{});
  const auto mistake = std::find_if(items.begin(), items.end(),
                                    [&](const Json& i) { return member_or_null(i, "questionId") == std::string(question_id); });
  // A question that is no longer in the mistakes list is refused even though it still exists,
  // because its picks come from that list.
  if (mistake == items.end() || member_or_null(*mistake, "picks").is_null()) return AskQuestionContext{};
  const auto view = TELV_TRY(review_question_detail(conn, question_id));
  if (!view) return AskQuestionContext{};

  const Json& subtopic = member_or_null(*view, "subtopic");
  // Unlike the other two sources, the place starts with the subject: subject "Law", topic "Torts"
  // and no subtopic give "Law · Torts".
  const std::string where = json_str_or_empty(*view, "subject") + " \u00b7 " +
                            (subtopic.is_string() ? subtopic.get<std::string>() : json_str_or_empty(*view, "topic"));
  return AskQuestionContext{tutor_question_context(*view, std::string(question_id), exam->name, exam->label_style,
                                                   json_str_list(*mistake, "picks"),
                                                   json_str_or_empty(*view, "explanation"), where)};
}

common::Result<AskQuestionContext, store::StoreError> review_session_questions(store::Connection& conn,
                                                                              const QuestionRef& source,
                                                                              std::int64_t now) {
  // A negative index would become a huge value here and fail the range check in element_at. The
  // mistake form does not use it.
  const auto index = static_cast<std::size_t>(source.index);
  switch (source.form) {
    case QuestionRef::Form::quiz:
      return quiz_question_context(conn, source.id, index, now);
    case QuestionRef::Form::session:
      return session_question_context(conn, source.id, index);
    case QuestionRef::Form::mistake:
      return mistake_question_context(conn, source.id);
  }
  // Reached only if `form` holds a value outside the three named above.
  return AskQuestionContext{};
}

// The clock is read once, and only the quiz form uses the time. The caller receives just the view;
// the rest of the context is dropped.
common::Result<std::optional<Json>, store::StoreError> ask_question_job(store::Connection& conn,
                                                                        const QuestionRef& source,
                                                                        const common::Clock& clock) {
  auto context = TELV_TRY(review_session_questions(conn, source, clock.now_millis()));
  if (!context) return std::optional<Json>{};
  return std::optional<Json>(std::move(context->view));
}

}  // namespace telv::study
