#pragma once
// A small installed exam written straight into the content tables, and writers of the synced
// quiz history, for the study tests.
#include "store/rows_put_merged.h"
#include "store/store_functions.h"
#include "study_fixture.h"

#include <fmt/format.h>

namespace telv::study::testing {

// Exam "e1" (code "rn", bundle version 3), subject "s1" with topics "t1" and "t2"; subtopic "st1"
// of "t1" with the handout "h1". Questions q1..q3 in t1 and q4 in t2 (through st1 for q4's
// subtopic), each with the options <q>a (correct), <q>b and <q>c.
inline void install_sample_exam(store::Connection& db) {
  const char* sql = R"sql(
INSERT INTO exams(id, code, name, display_order, is_active) VALUES ('e1', 'rn', 'Registered Nurse', 1, 1);
INSERT INTO bundles_imported(exam_code, version, major, minor) VALUES ('rn', 3, 1, 2);
INSERT INTO subjects(id, exam_id, name, display_order) VALUES ('s1', 'e1', 'Fundamentals', 1);
INSERT INTO topics(id, subject_id, name, display_order) VALUES ('t1', 's1', 'Safety', 1), ('t2', 's1', 'Dosage', 2);
INSERT INTO subtopics(id, topic_id, name) VALUES ('st1', 't2', 'Drips');
INSERT INTO handouts(id, kind, subtopic_id, doc_path, display_order) VALUES ('h2', 'subtopic', 'st1', 'x', 2),
  ('h1', 'subtopic', 'st1', 'x', 1), ('h0', 'subtopic', 'st1', 'x', 0);
UPDATE handouts SET is_active = 0 WHERE id = 'h0';
)sql";
  ASSERT_TRUE(db.exec(sql).has_value());
  for (const char* q : {"q1", "q2", "q3", "q4"}) {
    const std::string topic = std::string(q) == "q4" ? "t2" : "t1";
    const std::string sub = std::string(q) == "q4" ? "'st1'" : "NULL";
    ASSERT_TRUE(db.exec(fmt::format("INSERT INTO questions(id, topic_id, subtopic_id, stem, explanation) VALUES "
                                    "('{0}', '{1}', {2}, 'Stem {0}', 'Why {0}');"
                                    "INSERT INTO question_options(id, question_id, option_text, is_correct, display_order) "
                                    "VALUES ('{0}a', '{0}', 'A', 1, 1), ('{0}b', '{0}', 'B', 0, 2), ('{0}c', '{0}', 'C', 0, 3);",
                                    q, topic, sub))
                    .has_value());
  }
}

// One history document pair: a "sessions" document and its answers, written like the finish does.
struct HistoryAnswer {
  std::string question_id;
  nlohmann::ordered_json is_correct = true;  // true, false or null
  std::int64_t answered_at = 5000;
  nlohmann::ordered_json picks = nullptr;  // "selectedOptionIdsJson" as a JSON value; null leaves it out
  std::string first_pick = "x";
};

inline void write_history(store::Connection& db, const std::string& session_id, nlohmann::ordered_json session,
                          const std::vector<HistoryAnswer>& answers) {
  session["id"] = session_id;
  if (!session.contains("examId")) session["examId"] = "e1";
  if (!session.contains("startedAt")) session["startedAt"] = 2000;
  if (!session.contains("finished")) session["finished"] = true;
  ASSERT_TRUE(store::rows_put(db, "sessions", session_id, session).has_value());
  for (std::size_t i = 0; i < answers.size(); ++i) {
    const auto& a = answers[i];
    nlohmann::ordered_json d = {{"id", fmt::format("{}-{:03}", session_id, i)},
                                {"sessionId", session_id},
                                {"questionId", a.question_id},
                                {"orderIndex", i},
                                {"selectedOptionId", a.first_pick},
                                {"isCorrect", a.is_correct},
                                {"answeredAt", a.answered_at}};
    if (!a.picks.is_null()) d["selectedOptionIdsJson"] = a.picks.dump();
    ASSERT_TRUE(store::rows_put(db, "sessionAnswers", d["id"].get<std::string>(), d).has_value());
  }
}

}  // namespace telv::study::testing
