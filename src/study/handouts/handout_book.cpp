/*
 * Builds the JSON of one subject's page: its name and position, an entry for each handout with its
 * reading status, and the handout to resume. The subject row comes first, because its exam decides
 * whether there is a book at all. The outline is read next and gives the ids whose reading
 * summaries are fetched. Entries and resume choice both draw on these two values, so they agree
 * with each other.
 */
#include "study/handouts/handout_book.h"

#include "store/connection.h"
#include "study/results/installed_exams.h"

#include <algorithm>

namespace telv::study {
namespace {

// The position is numbered over the exam's whole subject list before the outer WHERE picks one
// row. With the id test inside the CTE, each subject would come out as 1; as it stands, the third
// subject of an exam gives 3.
constexpr std::string_view kSubjectSql =
    "WITH s AS (SELECT id, name, exam_id, row_number() OVER (PARTITION BY exam_id ORDER BY display_order, id) AS pos "
    "FROM subjects)\n  SELECT s.name, s.exam_id, s.pos FROM s WHERE s.id = ?1";

struct Subject {
  std::string name;
  std::string exam_id;
  std::int64_t position = 0;
};

// Any failure of this read answers "not found", like a subject that is not there.
std::optional<Subject> read_subject(store::Connection& conn, const std::string& id) {
  auto st = conn.prepare_cached(kSubjectSql);
  if (!st) return std::nullopt;
  st->bind(1, std::string_view(id));
  auto has = st->step();
  if (!has || !*has) return std::nullopt;
  auto name = st->column_text(0);
  auto exam = st->column_text(1);
  auto pos = st->column_int64(2);
  if (!name || !exam || !pos) return std::nullopt;
  return Subject{std::move(*name), std::move(*exam), *pos};
}

// Keeps the key present with null, so an entry has the same members whether or not it has a topic.
Json optional_text(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace

std::optional<std::string> book_resume_choice(const std::vector<HandoutOutlineEntry>& entries,
                                              const ReadingSummaries& summaries) {
  return latest_id_by_time(outline_ids(entries), summaries);
}

common::Result<std::optional<Json>, store::StoreError> handouts_book_screen_job(store::Connection& conn,
                                                                                const std::string& subject_id) {
  auto subject = read_subject(conn, subject_id);
  if (!subject) return std::optional<Json>{};
  const auto exams = TELV_TRY(content_list_exams(conn));
  if (std::none_of(exams.begin(), exams.end(), [&](const InstalledExam& e) { return e.id == subject->exam_id; })) {
    return std::optional<Json>{};
  }
  // The subject id alone narrows the outline, so no exam id is passed.
  const auto outline = TELV_TRY(handouts_exam_outline(conn, std::nullopt, subject_id));
  const auto summaries = TELV_TRY(handout_reading_summaries(conn, outline_ids(outline)));

  Json entries = Json::array();
  for (const auto& e : outline) {
    Json entry = Json::object();
    entry["id"] = e.id;
    entry["kind"] = e.kind;
    entry["title"] = e.label;
    entry["topicId"] = optional_text(e.topic_id);
    entry["topic"] = optional_text(e.topic_name);
    entry["status"] = handout_reading_status(summaries, e.id);
    entries.push_back(std::move(entry));
  }
  // Stays null when no handout qualifies or the chosen id gives no resume entry.
  Json resume = nullptr;
  if (auto chosen = book_resume_choice(outline, summaries)) {
    if (auto r = handout_resume_entry(outline, *chosen, summaries)) {
      auto place = handout_place_label(outline, (*r)["id"].get<std::string>());
      (*r)["place"] = optional_text(place);
      resume = std::move(*r);
    }
  }
  Json book = Json::object();
  book["subject"] = Json{{"id", subject_id}, {"name", subject->name}, {"position", subject->position}};
  book["examId"] = subject->exam_id;
  book["entries"] = std::move(entries);
  book["resume"] = std::move(resume);
  return std::optional<Json>(std::move(book));
}

}  // namespace telv::study
