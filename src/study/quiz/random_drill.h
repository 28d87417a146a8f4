#pragma once
// The random-drill part of the study screen: each subject's progress through its question bank
// (passes over the bank and how far the current one is), the drill answers' rolling accuracy and
// which of the last seven days saw a drill finished. Reads only.
#include "common/result.h"
#include "store/store_error.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace telv::store {
class Connection;
}

namespace telv::study {

using Json = nlohmann::ordered_json;

// The two history statements of the block (?1 exam id, ?2 epoch) and the subject totals (?1 exam
// id). The drill answers after the epoch, newest first.
inline constexpr const char* kRandomAnswersSql =
    "WITH s AS (\n"
    "           SELECT id FROM rows WHERE kind = 'sessions' AND json_extract(data, '$.examId') = ?1\n"
    "              AND json_extract(data, '$.mode') = 'random' AND COALESCE(json_extract(data, '$.startedAt'), 0) > ?2\n"
    "         )\n"
    "         SELECT json_extract(r.data, '$.questionId'), t.subject_id,\n"
    "                COALESCE(json_extract(r.data, '$.pointsEarned'), CASE WHEN json_extract(r.data, '$.isCorrect') = 1 "
    "THEN 1 ELSE 0 END),\n"
    "                COALESCE(json_extract(r.data, '$.pointsPossible'), 1),\n"
    "                COALESCE(json_extract(r.data, '$.answeredAt'), json_extract(r.data, '$.updatedAt'), 0) AS at, "
    "r.id\n"
    "           FROM rows r JOIN s ON s.id = json_extract(r.data, '$.sessionId')\n"
    "           JOIN questions q ON q.id = json_extract(r.data, '$.questionId') AND q.is_active = 1\n"
    "           LEFT JOIN subtopics st ON st.id = q.subtopic_id\n"
    "           JOIN topics t ON t.id = COALESCE(q.topic_id, st.topic_id)\n"
    "           JOIN subjects sj ON sj.id = t.subject_id AND sj.exam_id = ?1\n"
    "          WHERE r.kind = 'sessionAnswers' AND json_type(r.data, '$.selectedOptionId') = 'text'\n"
    "            AND COALESCE(json_extract(r.data, '$.answeredAt'), json_extract(r.data, '$.updatedAt'), 0) > ?2\n"
    "          ORDER BY at DESC, r.id DESC";

inline constexpr const char* kSubjectTotalsSql =
    "SELECT t.subject_id, count(*) FROM questions q\n"
    "           LEFT JOIN subtopics st ON st.id = q.subtopic_id\n"
    "           JOIN topics t ON t.id = COALESCE(q.topic_id, st.topic_id)\n"
    "           JOIN subjects sj ON sj.id = t.subject_id AND sj.exam_id = ?1\n"
    "          WHERE q.is_active = 1 GROUP BY 1 ORDER BY min(sj.display_order), 1";

inline constexpr const char* kFinishedDrillsSql =
    "SELECT json_extract(data, '$.endedAt') FROM rows WHERE kind = 'sessions' AND json_extract(data, '$.examId') = ?1\n"
    "            AND json_extract(data, '$.mode') = 'random' AND json_extract(data, '$.finished') = 1\n"
    "            AND COALESCE(json_extract(data, '$.startedAt'), 0) > ?2 AND json_extract(data, '$.endedAt') IS NOT NULL";

// One answered question of a random drill.
struct RandomAnswerRow {
  std::string question_id;
  std::string subject_id;
  double earned = 0;
  double possible = 0;
};

// What the random block counted of one subject's drill answers.
struct SubjectDrawn {
  std::int64_t drawn = 0;
  double earned = 0;
  double possible = 0;
};

// Per subject: how many questions were answered exactly c times (c → count).
using TimesAnsweredHistograms = std::map<std::string, std::map<std::int64_t, std::int64_t>>;

// One random subject object per (subject id, active question count), in the given order.
Json random_subject_progress(const std::vector<std::pair<std::string, std::int64_t>>& subject_totals,
                             const TimesAnsweredHistograms& histograms,
                             const std::map<std::string, SubjectDrawn>& drawn);

// The local calendar dates of finished drills' "endedAt" values (Unix ms as reals); a value the
// local calendar cannot place adds nothing.
std::set<std::string> collect_session_end_dates(const std::vector<double>& ended_at);

// For each day, whether the set holds it.
std::vector<bool> cadence_flags(const std::vector<std::string>& days, const std::set<std::string>& dates);

// The sum of the objects' "drawn" values that are integers within int64 (saturating); anything
// else counts 0.
std::int64_t sum_drawn(const std::vector<Json>& subjects);

// The random block of the study screen for the exam, counting what came after `epoch`.
common::Result<Json, store::StoreError> random_drill_block(store::Connection& conn, const std::string& exam_id,
                                                           std::int64_t epoch, const std::string& today);

}  // namespace telv::study
