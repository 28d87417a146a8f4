/*
 * Settles which installed exam a request is about and reads that exam's handouts and finished
 * sessions. The exam list and the device's active exam are loaded together and passed to one
 * selection rule, and the narrower resolve functions reduce that result to the exam or its id and
 * name. Both handout queries accept only active handouts of exams whose imported bundle has a
 * version above 0. They reach the subject either directly or through subtopic and topic.
 */
#include "study/handouts/exam_choice.h"

#include "store/connection.h"
#include "store/content_memo.h"
#include "store/store_functions.h"

#include <fmt/format.h>

namespace telv::study {
namespace {

// Positions are numbered over all subjects of an exam before the filters apply, so a subject that
// is third stays 3 when ?2 selects it alone. A null ?1 or ?2 switches its filter off. The left
// joins keep handouts attached straight to a subject, while one that leads to no subject is
// dropped. Within a position the quick reference comes first, then topics and subtopics in display
// order. The column order must match the indexes read in handouts_exam_outline.
constexpr std::string_view kChoiceOutlineSql =
    "WITH s AS (SELECT id, name, exam_id, row_number() OVER (PARTITION BY exam_id ORDER BY display_order, id) AS pos "
    "FROM subjects) "
    "SELECT h.id, h.kind, st.name, t.id, t.name, s.id, s.name, s.pos, h.doc_path FROM handouts h "
    "LEFT JOIN subtopics st ON st.id = h.subtopic_id LEFT JOIN topics t ON t.id = st.topic_id "
    "JOIN s ON s.id = COALESCE(h.subject_id, t.subject_id) JOIN exams e ON e.id = s.exam_id "
    "JOIN bundles_imported b ON b.exam_code = e.code AND b.version > 0 "
    "WHERE h.is_active = 1 AND (?1 IS NULL OR s.exam_id = ?1) AND (?2 IS NULL OR s.id = ?2) "
    "ORDER BY s.pos, (h.kind = 'quick_reference') DESC, t.display_order, t.name, st.display_order, st.name, "
    "h.display_order";

// The key may be a handout's id or a subtopic's id. Sorting the direct match first makes it win
// over a subtopic match before LIMIT 1 cuts the rest.
constexpr std::string_view kFindDocumentSql =
    "SELECT h.id, e.code, h.doc_path, h.hash, b.version FROM handouts h "
    "LEFT JOIN subtopics st ON st.id = h.subtopic_id LEFT JOIN topics t ON t.id = st.topic_id "
    "JOIN subjects s ON s.id = COALESCE(h.subject_id, t.subject_id) JOIN exams e ON e.id = s.exam_id "
    "JOIN bundles_imported b ON b.exam_code = e.code AND b.version > 0 "
    "WHERE h.is_active = 1 AND (h.id = ?1 OR h.subtopic_id = ?1) ORDER BY (h.id = ?1) DESC LIMIT 1";

// The exam's finished sessions since the reset, a guided one only in its "post" phase, from the
// sessions' facts (store/schema.cpp), whose members compare as the documents' members do.
constexpr std::string_view kFinishedSessionsSql =
    "SELECT count(*) FROM session_facts WHERE exam_id = ?1 AND COALESCE(started_at, 0) > ?2 "
    "AND (COALESCE(mode, '') <> 'guided' OR guided_phase = 'post') AND finished = 1";

// The view borrows the string, so the argument must outlive it.
std::optional<std::string_view> view_of(const std::optional<std::string>& s) {
  return s ? std::optional<std::string_view>(*s) : std::nullopt;
}

}  // namespace

// Returns a pointer into `exams`, null only when the list is empty. An id that is not installed is
// passed over: with exams A and B, requested C and fallback B, the result is B; without the
// fallback it is A.
const InstalledExam* pick_exam(const std::vector<InstalledExam>& exams, const std::optional<std::string>& requested,
                               const std::optional<std::string>& fallback) {
  // The wanted ids form the outer loop, so a requested exam wins even when the fallback stands
  // earlier in the list.
  for (const auto* wanted : {&requested, &fallback}) {
    if (!*wanted) continue;
    for (const auto& e : exams) {
      if (e.id == **wanted) return &e;
    }
  }
  return exams.empty() ? nullptr : &exams.front();
}

common::Result<ExamChoice, store::StoreError> resolve_exam_with_list(store::Connection& conn,
                                                                     const std::optional<std::string>& requested) {
  ExamChoice choice;
  choice.exams = TELV_TRY(content_list_exams(conn));
  auto active = TELV_TRY(store::device_setting_get(conn, "activeExamId"));
  // Copied, because the pointer refers to an element of the list that is returned beside it. With
  // no exam installed, `chosen` stays empty and this is not an error.
  if (const InstalledExam* chosen = pick_exam(choice.exams, requested, active)) choice.chosen = *chosen;
  return choice;
}

common::Result<std::optional<InstalledExam>, store::StoreError> resolve_exam(
    store::Connection& conn, const std::optional<std::string>& requested) {
  auto choice = TELV_TRY(resolve_exam_with_list(conn, requested));
  return std::move(choice.chosen);
}

common::Result<std::optional<ExamIdName>, store::StoreError> resolve_exam_id_name(
    store::Connection& conn, const std::optional<std::string>& requested) {
  auto exam = resolve_exam(conn, requested);
  if (!exam) return common::fail(std::move(exam.error()));
  // No installed exam is a successful empty result, kept apart from a store failure.
  if (!*exam) return std::optional<ExamIdName>{};
  return std::optional<ExamIdName>(ExamIdName{std::move((*exam)->id), std::move((*exam)->name)});
}

// A failure at any row discards the entries gathered so far, so callers get the whole outline or
// an error.
common::Result<std::vector<HandoutOutlineEntry>, store::StoreError> handouts_exam_outline(
    store::Connection& conn, const std::optional<std::string>& exam_id, const std::optional<std::string>& subject_id) {
  auto st = conn.prepare_cached(kChoiceOutlineSql);
  if (!st) return common::fail(std::move(st.error()));
  st->bind_optional(1, view_of(exam_id)).bind_optional(2, view_of(subject_id));
  std::vector<HandoutOutlineEntry> out;
  while (true) {
    auto has = st->step();
    if (!has) return common::fail(std::move(has.error()));
    // No further row: the outline is complete, possibly empty.
    if (!*has) break;
    HandoutOutlineEntry entry;
    entry.id = TELV_TRY(st->column_text(0));
    const bool quick = TELV_TRY(st->column_text(1)) == "quick_reference";
    auto subtopic = TELV_TRY(st->column_optional_text(2));
    // Every kind other than "quick_reference" is reported as "subtopic".
    entry.kind = quick ? "quick_reference" : "subtopic";
    // A handout without a subtopic name, such as one attached straight to a subject, is labelled
    // "Handout".
    entry.label = quick ? std::string("Quick Reference") : subtopic.value_or("Handout");
    // Topic columns can be null because of the left joins; the subject comes from an inner join
    // and is read as required.
    entry.topic_id = TELV_TRY(st->column_optional_text(3));
    entry.topic_name = TELV_TRY(st->column_optional_text(4));
    entry.subject_id = TELV_TRY(st->column_text(5));
    entry.subject_name = TELV_TRY(st->column_text(6));
    // Counts from 1 within the exam.
    entry.subject_position = TELV_TRY(st->column_int64(7));
    entry.doc_path = TELV_TRY(st->column_text(8));
    out.push_back(std::move(entry));
  }
  return out;
}

common::Result<std::optional<HandoutDocumentRef>, store::StoreError> handouts_find_document(store::Connection& conn,
                                                                                            const std::string& key) {
  auto st = conn.prepare_cached(kFindDocumentSql);
  if (!st) return common::fail(std::move(st.error()));
  st->bind(1, std::string_view(key));
  auto has = st->step();
  if (!has) return common::fail(std::move(has.error()));
  // An unknown key, an inactive handout or an exam without an imported bundle all end here as an
  // empty result.
  if (!*has) return std::optional<HandoutDocumentRef>{};
  HandoutDocumentRef ref;
  ref.id = TELV_TRY(st->column_text(0));
  ref.exam_code = TELV_TRY(st->column_text(1));
  ref.doc_path = TELV_TRY(st->column_text(2));
  // Optional, so a handout row without a hash still gives a usable reference.
  ref.hash = TELV_TRY(st->column_optional_text(3));
  ref.bundle_version = TELV_TRY(st->column_int64(4));
  return std::optional<HandoutDocumentRef>(std::move(ref));
}

// The memo key holds both arguments, so each exam and reset time has its own count. The number
// stands before the id, so an id containing spaces cannot make two different pairs share a key.
common::Result<std::int64_t, store::StoreError> count_finished_exam_sessions(store::Connection& conn,
                                                                             const std::string& exam_id,
                                                                             std::int64_t after_ms) {
  // Kept until the sessions change: a long history's count reads every session of the exam.
  const auto count = TELV_TRY(store::versioned_memo<std::int64_t>(
      conn, fmt::format("finished sessions {} {}", after_ms, exam_id), store::facts_version(conn, "sessions"),
      [&]() -> common::Result<std::int64_t, store::StoreError> {
        auto st = TELV_TRY(conn.prepare_cached(kFinishedSessionsSql));
        // The query compares with "greater than": a session started exactly at `after_ms` is left
        // out. One without a start time counts as started at 0.
        st.bind(1, std::string_view(exam_id)).bind(2, after_ms);
        // An aggregate without grouping yields one row even when nothing matches, so this zero is
        // only a fallback.
        if (!TELV_TRY(st.step())) return std::int64_t{0};
        return st.column_int64(0);
      }));
  return *count;
}

}  // namespace telv::study
