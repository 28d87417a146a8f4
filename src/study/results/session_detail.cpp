/*
 * Rebuilds the result of one quiz from its stored session and answers. The session gives the
 * summary; each answer becomes a work item that joins its snapshot options and picks with the
 * currently installed question, and the work items are then written out as JSON. Question text,
 * options and explanation come from the snapshot, while the topic and the pictures of stem and
 * explanation come from the installed question. Whether the key may be shown is settled once for
 * the whole result, after the picks of all loaded answers are known, because it depends on how
 * many were answered.
 */
#include "study/results/session_detail.h"

#include "common/json_numbers.h"
#include "content/content_paths.h"
#include "store/connection.h"
#include "study/quiz/session_history.h"
#include "study/results/question_id.h"
#include "study/results/session_summary.h"
#include "study/settings/user_settings.h"
#include "syncformat/json_read.h"

#include <cmath>

namespace telv::study {

namespace {

std::string string_member_or(const Json& object, std::string_view key, std::string fallback) {
  const Json* v = json_member(object, key);
  return v && v->is_string() ? v->get<std::string>() : std::move(fallback);
}

// A JSON array held as text in a synced field; nothing when it is not text or not an array.
std::optional<Json> array_from_text(const Json& object, std::string_view key) {
  const Json* v = json_member(object, key);
  if (!v || !v->is_string()) return std::nullopt;
  auto parsed = syncformat::parse_json(v->get_ref<const std::string&>());
  if (!parsed || !parsed->is_array()) return std::nullopt;
  return std::move(*parsed);
}

// The list form wins over the single id, which is read only when the list is absent or does not
// parse as an array. A stored "[]" therefore gives an empty list of picks, not none; both count as
// unanswered later, but the reply shows [] for the one and null for the other.
std::optional<std::vector<std::string>> answer_picks(const Json& answer) {
  if (auto list = array_from_text(answer, "selectedOptionIdsJson")) {
    std::vector<std::string> picks;
    for (const auto& e : *list) {
      if (e.is_string()) picks.push_back(e.get<std::string>());
    }
    return picks;
  }
  const Json* single = json_member(answer, "selectedOptionId");
  if (single && single->is_string()) return std::vector<std::string>{single->get<std::string>()};
  return std::nullopt;
}

// These paths come from the installed question and go to the URL as they are, unlike the snapshot
// paths of options, which are parsed first.
Json asset_urls(const std::vector<std::string>& paths, std::string_view exam_code) {
  Json out = Json::array();
  for (const auto& p : paths) out.push_back(content::asset_url(exam_code, p));
  return out;
}

// An "image_paths" array takes precedence even when it is empty, and "image_path" is then not
// looked at. A value that does not parse as a picture path of this exam is left out, so the result
// can be shorter than the stored list.
Json option_images(const Json& option, std::string_view exam_code) {
  Json values = Json::array();
  if (const Json* list = json_member(option, "image_paths"); list && list->is_array()) {
    values = *list;
  } else if (const Json* one = json_member(option, "image_path"); one && !one->is_null()) {
    values.push_back(*one);
  }
  Json out = Json::array();
  for (const auto& v : values) {
    if (auto name = parse_prefixed_versioned_name(exam_code, v)) out.push_back(content::asset_url(exam_code, *name));
  }
  return out;
}

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The first name that a lookup finds; a failed lookup only leaves the name out.
std::optional<std::string> lookup_name(store::Connection& conn, std::string_view sql, std::string_view id,
                                       std::string_view exam_id) {
  auto stmt = conn.prepare_cached(sql);
  if (!stmt) return std::nullopt;
  stmt->bind(1, id).bind(2, exam_id);
  // A failed step and a step without a row end alike, with no name.
  auto has = stmt->step();
  if (!has || !*has) return std::nullopt;
  auto name = stmt->column_text(0);
  if (!name) return std::nullopt;
  return std::move(*name);
}

}  // namespace

// For exam code "ab", the text "ab/v12/p1.png" has its slashes at 2 and 6, which gives the version
// "v12" and the name "p1.png". The version is checked for form only and then dropped, so the
// picture is addressed by exam code and name alone.
std::optional<std::string> parse_prefixed_versioned_name(std::string_view exam_code, const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string_view text = value.get_ref<const std::string&>();
  const auto first = text.find('/');
  if (first == std::string_view::npos) return std::nullopt;
  const auto second = text.find('/', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const std::string_view code = text.substr(0, first);
  const std::string_view version = text.substr(first + 1, second - first - 1);
  const std::string_view name = text.substr(second + 1);
  if (code != exam_code) return std::nullopt;
  // At least one digit must follow the "v"; a bare "v" would otherwise pass the digit loop below.
  if (version.size() < 2 || version[0] != 'v') return std::nullopt;
  for (char c : version.substr(1)) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // A leading "." would let "." and ".." through as names, which step out of the exam's folder.
  if (name.empty() || name.front() == '.') return std::nullopt;
  // This also refuses any further "/", so the name cannot reach into a subfolder.
  for (char c : name) {
    if (!is_ascii_alnum(c) && c != '.') return std::nullopt;
  }
  return std::string(name);
}

// Gives one work item for each answer in the same order, even if its options cannot be read,
// because the share of answered questions is counted over these items.
std::vector<ReviewWorkItem> review_snapshot_options(const std::vector<Json>& answers, const QuestionMap& questions,
                                                    const InstalledExam& exam) {
  std::vector<ReviewWorkItem> out;
  out.reserve(answers.size());
  for (const auto& answer : answers) {
    ReviewWorkItem item;
    if (auto options = array_from_text(answer, "snapshotOptions")) {
      for (auto& o : *options) {
        if (o.is_object()) item.options.push_back(std::move(o));
      }
    }
    item.picks = answer_picks(answer);
    // This points at the element in the caller's vector, so the vector must neither grow nor go
    // away while the items are in use.
    item.answer = &answer;
    const auto q = questions.find(question_id_of(answer));
    // A question now held by another exam is left unset; the item then has no topic and no stem or
    // explanation pictures, but keeps its snapshot text.
    if (q != questions.end() && q->second.exam_id == exam.id) item.question = &q->second;
    out.push_back(std::move(item));
  }
  return out;
}

Json review_question_items(const std::vector<ReviewWorkItem>& items, bool reveal_all, std::string_view exam_code) {
  Json out = Json::array();
  for (std::size_t pos = 0; pos < items.size(); ++pos) {
    const ReviewWorkItem& w = items[pos];
    const Json& a = *w.answer;
    // Decided for each item: an answered question shows its key even when the result as a whole
    // does not reveal the rest.
    const bool hidden = !reveal_all && (!w.picks || w.picks->empty());
    const auto order = common::json_finite_number_as_i64(json_member(a, "orderIndex"));
    const auto select_count = common::json_finite_number_as_i64(json_member(a, "snapshotSelectCount"));

    Json options = Json::array();
    for (const auto& o : w.options) {
      // Only a literal true marks an option as correct; the number 1 or the text "true" does not.
      // When the key is hidden each option says false, and "keyHidden" is what tells this apart
      // from options that are really wrong.
      const Json* ok = json_member(o, "is_correct");
      options.push_back(Json{{"id", string_member_or(o, "id", "")},
                             {"text", string_member_or(o, "text", "")},
                             {"isCorrect", !hidden && ok && *ok == Json(true)},
                             {"images", option_images(o, exam_code)}});
    }
    const Json* correct = json_member(a, "isCorrect");
    const auto earned = json_finite_f64(a, "pointsEarned");
    const auto possible = json_finite_f64(a, "pointsPossible");

    Json item = Json::object();
    // An answer without a usable order number takes its position in the list.
    item["index"] = order ? *order : static_cast<std::int64_t>(pos);
    item["questionId"] = question_id_of(a);
    item["type"] = string_member_or(a, "snapshotQuestionType", "single");
    item["selectCount"] = select_count ? Json(*select_count) : Json(nullptr);
    item["stem"] = string_member_or(a, "snapshotStem", "");
    item["stemImages"] = w.question ? asset_urls(w.question->stem_images, exam_code) : Json::array();
    item["explanation"] = hidden ? std::string() : string_member_or(a, "snapshotExplanation", "");
    item["explanationImages"] =
        w.question && !hidden ? asset_urls(w.question->explanation_images, exam_code) : Json::array();
    item["options"] = std::move(options);
    item["picks"] = w.picks ? Json(*w.picks) : Json(nullptr);
    item["isCorrect"] = correct && correct->is_boolean() && correct->get<bool>();
    item["pointsEarned"] = earned ? json_number_from_f64(*earned) : Json(nullptr);
    // An answer without a finite value here counts as worth one point, whereas missing earned
    // points stay null.
    item["pointsPossible"] = json_number_from_f64(possible.value_or(1.0));
    item["topic"] = w.question ? Json(w.question->topic_name) : Json(nullptr);
    item["keyHidden"] = hidden;
    out.push_back(std::move(item));
  }
  return out;
}

common::Result<std::optional<Json>, store::StoreError> review_session_detail(store::Connection& conn,
                                                                             std::string_view session_id) {
  using Out = std::optional<Json>;
  auto doc = TELV_TRY(load_session_doc(conn, session_id));
  if (!doc) return Out{};
  auto exam = TELV_TRY(content_find_exam(conn, string_member_or(*doc, "examId", "")));
  if (!exam) return Out{};
  const Json settings = TELV_TRY(read_user_settings(conn));
  const double start = json_finite_f64(*doc, "startedAt").value_or(0.0);
  const double reset = static_cast<double>(progress_reset_epoch(settings));
  // A session without a start time counts as started at 0, so it is refused whenever the reset
  // epoch is 0 or later.
  if (reset >= start) return Out{};

  // The exam is part of both lookups, so an id that belongs to another exam yields no name. The
  // summary then carries null for it.
  const auto subject = lookup_name(conn, "SELECT name FROM subjects WHERE id = ?1 AND exam_id = ?2",
                                   string_member_or(*doc, "subjectId", ""), exam->id);
  const auto topic = lookup_name(
      conn, "SELECT t.name FROM topics t JOIN subjects s ON s.id = t.subject_id WHERE t.id = ?1 AND s.exam_id = ?2",
      string_member_or(*doc, "topicId", ""), exam->id);
  const std::int64_t pass_mark = common::json_get_whole_i64(settings, "passingPercent").value_or(70);
  Json summary = review_session_summary(*doc, subject, topic, pass_mark);

  const std::vector<Json> answers = TELV_TRY(load_session_answers(conn, session_id, kResultAnswerLimit));
  std::vector<std::string> ids;
  ids.reserve(answers.size());
  for (const auto& a : answers) ids.push_back(question_id_of(a));
  const QuestionMap questions = TELV_TRY(load_question_details(conn, ids));
  // The items borrow from the answers and the question map, so both must stay alive and unchanged
  // until the reply has been written.
  const auto items = review_snapshot_options(answers, questions, *exam);

  std::size_t answered = 0;
  for (const auto& w : items) answered += w.picks && !w.picks->empty() ? 1 : 0;
  // Rounded up to whole questions: of 11 loaded answers a fifth is 2.2, so 3 must be answered
  // before the rest of the key is shown, and 2 are not enough. With 4 answers a single answered
  // one suffices.
  const double threshold = std::ceil(static_cast<double>(items.size()) * 0.2);
  const bool reveal_all = !items.empty() && static_cast<double>(answered) >= threshold;

  Json result = Json::object();
  result["session"] = std::move(summary);
  result["answers"] = review_question_items(items, reveal_all, exam->code);
  result["exam"] = exam_record_json(*exam);
  return Out{std::move(result)};
}

common::Result<std::optional<Json>, store::StoreError> session_detail_job(store::Connection& conn,
                                                                          std::string_view session_id) {
  return review_session_detail(conn, session_id);
}

}  // namespace telv::study
