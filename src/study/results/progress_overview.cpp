/*
 * Computes two views of progress: how far the learner has covered the active topics, and how far
 * the handouts have been read. The curriculum functions and reading_counts are plain calculations
 * over data passed in; only progress_subjects_overview touches the database. It turns each row
 * into a handout placement and, where a record exists, a reading state, has reading_counts add
 * them up, and then puts subject names and a day label beside the JSON. Subjects and topics come
 * out in the order in which they are first met, so the input order sets the output order.
 */
#include "study/results/progress_overview.h"

#include "store/connection.h"
#include "study/flashcards/study_days.h"

#include <algorithm>

namespace telv::study {
namespace {

// A handout's subject is its own or, failing that, that of its subtopic's topic; the inner join on
// s then drops handouts of other exams. Handouts without a reading record stay, thanks to the left
// join, with 0 in the last column. A completedAt of JSON null extracts as SQL NULL and so counts
// as not finished. Quick references lead each subject because the comparison gives 1 for them and
// sorts descending.
constexpr std::string_view kOverviewReadingSql =
    "WITH s AS (SELECT id, name, row_number() OVER (ORDER BY display_order, id) AS pos FROM subjects WHERE exam_id = ?1)\n"
    "         SELECT h.id, t.id, s.id, s.name,\n"
    "                json_extract(r.data, '$.completedAt') IS NOT NULL,\n"
    "                json_type(r.data, '$.lastBlockId') = 'text',\n"
    "                CASE WHEN json_type(r.data, '$.lastReadAt') IN ('integer', 'real') THEN json_extract(r.data, '$.lastReadAt') END,\n"
    "                r.data IS NOT NULL\n"
    "           FROM handouts h\n"
    "           LEFT JOIN subtopics st ON st.id = h.subtopic_id\n"
    "           LEFT JOIN topics t ON t.id = st.topic_id\n"
    "           JOIN s ON s.id = COALESCE(h.subject_id, t.subject_id)\n"
    "           LEFT JOIN rows r ON r.kind = 'handoutReading' AND json_extract(r.data, '$.handoutId') = h.id\n"
    "          WHERE h.is_active = 1\n"
    "          ORDER BY s.pos, (h.kind = 'quick_reference') DESC, t.display_order, t.name, st.display_order, st.name, h.display_order";

// The same three statuses make up covered_total in the summary; a change to one must be made in
// the other, or the subjects no longer add up to the whole.
bool counts_as_covered(const std::string& status) {
  return status == "covered" || status == "mastered" || status == "needs_review";
}

// Finds or appends the entry for an id. The reference holds only until the next append to the same
// list, which may move the elements, so callers use it at once.
ReadingCounts& counts_for(std::vector<ReadingCounts>& list, const std::string& id) {
  const auto found = std::find_if(list.begin(), list.end(), [&](const ReadingCounts& c) { return c.id == id; });
  if (found != list.end()) return *found;
  list.push_back(ReadingCounts{id, 0, 0, 0});
  return list.back();
}

void add_to(ReadingCounts& c, bool opened, bool done) {
  ++c.handouts;
  if (opened) ++c.started;
  if (done) ++c.finished;
}

Json optional_i64_json(const std::optional<std::int64_t>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace

// Goes through the active topics and not the rows, so a record of a topic that is no longer active
// has no effect. With 8 topics, 2 mastered, 1 covered, 1 needing review and 3 in progress,
// covered_total is 4, completion 4 / 8 = 0.5, and one topic counts only in the total.
CurriculumSummary progress_curriculum_summary(const std::vector<std::string>& active_topic_ids,
                                              const CurriculumRows& rows) {
  CurriculumSummary s;
  s.total_topics = static_cast<std::int64_t>(active_topic_ids.size());
  for (const auto& id : active_topic_ids) {
    const auto found = rows.find(id);
    if (found == rows.end()) continue;
    const CurriculumEntry& e = found->second;
    if (e.status == "covered") ++s.covered;
    else if (e.status == "mastered") ++s.mastered;
    else if (e.status == "in_progress") ++s.in_progress;
    else if (e.status == "needs_review") ++s.needs_review;
    // Keeps the earliest review time, whatever the topic's status.
    if (e.next_review_at && (!s.next_review_at || *e.next_review_at < *s.next_review_at)) {
      s.next_review_at = e.next_review_at;
    }
  }
  s.covered_total = s.mastered + s.covered + s.needs_review;
  // An exam without active topics gets 0 instead of a division by zero.
  s.completion = s.total_topics > 0 ? static_cast<double>(s.covered_total) / static_cast<double>(s.total_topics) : 0;
  s.has_activity = s.covered_total + s.in_progress > 0;
  return s;
}

// Groups by the subject's name, so subjects of the same name share one entry.
std::vector<SubjectCurriculum> progress_curriculum_subjects(const std::vector<ActiveTopic>& active_topics,
                                                            const CurriculumRows& rows) {
  std::vector<SubjectCurriculum> out;
  for (const auto& topic : active_topics) {
    auto found = std::find_if(out.begin(), out.end(),
                              [&](const SubjectCurriculum& s) { return s.name == topic.subject_name; });
    if (found == out.end()) {
      out.push_back(SubjectCurriculum{topic.subject_name, 0, 0});
      // Appending may have moved the elements and made the old iterator invalid, so it is set anew
      // to the entry just added.
      found = std::prev(out.end());
    }
    ++found->total;
    const auto row = rows.find(topic.topic_id);
    // A topic without a record still counts in the total, just not as covered.
    if (row != rows.end() && counts_as_covered(row->second.status)) ++found->covered;
  }
  return out;
}

Json progress_curriculum_json(const CurriculumSummary& s) {
  Json o = Json::object();
  o["totalTopics"] = s.total_topics;
  o["mastered"] = s.mastered;
  o["covered"] = s.covered;
  o["needsReview"] = s.needs_review;
  o["inProgress"] = s.in_progress;
  o["coveredTotal"] = s.covered_total;
  o["completion"] = s.completion;
  o["hasActivity"] = s.has_activity;
  o["nextReviewAt"] = optional_i64_json(s.next_review_at);
  return o;
}

Json progress_curriculum_subjects_json(const std::vector<SubjectCurriculum>& subjects) {
  Json a = Json::array();
  for (const auto& s : subjects) {
    Json o = Json::object();
    o["name"] = s.name;
    o["covered"] = s.covered;
    o["total"] = s.total;
    a.push_back(std::move(o));
  }
  return a;
}

// Adds each placement to its subject, its topic if it has one, and the overall count. Take a
// subject with a finished quick reference and two handouts of one topic, one started and one
// without a state: the subject gets 3 handouts, 2 started, 1 finished, and the topic 2, 1, 0.
ReadingOverview reading_counts(const std::vector<HandoutPlacement>& placements,
                               const std::unordered_map<std::string, HandoutReadingState>& states) {
  ReadingOverview o;
  for (const auto& p : placements) {
    const auto found = states.find(p.handout_id);
    const HandoutReadingState* state = found == states.end() ? nullptr : &found->second;
    // Finished implies opened, even if the state was never marked as started, so the finished
    // count cannot exceed the started one.
    const bool opened = state != nullptr && (state->started || state->finished);
    const bool done = state != nullptr && state->finished;
    add_to(counts_for(o.subjects, p.subject_id), opened, done);
    if (p.topic_id) add_to(counts_for(o.topics, *p.topic_id), opened, done);
    add_to(o.overall, opened, done);
    // Opened is true only when a state exists, which makes the pointer usable here. A reading time
    // on a record that was neither started nor finished is ignored.
    if (opened && state->last_read_at && (!o.last_read_at || *state->last_read_at > *o.last_read_at)) {
      o.last_read_at = state->last_read_at;
    }
  }
  return o;
}

Json reading_counts_json(const ReadingCounts& c) {
  Json o = Json::object();
  o["id"] = c.id;
  o["handouts"] = c.handouts;
  o["started"] = c.started;
  o["finished"] = c.finished;
  return o;
}

Json reading_overview_json(const ReadingOverview& o) {
  auto list = [](const std::vector<ReadingCounts>& counts) {
    Json a = Json::array();
    for (const auto& c : counts) a.push_back(reading_counts_json(c));
    return a;
  };
  Json out = Json::object();
  out["overall"] = reading_counts_json(o.overall);
  out["subjects"] = list(o.subjects);
  out["topics"] = list(o.topics);
  out["lastReadAt"] = optional_i64_json(o.last_read_at);
  return out;
}

// The time given as now serves only the label of the last reading day; the counts do not depend on
// it.
common::Result<Json, store::StoreError> progress_subjects_overview(store::Connection& conn, std::string_view exam_id,
                                                                   std::int64_t now) {
  auto stmt = TELV_TRY(conn.prepare_cached(kOverviewReadingSql));
  stmt.bind(1, exam_id);
  Json subject_names = Json::object();
  std::unordered_map<std::string, HandoutReadingState> states;
  std::vector<HandoutPlacement> placements;
  while (TELV_TRY(stmt.step())) {
    HandoutPlacement p;
    p.handout_id = TELV_TRY(stmt.column_text(0));
    p.topic_id = TELV_TRY(stmt.column_optional_text(1));
    p.subject_id = TELV_TRY(stmt.column_text(2));
    // Handouts of one subject write the same name again; the key keeps the place of its first row,
    // so the names follow the subjects' order.
    subject_names[p.subject_id] = TELV_TRY(stmt.column_text(3));
    // Without a record no state is stored, and reading_counts then treats the handout as unopened.
    if (TELV_TRY(stmt.column_int64(7)) != 0) {
      HandoutReadingState state;
      state.finished = TELV_TRY(stmt.column_int64(4)) != 0;
      // json_type of a missing member is NULL, and so is the comparison.
      state.started = (!stmt.column_is_null(5) && TELV_TRY(stmt.column_int64(5)) != 0) || state.finished;
      // The query yields NULL for a lastReadAt that is not a number, and the time then stays
      // unset.
      if (!stmt.column_is_null(6)) state.last_read_at = TELV_TRY(column_number_i64(stmt, 6, "lastReadAt"));
      states.insert_or_assign(p.handout_id, state);
    }
    // Comes last in the loop because the move empties p, whose handout id is still needed as the
    // key of the state.
    placements.push_back(std::move(p));
  }
  const ReadingOverview overview = reading_counts(placements, states);
  Json out = reading_overview_json(overview);
  out["subjectNames"] = std::move(subject_names);
  // Null as long as no opened handout has a reading time.
  out["lastReadLabel"] = overview.last_read_at ? Json(relative_day_label(*overview.last_read_at, now)) : Json(nullptr);
  return out;
}

}  // namespace telv::study
