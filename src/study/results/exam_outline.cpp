/*
 * Reads an exam's subject tree in one sorted query, folds the flat rows into nested vectors, drops
 * topics with nothing to offer and keeps the finished tree in the content memo under the exam's
 * id. The tree knows nothing of the learner: overview_topic_stats takes a copy of it and lays the
 * caller's tallies over it, so progress never enters the memo. The JSON functions nest like the
 * tree does, subject calling topic and topic calling subtopic.
 */
#include "study/results/exam_outline.h"

#include "store/connection.h"
#include "store/content_memo.h"

namespace telv::study {
namespace {

// One row per active subject, active topic and active subtopic (or none) of the exam. Questions
// count for their own topic, or their subtopic's when they name none; a question under an inactive
// subtopic still counts for its topic.
constexpr std::string_view kOutlineSql =
    "WITH qc AS MATERIALIZED (SELECT COALESCE(q.topic_id, st.topic_id) AS topic_id, q.subtopic_id AS subtopic_id, "
    "count(*) AS n FROM questions q LEFT JOIN subtopics st ON st.id = q.subtopic_id WHERE q.is_active = 1 "
    "GROUP BY 1, 2), "
    "tq AS MATERIALIZED (SELECT topic_id, sum(n) AS n FROM qc GROUP BY topic_id) "
    "SELECT s.id, s.name, t.id, t.name, su.id, su.name, COALESCE(tq.n, 0), "
    "COALESCE((SELECT qc.n FROM qc WHERE qc.subtopic_id = su.id LIMIT 1), 0), "
    "(SELECT h.id FROM handouts h WHERE h.kind = 'subtopic' AND h.is_active = 1 AND h.subtopic_id = su.id "
    "ORDER BY h.display_order LIMIT 1), "
    "(SELECT h.id FROM handouts h WHERE h.kind = 'quick_reference' AND h.is_active = 1 AND h.subject_id = s.id "
    "ORDER BY h.display_order LIMIT 1) "
    "FROM subjects s JOIN topics t ON t.subject_id = s.id AND t.is_active = 1 "
    "LEFT JOIN subtopics su ON su.topic_id = t.id AND su.is_active = 1 "
    "LEFT JOIN tq ON tq.topic_id = t.id "
    "WHERE s.exam_id = ?1 AND s.is_active = 1 "
    "ORDER BY s.display_order, s.name, t.display_order, t.name, su.display_order, su.name";

Json optional_text_json(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// Builds the tree in a single pass by comparing each row only with the last subject and last topic
// added. This leans on the query's ORDER BY keeping the rows of one subject, and of one topic
// within it, next to each other; another order would split a group into several entries.
common::Result<std::vector<SubjectOutline>, store::StoreError> read_exam_outline(store::Connection& conn,
                                                                                 std::string_view exam_id) {
  auto stmt = TELV_TRY(conn.prepare_cached(kOutlineSql));
  stmt.bind(1, exam_id);
  std::vector<SubjectOutline> subjects;
  while (TELV_TRY(stmt.step())) {
    auto subject_id = TELV_TRY(stmt.column_text(0));
    auto subject_name = TELV_TRY(stmt.column_text(1));
    auto topic_id = TELV_TRY(stmt.column_text(2));
    auto topic_name = TELV_TRY(stmt.column_text(3));
    auto subtopic_id = TELV_TRY(stmt.column_optional_text(4));
    std::optional<std::string> subtopic_name;
    // The name is read as required text, so it may be read only when the left join found a
    // subtopic; otherwise the column is NULL.
    if (subtopic_id) subtopic_name = TELV_TRY(stmt.column_text(5));
    const std::int64_t topic_questions = TELV_TRY(stmt.column_int64(6));
    const std::int64_t subtopic_questions = TELV_TRY(stmt.column_int64(7));
    auto handout = TELV_TRY(stmt.column_optional_text(8));
    auto quick_reference = TELV_TRY(stmt.column_optional_text(9));

    // The quick reference depends on the subject alone, so each row of a subject repeats it and
    // the first row's value is enough.
    if (subjects.empty() || subjects.back().id != subject_id) {
      subjects.push_back(SubjectOutline{std::move(subject_id), std::move(subject_name), {}, std::move(quick_reference), 0});
    }
    auto& topics = subjects.back().topics;
    // A subject added just above has no topics yet, so its first row opens a topic here as well.
    if (topics.empty() || topics.back().id != topic_id) {
      topics.push_back(TopicOutline{std::move(topic_id), std::move(topic_name), {}, topic_questions});
    }
    // A subtopic with neither a handout nor questions is left out, but its row has already put the
    // topic and its question count in the tree.
    if (subtopic_id && (handout || subtopic_questions > 0)) {
      const bool has_handout = handout.has_value();
      topics.back().subtopics.push_back(SubtopicOutline{std::move(*subtopic_id), std::move(*subtopic_name),
                                                        std::move(handout), subtopic_questions, has_handout});
    }
  }
  for (auto& subject : subjects) {
    // A subtopic's question count does not save its topic: a question may name another topic and
    // then counts there. So a topic with 0 questions whose subtopic has 4 questions and no handout
    // is removed, while one whose subtopic has a handout stays.
    std::erase_if(subject.topics, [](const TopicOutline& t) {
      if (t.questions > 0) return false;
      for (const auto& s : t.subtopics) {
        if (s.has_handout) return false;
      }
      return true;
    });
    subject.questions = 0;
    // Summing topics rather than subtopics also takes in questions without a subtopic and those
    // under an inactive one.
    for (const auto& t : subject.topics) subject.questions += t.questions;
  }
  return subjects;
}

}  // namespace

common::Result<std::vector<SubjectOutline>, store::StoreError> content_exam_outline(store::Connection& conn,
                                                                                    std::string_view exam_id) {
  // Counted over the whole bank, which only an install changes: kept until the content does.
  const auto kept = TELV_TRY(store::content_memo<std::vector<SubjectOutline>>(
      conn, "outline " + std::string(exam_id), [&] { return read_exam_outline(conn, exam_id); }));
  // Hands out a copy, so callers may change or move from their outline without touching the kept
  // one.
  return *kept;
}

// Example of one topic: 10 questions, 5 answered records, 4 of 5 possible points earned. Mastery
// is (4 x 5) / (10 x 5) = 0.4, the same as 80 % earned times half the questions answered.
std::vector<SubjectOverview> overview_topic_stats(std::vector<SubjectOutline> outline,
                                                  const std::unordered_map<std::string, TopicTally>& tallies) {
  std::vector<SubjectOverview> out;
  out.reserve(outline.size());
  for (auto& subject : outline) {
    SubjectOverview o;
    // Moves only the outline part into the result; the statistics fields keep their starting
    // values and are filled in below.
    static_cast<SubjectOutline&>(o) = std::move(subject);
    double mastery_sum = 0;
    std::int64_t counted = 0;
    for (const auto& topic : o.topics) {
      const auto found = tallies.find(topic.id);
      // A topic without a tally is treated as one with all counts at zero.
      const TopicTally tally = found == tallies.end() ? TopicTally{} : found->second;
      double mastery = 0;
      // Guards both factors of the divisor; a topic without questions or without possible points
      // keeps mastery 0.
      if (topic.questions > 0 && tally.possible != 0) {
        mastery = (tally.earned * static_cast<double>(tally.answered)) /
                  (static_cast<double>(topic.questions) * tally.possible);
      }
      Json stats = Json::object();
      stats["answered"] = tally.answered;
      stats["mastery"] = mastery;
      stats["wrong"] = tally.wrong;
      o.topic_stats[topic.id] = std::move(stats);
      // Topics kept only for a handout would pull the mean down. With masteries 0.4 and 0.8 and
      // one such topic, the subject gets 1.2 / 2 = 0.6, not 1.2 / 3 = 0.4.
      if (topic.questions > 0) {
        mastery_sum += mastery;
        ++counted;
      }
      // Unlike the mean, this total also takes in topics that no longer have questions.
      o.answered += tally.answered;
    }
    o.mastery = counted > 0 ? mastery_sum / static_cast<double>(counted) : 0;
    out.push_back(std::move(o));
  }
  return out;
}

Json subtopic_outline_json(const SubtopicOutline& s) {
  Json o = Json::object();
  o["id"] = s.id;
  o["name"] = s.name;
  o["questions"] = s.questions;
  o["hasHandout"] = s.has_handout;
  o["handoutId"] = optional_text_json(s.handout_id);
  return o;
}

Json topic_outline_json(const TopicOutline& t) {
  Json o = Json::object();
  o["id"] = t.id;
  o["name"] = t.name;
  o["questions"] = t.questions;
  Json subs = Json::array();
  for (const auto& s : t.subtopics) subs.push_back(subtopic_outline_json(s));
  o["subtopics"] = std::move(subs);
  return o;
}

Json subject_overview_json(const SubjectOverview& s) {
  Json o = Json::object();
  o["id"] = s.id;
  o["name"] = s.name;
  o["questions"] = s.questions;
  Json topics = Json::array();
  for (const auto& t : s.topics) topics.push_back(topic_outline_json(t));
  o["topics"] = std::move(topics);
  o["quickReferenceId"] = optional_text_json(s.quick_reference_id);
  o["mastery"] = s.mastery;
  o["answered"] = s.answered;
  o["topicStats"] = s.topic_stats;
  return o;
}

}  // namespace telv::study
