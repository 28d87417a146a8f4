/*
 * Builds a review list in two steps: the entries (question id, time and perhaps picks) come first,
 * then one batch load supplies the stem, subject and topic for their ids. The screen job resolves
 * the exam, builds that list, settles the subject filter, picks one item and, when asked, fetches
 * its full view. It finds the selected item through a pointer into the list, so the list must stay
 * untouched until that item has been copied.
 */
#include "study/results/review_lists.h"

#include "common/json_numbers.h"
#include "study/common/unicode_text.h"
#include "study/handouts/exam_choice.h"
#include "study/quiz/question_pools.h"
#include "study/results/analytics_answers.h"
#include "study/results/installed_exams.h"
#include "study/results/question_detail.h"
#include "study/settings/user_settings.h"

#include <algorithm>

namespace telv::study {

namespace {

// One question to list, before its text is loaded. Bookmarks leave the picks unset, while mistakes
// carry those of the wrong answer.
struct ReviewEntry {
  std::string question_id;
  std::int64_t at = 0;
  std::optional<std::vector<std::string>> picks;
};

// Only the mistakes depend on the settings: the progress reset epoch goes into their query,
// whereas bookmarks are listed without regard to it. The limit, too, is passed on for mistakes
// alone.
common::Result<std::vector<ReviewEntry>, store::StoreError> review_entries(store::Connection& conn,
                                                                           std::string_view exam_id,
                                                                           std::string_view kind) {
  std::vector<ReviewEntry> entries;
  if (kind == "bookmarks") {
    for (auto& b : TELV_TRY(list_bookmarked_questions(conn, exam_id))) {
      entries.push_back(ReviewEntry{std::move(b.question_id), b.at, std::nullopt});
    }
    return entries;
  }
  const Json settings = TELV_TRY(read_user_settings(conn));
  const std::int64_t epoch = progress_reset_epoch(settings);
  for (auto& a : TELV_TRY(history_latest_wrong(conn, exam_id, epoch, kReviewListLimit))) {
    entries.push_back(ReviewEntry{std::move(a.question_id), a.at, std::move(a.picks)});
  }
  return entries;
}

}  // namespace

std::string review_stem(std::string_view stem) {
  std::size_t units = 0;
  std::size_t i = 0;
  while (i < stem.size()) {
    std::size_t len = 0;
    const char32_t cp = utf8_decode_at(stem, i, len);
    // A character above U+FFFF takes two UTF-16 units, so 279 ASCII letters and an emoji make 281
    // and the cut falls before the emoji. The offset stands at the start of a character there, so
    // none is split. The ellipsis is not counted, and a cut stem can reach 281 units.
    const std::size_t width = cp > 0xFFFF ? 2 : 1;
    if (units + width > kReviewStemUnits) return std::string(stem.substr(0, i)) + "\u2026";
    units += width;
    // A decoded length of zero still moves on one byte, or the loop would not end.
    i += len == 0 ? 1 : len;
  }
  return std::string(stem);
}

common::Result<std::optional<std::vector<Json>>, store::StoreError> review_list_items(store::Connection& conn,
                                                                                      std::string_view exam_id,
                                                                                      std::string_view kind) {
  using Out = std::optional<std::vector<Json>>;
  if (!TELV_TRY(content_find_exam(conn, std::string(exam_id)))) return Out{};
  std::vector<ReviewEntry> entries = TELV_TRY(review_entries(conn, exam_id, kind));
  // Bookmarks arrive here without a limit, so they are cut before their details are loaded.
  if (entries.size() > kReviewListLimit) entries.resize(kReviewListLimit);

  std::vector<std::string> ids;
  ids.reserve(entries.size());
  for (const auto& e : entries) ids.push_back(e.question_id);
  const QuestionMap questions = TELV_TRY(load_question_details(conn, ids));

  std::vector<Json> items;
  items.reserve(entries.size());
  for (auto& e : entries) {
    const auto q = questions.find(e.question_id);
    // An entry whose question was not loaded is dropped, so the list can be shorter than the
    // entries.
    if (q == questions.end()) continue;
    Json item = Json::object();
    item["questionId"] = e.question_id;
    item["stem"] = review_stem(q->second.stem);
    item["subjectId"] = q->second.subject_id;
    item["subject"] = q->second.subject_name;
    item["topicId"] = q->second.topic_id;
    item["topic"] = q->second.topic_name;
    item["at"] = e.at;
    // Without picks the key is left out, not written as null.
    if (e.picks) item["picks"] = std::move(*e.picks);
    items.push_back(std::move(item));
  }
  return Out{std::move(items)};
}

common::Result<Json, store::StoreError> review_screen_job(store::Connection& conn, const ReviewScreenRequest& request) {
  const auto exam = TELV_TRY(resolve_exam(conn, request.exam));
  if (!exam) return Json{{"exam", nullptr}, {"items", Json::array()}};
  std::vector<Json> items = TELV_TRY(review_list_items(conn, exam->id, request.kind)).value_or(std::vector<Json>{});

  const auto in_subject = [](const std::string& subject) {
    return [&subject](const Json& item) { return item["subjectId"] == subject; };
  };
  std::optional<std::string> filter;
  // A subject that no item has is ignored, so the whole list stays in play instead of an empty
  // one.
  if (request.subject && std::any_of(items.begin(), items.end(), in_subject(*request.subject))) filter = request.subject;

  const Json* selected = nullptr;
  for (const auto& item : items) {
    if (filter && item["subjectId"] != *filter) continue;
    // The first item that passes the filter is the default. A requested question replaces it only
    // if it passes the filter too.
    if (!selected) selected = &item;
    if (request.q && item["questionId"] == *request.q) {
      selected = &item;
      break;
    }
  }

  Json question = nullptr;
  if (selected && request.full) {
    const auto& qid = (*selected)["questionId"];
    auto view = TELV_TRY(review_question_detail(conn, qid.is_string() ? qid.get_ref<const std::string&>() : ""));
    if (view) question = std::move(*view);
  }

  // The selected item is copied before the list moves into the reply (up to a thousand items).
  Json chosen = selected ? *selected : Json(nullptr);
  Json reply = Json::object();
  reply["exam"] = exam_record_json(*exam);
  // The list goes out unfiltered; the filter only steers the selection and is reported beside it.
  reply["items"] = Json(std::move(items));
  reply["subject"] = filter ? Json(*filter) : Json(nullptr);
  reply["selected"] = std::move(chosen);
  reply["question"] = std::move(question);
  return reply;
}

}  // namespace telv::study
