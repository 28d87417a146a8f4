#include "study/results/progress_queries.h"

#include "common/json_numbers.h"
#include "common/saturating.h"
#include "store/connection.h"
#include "store/content_memo.h"
#include "study/common/synced_time.h"
#include "study/common/values.h"
#include "study/quiz/daily_ledger.h"
#include "study/results/analytics_answers.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <set>
#include <unordered_set>

namespace telv::study {
namespace {

constexpr std::string_view kSessionsOfExam =
    "s AS (SELECT id, COALESCE(json_extract(data, '$.mode'), '') AS mode FROM rows WHERE kind = 'sessions' "
    "AND json_extract(data, '$.examId') = ?1 AND COALESCE(json_extract(data, '$.startedAt'), 0) > ?2 AND ";
constexpr std::string_view kGuidedOnlyPost =
    "(COALESCE(json_extract(data, '$.mode'), '') <> 'guided' OR json_extract(data, '$.guidedPhase') = 'post'))";
constexpr std::string_view kAnswerAfterSince =
    "COALESCE(json_extract(r.data, '$.answeredAt'), json_extract(r.data, '$.updatedAt'), 0) > ?2";
constexpr std::string_view kScoredAnswers =
    ", a AS (SELECT s.mode AS mode, json_extract(r.data, '$.questionId') AS qid, "
    "json_extract(r.data, '$.answeredAt') AS at, json_type(r.data, '$.isCorrect') = 'true' AS ok, "
    "COALESCE(json_extract(r.data, '$.pointsEarned'), json_type(r.data, '$.isCorrect') = 'true') AS earned, "
    "COALESCE(json_extract(r.data, '$.pointsPossible'), 1) AS possible "
    "FROM rows r JOIN s ON s.id = json_extract(r.data, '$.sessionId') WHERE r.kind = 'sessionAnswers' "
    "AND json_type(r.data, '$.isCorrect') IN ('true', 'false') AND json_type(r.data, '$.selectedOptionId') = 'text' "
    "AND ";

store::StoreError progress_wrong_type(const char* what) {
  return store::StoreError::described(fmt::format("{} of an unexpected storage type", what));
}

}  // namespace

common::Result<std::int64_t, store::StoreError> column_number_i64(const store::Statement& stmt, int index,
                                                                  const char* what) {
  switch (stmt.column_type(index)) {
    case SQLITE_INTEGER: return stmt.column_int64(index);
    case SQLITE_FLOAT: return common::f64_to_i64(*stmt.column_double(index));
    default: return common::fail(progress_wrong_type(what));
  }
}

std::string progress_session_filter_sql() {
  return fmt::format("{}{}{}{})", kSessionsOfExam, kGuidedOnlyPost, kScoredAnswers, kAnswerAfterSince);
}

common::Result<std::unordered_map<std::string, CurriculumEntry>, store::StoreError> progress_curriculum_rows(
    store::Connection& conn, std::string_view exam_id) {
  // A document whose status is not text, or whose nextReviewAt reads as no time, is skipped: it
  // came from another client and must not blank the whole screen.
  auto stmt = TELV_TRY(conn.prepare_cached(
      "SELECT json_extract(data, '$.topicId'), json_type(data, '$.status'), json_extract(data, '$.status'), "
      "json_type(data, '$.nextReviewAt'), json_extract(data, '$.nextReviewAt') "
      "FROM rows WHERE kind = 'curriculumProgress' AND json_extract(data, '$.examId') = ?1 "
      "AND json_type(data, '$.topicId') = 'text'"));
  stmt.bind(1, exam_id);
  std::unordered_map<std::string, CurriculumEntry> rows;
  while (TELV_TRY(stmt.step())) {
    auto topic = TELV_TRY(stmt.column_text(0));
    CurriculumEntry entry;
    const auto status_type = TELV_TRY(stmt.column_optional_text(1));
    if (status_type == "text") {
      entry.status = TELV_TRY(stmt.column_text(2));
    } else if (status_type && *status_type != "null") {
      continue;
    }
    const auto review_type = TELV_TRY(stmt.column_optional_text(3));
    if (review_type && *review_type != "null") {
      entry.next_review_at = synced_time_column(stmt, 3, 4);
      if (!entry.next_review_at) continue;
    }
    rows.insert_or_assign(std::move(topic), std::move(entry));
  }
  return rows;
}

common::Result<MockUsage, store::StoreError> progress_mock_subjects(store::Connection& conn, std::string_view exam_id,
                                                                    std::int64_t since) {
  // A session whose subjectId is neither text nor null is skipped, as one row must not fail the screen.
  auto stmt = TELV_TRY(conn.prepare_cached(
      "SELECT json_extract(data, '$.subjectId') FROM rows WHERE kind = 'sessions' "
      "AND json_extract(data, '$.examId') = ?1 AND COALESCE(json_extract(data, '$.startedAt'), 0) > ?2 "
      "AND json_extract(data, '$.mode') = 'mock' AND json_extract(data, '$.finished') = 1 "
      "AND COALESCE(json_type(data, '$.subjectId'), 'null') IN ('text', 'null')"));
  stmt.bind(1, exam_id).bind(2, since);
  MockUsage usage;
  std::unordered_set<std::string> seen;
  while (TELV_TRY(stmt.step())) {
    ++usage.finished_mocks;
    auto subject = TELV_TRY(stmt.column_optional_text(0));
    if (subject && seen.insert(*subject).second) usage.subject_ids.push_back(std::move(*subject));
  }
  return usage;
}

common::Result<ExamTopics, store::StoreError> progress_exam_topics(store::Connection& conn, std::string_view exam_id) {
  ExamTopics out;
  {
    auto stmt = TELV_TRY(conn.prepare_cached(
        "SELECT t.id, t.name, s.name, t.is_active = 1 AND s.is_active = 1 FROM topics t "
        "JOIN subjects s ON s.id = t.subject_id WHERE s.exam_id = ?1 ORDER BY s.display_order, t.display_order"));
    stmt.bind(1, exam_id);
    while (TELV_TRY(stmt.step())) {
      auto topic_id = TELV_TRY(stmt.column_text(0));
      auto topic_name = TELV_TRY(stmt.column_text(1));
      auto subject_name = TELV_TRY(stmt.column_text(2));
      const bool active = TELV_TRY(stmt.column_int64(3)) != 0;
      if (active) out.active_topics.push_back(ActiveTopic{topic_id, subject_name});
      out.topics_by_id.insert_or_assign(std::move(topic_id), TopicNames{std::move(topic_name), std::move(subject_name)});
    }
  }
  auto stmt = TELV_TRY(conn.prepare_cached(
      "SELECT id, name FROM subjects WHERE exam_id = ?1 AND is_active = 1 ORDER BY display_order, name"));
  stmt.bind(1, exam_id);
  while (TELV_TRY(stmt.step())) {
    auto id = TELV_TRY(stmt.column_text(0));
    auto name = TELV_TRY(stmt.column_text(1));
    out.active_subjects.push_back(ExamSubject{std::move(id), std::move(name)});
  }
  return out;
}

common::Result<std::vector<ScorePoint>, store::StoreError> progress_score_points(store::Connection& conn,
                                                                                 std::string_view exam_id,
                                                                                 std::int64_t since, std::int64_t from) {
  const std::string sql = fmt::format("WITH {} SELECT a.at, a.earned, a.possible FROM a{} "
                                      "WHERE q.is_active = 1 AND a.at >= ?3 ORDER BY a.at",
                                      progress_session_filter_sql(), EXAM_QUESTION_JOIN);
  auto stmt = TELV_TRY(conn.prepare_cached(sql));
  // A synced reset time may sit at the very end of int64.
  stmt.bind(1, exam_id).bind(2, since).bind(3, std::max(common::sat_add(since, 1), from));
  std::vector<ScorePoint> points;
  while (TELV_TRY(stmt.step())) {
    // An answer another device wrote with its time or points as text is left out of the trend.
    auto at = column_number_i64(stmt, 0, "answeredAt");
    auto earned = stmt.column_double(1);
    auto possible = stmt.column_double(2);
    if (!at || !earned || !possible) continue;
    points.push_back(ScorePoint{*at, *earned, *possible});
  }
  return points;
}

common::Result<LedgerDays, store::StoreError> progress_ledger_days(store::Connection& conn, std::int64_t epoch) {
  // total() rather than sum(): a synced count near the end of int64 must saturate, not fail. The
  // documents' members come from ledger_facts (store/schema.cpp), kept as json_extract gives them.
  auto stmt = TELV_TRY(conn.prepare_cached(
      "SELECT day, total(COALESCE(questions, 0)), total(COALESCE(study_ms, 0)) FROM ledger_facts "
      "WHERE day_type = 'text' AND day >= '0000-00-00' AND COALESCE(epoch, 0) >= ?1 GROUP BY day"));
  stmt.bind(1, epoch);
  LedgerDays days;
  while (TELV_TRY(stmt.step())) {
    auto date = TELV_TRY(stmt.column_text(0));
    const double questions = TELV_TRY(stmt.column_double(1));
    const double study_ms = TELV_TRY(stmt.column_double(2));
    if (ledger_day_active(questions, study_ms)) days.active.insert(date);
    days.questions.insert_or_assign(std::move(date), common::f64_to_i64(questions));
  }
  return days;
}

common::Result<std::shared_ptr<const LedgerDays>, store::StoreError> progress_ledger_days_kept(store::Connection& conn,
                                                                                              std::int64_t epoch) {
  return store::versioned_memo<LedgerDays>(conn, fmt::format("ledger days {}", epoch),
                                           store::facts_version(conn, "ledger"),
                                           [&] { return progress_ledger_days(conn, epoch); });
}

DailyTotals LedgerDays::questions_from(std::string_view from_date) const {
  return DailyTotals(questions.lower_bound(std::string(from_date)), questions.end());
}

std::set<std::string> LedgerDays::active_from(std::string_view from_date) const {
  return std::set<std::string>(active.lower_bound(std::string(from_date)), active.end());
}

common::Result<DailyTotals, store::StoreError> progress_daily_totals(store::Connection& conn, std::string_view from_date,
                                                                     std::int64_t epoch) {
  return TELV_TRY(progress_ledger_days(conn, epoch)).questions_from(from_date);
}

common::Result<std::int64_t, store::StoreError> progress_topic_activity(store::Connection& conn,
                                                                        std::string_view exam_id, std::int64_t since) {
  // Session ids and question ids are unique, so each join of the answers to their session and to
  // the exam's active question matches an answer at most once: the count is that of the answers
  // whose session and question are in these two sets. Each set is built once into a lookup table,
  // instead of four index searches per answer. The sessions' and answers' members come from
  // session_facts and answer_facts (store/schema.cpp), kept as json_extract gives them; an answer's
  // session id already carries the text
  // affinity the comparison with the sessions' ids gave it, and the question id is compared
  // through "+", which drops the column's own affinity so that the question ids' text affinity
  // applies to it as it applied to the document's member.
  constexpr std::string_view sql =
      "WITH s AS (SELECT id FROM session_facts WHERE exam_id = ?1 AND COALESCE(started_at, 0) > ?2 AND "
      "COALESCE(mode, '') <> 'guided') SELECT count(*) FROM answer_facts f "
      "WHERE f.session_id IN (SELECT id FROM s) AND f.latest_at > ?2 AND "
      // A question left blank (no pick and no answer time, as a submitted mock leaves its blanks)
      // was not answered: the day's count leaves it out too.
      "COALESCE(f.first_pick, f.answered_at) IS NOT NULL AND "
      "+f.question_id IN "
      "(SELECT q.id FROM questions q LEFT JOIN subtopics qst ON qst.id = q.subtopic_id "
      "JOIN topics t ON t.id = COALESCE(q.topic_id, qst.topic_id) "
      "JOIN subjects sj ON sj.id = t.subject_id AND sj.exam_id = ?1 WHERE q.is_active = 1)";
  // The same count from question_latest (store/schema.cpp), a row per question, where each group's
  // bounds put all its counted answers after the reset or none, looked up in the exam's active
  // questions (kept from one open to the next while the bank stays as it is). Where some group's
  // answers may lie on both sides of the reset, or its question ids may not all be one text, the
  // answers themselves are counted.
  if (const auto kept = TELV_TRY(kept_groups_answered(conn, exam_id, since))) return *kept;
  auto stmt = TELV_TRY(conn.prepare_cached(sql));
  stmt.bind(1, exam_id).bind(2, since);
  if (!TELV_TRY(stmt.step())) return std::int64_t{0};
  return stmt.column_int64(0);
}

common::Result<StreakSummary, store::StoreError> progress_streaks(store::Connection& conn, std::int64_t epoch,
                                                                  std::string_view today, const Json& settings) {
  return progress_streaks_of(TELV_TRY(ledger_totals_by_date(conn, "0000-00-00", epoch)), today, settings);
}

StreakSummary progress_streaks_of(const std::set<std::string>& active, std::string_view today, const Json& settings) {
  StreakSummary out;
  const auto stored = common::json_get_whole_i64(settings, "longestStreak");
  std::int64_t longest = stored && *stored > 0 ? *stored : 0;

  // A date after today (the clock was set back on some device) counts as today.
  // The walks only ask whether a date is active, years of times over: a hash lookup each.
  std::unordered_set<std::string> days;
  days.reserve(active.size());
  for (const auto& d : active) {
    std::string day = d > today ? std::string(today) : d;
    if (!out.last_active_day || day > *out.last_active_day) out.last_active_day = day;
    days.insert(std::move(day));
  }

  // Runs are bounded by the number of days, so a date the day arithmetic cannot move past (the
  // ends of its range) cannot keep a walk going.
  const auto limit = static_cast<std::int64_t>(days.size());
  auto run_from = [&](std::string cursor, std::int64_t step) {
    std::int64_t n = 0;
    while (n < limit && days.contains(cursor)) {
      ++n;
      std::string next = local_date_add_days(cursor, step);
      if (next == cursor) break;
      cursor = std::move(next);
    }
    return n;
  };
  const std::string start = days.contains(std::string(today)) ? std::string(today) : previous_local_date(today);
  out.current = run_from(start, -1);
  for (const auto& d : days) {
    if (days.contains(previous_local_date(d))) continue;
    longest = std::max(longest, run_from(d, 1));
  }
  out.longest = std::max(longest, out.current);
  return out;
}

common::Result<std::optional<ModeTopicWeights>, store::StoreError> progress_rows_next(store::Statement& stmt) {
  // A row that does not read (the mode of sessions another device wrote as a number) is left out.
  while (TELV_TRY(stmt.step())) {
    auto subject = stmt.column_text(0), topic = stmt.column_text(1), mode = stmt.column_text(2);
    auto weight = stmt.column_double(3), possible = stmt.column_double(4), earned = stmt.column_double(5);
    if (!subject || !topic || !mode || !weight || !possible || !earned) continue;
    return std::optional<ModeTopicWeights>(
        ModeTopicWeights{std::move(*subject), std::move(*topic), std::move(*mode), *weight, *possible, *earned});
  }
  return std::optional<ModeTopicWeights>{};
}

}  // namespace telv::study
