#include "store/schema.h"

#include "store/connection.h"
#include "store/transaction_guard.h"

#include <fmt/format.h>

#include <string>

namespace telv::store {

namespace {

// Content tables, filled by the bundle install; then the synced documents and the sync
// bookkeeping. No foreign keys anywhere: the connection runs without their enforcement.
constexpr std::string_view kStep0 = R"sql(
CREATE TABLE exams (
  id TEXT NOT NULL PRIMARY KEY,
  code TEXT NOT NULL,
  name TEXT NOT NULL,
  description TEXT,
  cover_image_url TEXT,
  display_order INTEGER NOT NULL DEFAULT 0,
  content_version INTEGER NOT NULL DEFAULT 0,
  is_active INTEGER NOT NULL DEFAULT 1,
  label_style TEXT,
  allowed_question_types_json TEXT,
  created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
  updated_at INTEGER NOT NULL DEFAULT (strftime('%s','now'))
);
CREATE UNIQUE INDEX exams_code ON exams(code);
CREATE TABLE subjects (
  id TEXT NOT NULL PRIMARY KEY,
  exam_id TEXT NOT NULL,
  name TEXT NOT NULL,
  llm_context TEXT,
  display_order INTEGER NOT NULL DEFAULT 0,
  is_active INTEGER NOT NULL DEFAULT 1
);
CREATE INDEX subjects_exam ON subjects(exam_id);
CREATE TABLE topics (
  id TEXT NOT NULL PRIMARY KEY,
  subject_id TEXT NOT NULL,
  name TEXT NOT NULL,
  scope TEXT,
  display_order INTEGER NOT NULL DEFAULT 0,
  is_active INTEGER NOT NULL DEFAULT 1
);
CREATE INDEX topics_subject ON topics(subject_id);
CREATE TABLE subtopics (
  id TEXT NOT NULL PRIMARY KEY,
  topic_id TEXT NOT NULL,
  name TEXT NOT NULL,
  description TEXT,
  display_order INTEGER NOT NULL DEFAULT 0,
  is_active INTEGER NOT NULL DEFAULT 1
);
CREATE INDEX subtopics_topic ON subtopics(topic_id);
CREATE TABLE questions (
  id TEXT NOT NULL PRIMARY KEY,
  topic_id TEXT NOT NULL,
  subtopic_id TEXT,
  stem TEXT NOT NULL,
  stem_image_path TEXT,
  stem_image_paths_json TEXT,
  explanation TEXT NOT NULL DEFAULT '',
  explanation_image_path TEXT,
  explanation_image_paths_json TEXT,
  is_active INTEGER NOT NULL DEFAULT 1,
  question_type TEXT NOT NULL DEFAULT 'single',
  select_count INTEGER
);
CREATE INDEX questions_topic ON questions(topic_id);
CREATE INDEX questions_subtopic ON questions(subtopic_id);
CREATE TABLE question_options (
  id TEXT NOT NULL PRIMARY KEY,
  question_id TEXT NOT NULL,
  option_text TEXT NOT NULL,
  image_path TEXT,
  image_paths_json TEXT,
  is_correct INTEGER NOT NULL DEFAULT 0,
  display_order INTEGER NOT NULL DEFAULT 0,
  is_active INTEGER NOT NULL DEFAULT 1
);
CREATE INDEX question_options_question ON question_options(question_id);
CREATE TABLE handouts (
  id TEXT NOT NULL PRIMARY KEY,
  kind TEXT NOT NULL DEFAULT 'subtopic',
  subtopic_id TEXT,
  subject_id TEXT,
  title TEXT NOT NULL DEFAULT '',
  doc_path TEXT NOT NULL,
  display_order INTEGER NOT NULL DEFAULT 0,
  is_active INTEGER NOT NULL DEFAULT 1,
  created_at INTEGER NOT NULL DEFAULT (strftime('%s','now'))
);
CREATE INDEX handouts_subtopic ON handouts(subtopic_id);
CREATE INDEX handouts_subject ON handouts(subject_id);
CREATE TABLE bundles_imported (
  exam_code TEXT NOT NULL PRIMARY KEY,
  version INTEGER NOT NULL,
  major INTEGER NOT NULL DEFAULT 0,
  minor INTEGER NOT NULL DEFAULT 0,
  imported_at INTEGER NOT NULL DEFAULT (strftime('%s','now'))
);
-- One JSON document per (kind, id). deleted_at is computed on read from the document, so a
-- tombstone needs no second write to be found.
CREATE TABLE rows (
  kind TEXT NOT NULL,
  id TEXT NOT NULL,
  data TEXT NOT NULL,
  local_seq INTEGER NOT NULL DEFAULT 0,
  premium_hash TEXT,
  refusal_retry_at INTEGER,
  deleted_at INTEGER GENERATED ALWAYS AS (json_extract(data, '$.deletedAt')) VIRTUAL,
  PRIMARY KEY (kind, id)
) WITHOUT ROWID;
CREATE INDEX rows_local_seq ON rows(local_seq);
CREATE INDEX rows_kind_deleted ON rows(kind, deleted_at);
CREATE TABLE sync_state (
  key TEXT NOT NULL PRIMARY KEY,
  value INTEGER NOT NULL
);
CREATE TABLE premium_file_refs (
  store TEXT NOT NULL,
  path TEXT NOT NULL,
  sha TEXT NOT NULL,
  size INTEGER NOT NULL,
  pending INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (store, path)
);
CREATE TABLE premium_text_blobs (
  sha TEXT NOT NULL PRIMARY KEY,
  body TEXT NOT NULL
);
CREATE TABLE premium_known_blobs (
  sha TEXT NOT NULL PRIMARY KEY
);
CREATE TABLE premium_missing_rows (
  kind TEXT NOT NULL,
  id TEXT NOT NULL,
  attempts INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (kind, id)
);
CREATE TABLE device_settings (
  key TEXT NOT NULL PRIMARY KEY,
  value TEXT NOT NULL
);
)sql";

// Refusals of pushed rows, and a back-off for rows a pull could not deliver yet.
constexpr std::string_view kStep1 = R"sql(
ALTER TABLE rows ADD COLUMN refused_reason TEXT;
ALTER TABLE rows ADD COLUMN attempts INTEGER NOT NULL DEFAULT 0;
ALTER TABLE premium_missing_rows ADD COLUMN retry_at INTEGER NOT NULL DEFAULT 0;
CREATE INDEX premium_missing_rows_retry ON premium_missing_rows(retry_at);
)sql";

constexpr std::string_view kStep2 = R"sql(
ALTER TABLE exams ADD COLUMN short_name TEXT;
)sql";

constexpr std::string_view kStep3 = R"sql(
CREATE TABLE quiz_sessions (
  id TEXT NOT NULL PRIMARY KEY,
  exam_id TEXT NOT NULL,
  mode TEXT NOT NULL,
  scope_id TEXT NOT NULL,
  status TEXT NOT NULL,
  updated_at INTEGER NOT NULL,
  data TEXT NOT NULL
);
CREATE INDEX quiz_sessions_exam ON quiz_sessions(exam_id, status, updated_at);
CREATE INDEX quiz_sessions_scope ON quiz_sessions(mode, scope_id, status);
)sql";

constexpr std::string_view kStep4 = R"sql(
CREATE TABLE report_outbox (
  id TEXT NOT NULL PRIMARY KEY,
  body TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  attempts INTEGER NOT NULL DEFAULT 0
);
)sql";

constexpr std::string_view kStep5 = R"sql(
CREATE TABLE activity_log (
  id TEXT NOT NULL PRIMARY KEY,
  kind TEXT NOT NULL,
  local_date TEXT NOT NULL,
  ledger_epoch INTEGER NOT NULL,
  answered INTEGER NOT NULL,
  correct INTEGER NOT NULL,
  duration_ms INTEGER NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE INDEX activity_log_day ON activity_log(local_date, ledger_epoch);
)sql";

// Picture uploads back off after failures instead of retrying on every pass.
constexpr std::string_view kStep6 = R"sql(
ALTER TABLE premium_file_refs ADD COLUMN tries INTEGER NOT NULL DEFAULT 0;
ALTER TABLE premium_file_refs ADD COLUMN retry_at INTEGER NOT NULL DEFAULT 0;
)sql";

constexpr std::string_view kStep7 = R"sql(
ALTER TABLE handouts ADD COLUMN hash TEXT;
)sql";

// Reports queued before other report kinds existed were all question reports.
constexpr std::string_view kStep8 = R"sql(
ALTER TABLE report_outbox ADD COLUMN route TEXT NOT NULL DEFAULT '/v1/report-question';
)sql";

constexpr std::string_view kStep9 = R"sql(
ALTER TABLE activity_log ADD COLUMN study_ms INTEGER NOT NULL DEFAULT 0;
CREATE TABLE handout_audio_progress (
  handout_id TEXT NOT NULL PRIMARY KEY,
  position_ms INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
)sql";

// The synced documents the screens find by a member: each index covers one kind only (so the
// other kinds' writes never compute it), and its expression is the one the screens' statements
// spell. Answers are not indexed by question: that index, in no order the answers arrive in,
// more than doubled the cost of writing them, for one detail view. CAST(... AS TEXT) gives the expression text affinity, which is what lets SQLite use it
// in a comparison with a text column or a text parameter (a bare json_extract has none). Every
// stored document is JSON that json_extract reads: the deleted_at column already requires it.
constexpr std::string_view kStep10 = R"sql(
CREATE INDEX rows_answers_by_session ON rows(CAST(json_extract(data, '$.sessionId') AS TEXT))
  WHERE kind = 'sessionAnswers';
CREATE INDEX rows_marks_by_handout ON rows(CAST(json_extract(data, '$.handoutId') AS TEXT))
  WHERE kind = 'handoutMarks';
CREATE INDEX rows_ink_by_handout ON rows(CAST(json_extract(data, '$.handoutId') AS TEXT))
  WHERE kind = 'handoutInk';
CREATE INDEX rows_cards_by_deck ON rows(CAST(json_extract(data, '$.deckId') AS TEXT))
  WHERE kind = 'flashcards';
)sql";

// The members of every answer, session and daily ledger document that the screens filter, rank
// and total on, kept in narrow tables beside the documents, so that a read of years of history
// decodes a few small columns instead of parsing every document again for each member. Triggers
// keep them in step with every writer of `rows` (the store functions, the sync's inserts and
// deletes, a REPLACE), inside the writer's own transaction. Each member is stored as json_extract
// or json_type gives it, with no affinity, so that every comparison, ordering and sum over it stays
// what it was over the document; only an answer's session id has text affinity, which is what the
// join with the sessions' text ids applied to it anyway. Built once, in the migration's one
// transaction, for the documents already stored.
constexpr std::string_view kStep11 = R"sql(
CREATE TABLE answer_facts (
  id TEXT NOT NULL PRIMARY KEY,
  session_id TEXT,
  question_id,
  answered_at,
  latest_at,
  pick_type,
  first_pick,
  picks_json,
  correct_type,
  correct,
  points_earned,
  points_possible
) WITHOUT ROWID;
CREATE TRIGGER rows_answer_facts_insert AFTER INSERT ON rows WHEN NEW.kind = 'sessionAnswers' BEGIN
  INSERT OR REPLACE INTO answer_facts VALUES (NEW.id, json_extract(NEW.data, '$.sessionId'),
    json_extract(NEW.data, '$.questionId'), json_extract(NEW.data, '$.answeredAt'),
    COALESCE(json_extract(NEW.data, '$.answeredAt'), json_extract(NEW.data, '$.updatedAt'), 0),
    json_type(NEW.data, '$.selectedOptionId'), json_extract(NEW.data, '$.selectedOptionId'),
    json_extract(NEW.data, '$.selectedOptionIdsJson'), json_type(NEW.data, '$.isCorrect'),
    json_extract(NEW.data, '$.isCorrect'), json_extract(NEW.data, '$.pointsEarned'),
    json_extract(NEW.data, '$.pointsPossible'));
END;
CREATE TRIGGER rows_answer_facts_update AFTER UPDATE OF kind, id, data ON rows
  WHEN OLD.kind = 'sessionAnswers' OR NEW.kind = 'sessionAnswers' BEGIN
  DELETE FROM answer_facts WHERE OLD.kind = 'sessionAnswers' AND id = OLD.id;
  INSERT OR REPLACE INTO answer_facts SELECT NEW.id, json_extract(NEW.data, '$.sessionId'),
    json_extract(NEW.data, '$.questionId'), json_extract(NEW.data, '$.answeredAt'),
    COALESCE(json_extract(NEW.data, '$.answeredAt'), json_extract(NEW.data, '$.updatedAt'), 0),
    json_type(NEW.data, '$.selectedOptionId'), json_extract(NEW.data, '$.selectedOptionId'),
    json_extract(NEW.data, '$.selectedOptionIdsJson'), json_type(NEW.data, '$.isCorrect'),
    json_extract(NEW.data, '$.isCorrect'), json_extract(NEW.data, '$.pointsEarned'),
    json_extract(NEW.data, '$.pointsPossible') WHERE NEW.kind = 'sessionAnswers';
END;
CREATE TRIGGER rows_answer_facts_delete AFTER DELETE ON rows WHEN OLD.kind = 'sessionAnswers' BEGIN
  DELETE FROM answer_facts WHERE id = OLD.id;
END;
CREATE TABLE session_facts (
  id TEXT NOT NULL PRIMARY KEY,
  exam_id,
  mode,
  started_at,
  guided_phase,
  finished
) WITHOUT ROWID;
CREATE TRIGGER rows_session_facts_insert AFTER INSERT ON rows WHEN NEW.kind = 'sessions' BEGIN
  INSERT OR REPLACE INTO session_facts VALUES (NEW.id, json_extract(NEW.data, '$.examId'),
    json_extract(NEW.data, '$.mode'), json_extract(NEW.data, '$.startedAt'), json_extract(NEW.data, '$.guidedPhase'),
    json_extract(NEW.data, '$.finished'));
END;
CREATE TRIGGER rows_session_facts_update AFTER UPDATE OF kind, id, data ON rows
  WHEN OLD.kind = 'sessions' OR NEW.kind = 'sessions' BEGIN
  DELETE FROM session_facts WHERE OLD.kind = 'sessions' AND id = OLD.id;
  INSERT OR REPLACE INTO session_facts SELECT NEW.id, json_extract(NEW.data, '$.examId'),
    json_extract(NEW.data, '$.mode'), json_extract(NEW.data, '$.startedAt'), json_extract(NEW.data, '$.guidedPhase'),
    json_extract(NEW.data, '$.finished') WHERE NEW.kind = 'sessions';
END;
CREATE TRIGGER rows_session_facts_delete AFTER DELETE ON rows WHEN OLD.kind = 'sessions' BEGIN
  DELETE FROM session_facts WHERE id = OLD.id;
END;
CREATE TABLE ledger_facts (
  id TEXT NOT NULL PRIMARY KEY,
  day_type,
  day,
  questions,
  study_ms,
  epoch
) WITHOUT ROWID;
CREATE TRIGGER rows_ledger_facts_insert AFTER INSERT ON rows WHEN NEW.kind = 'dailyActivityLedger' BEGIN
  INSERT OR REPLACE INTO ledger_facts VALUES (NEW.id, json_type(NEW.data, '$.date'), json_extract(NEW.data, '$.date'),
    json_extract(NEW.data, '$.questionCount'), json_extract(NEW.data, '$.studyMs'), json_extract(NEW.data, '$.epoch'));
END;
CREATE TRIGGER rows_ledger_facts_update AFTER UPDATE OF kind, id, data ON rows
  WHEN OLD.kind = 'dailyActivityLedger' OR NEW.kind = 'dailyActivityLedger' BEGIN
  DELETE FROM ledger_facts WHERE OLD.kind = 'dailyActivityLedger' AND id = OLD.id;
  INSERT OR REPLACE INTO ledger_facts SELECT NEW.id, json_type(NEW.data, '$.date'), json_extract(NEW.data, '$.date'),
    json_extract(NEW.data, '$.questionCount'), json_extract(NEW.data, '$.studyMs'), json_extract(NEW.data, '$.epoch')
    WHERE NEW.kind = 'dailyActivityLedger';
END;
CREATE TRIGGER rows_ledger_facts_delete AFTER DELETE ON rows WHEN OLD.kind = 'dailyActivityLedger' BEGIN
  DELETE FROM ledger_facts WHERE id = OLD.id;
END;
INSERT INTO ledger_facts SELECT id, json_type(data, '$.date'), json_extract(data, '$.date'),
  json_extract(data, '$.questionCount'), json_extract(data, '$.studyMs'), json_extract(data, '$.epoch')
  FROM rows WHERE kind = 'dailyActivityLedger';
INSERT INTO session_facts SELECT id, json_extract(data, '$.examId'), json_extract(data, '$.mode'),
  json_extract(data, '$.startedAt'), json_extract(data, '$.guidedPhase'), json_extract(data, '$.finished')
  FROM rows WHERE kind = 'sessions';
INSERT INTO answer_facts SELECT id, json_extract(data, '$.sessionId'), json_extract(data, '$.questionId'),
  json_extract(data, '$.answeredAt'),
  COALESCE(json_extract(data, '$.answeredAt'), json_extract(data, '$.updatedAt'), 0),
  json_type(data, '$.selectedOptionId'), json_extract(data, '$.selectedOptionId'),
  json_extract(data, '$.selectedOptionIdsJson'), json_type(data, '$.isCorrect'), json_extract(data, '$.isCorrect'),
  json_extract(data, '$.pointsEarned'), json_extract(data, '$.pointsPossible')
  FROM rows WHERE kind = 'sessionAnswers';
)sql";

// Refused rows, a handful among many: each sync pass looks for the ones due again and counts them,
// which without this index read every document of the account twice.
constexpr std::string_view kStep12 = R"sql(
CREATE INDEX rows_refused ON rows(refusal_retry_at, refused_reason) WHERE refused_reason IS NOT NULL;
)sql";

// The newest answer of every question and how many answers it has, per exam and per kind of
// session, kept as the answers and sessions are written, so that a screen showing the newest
// answers or the answered count reads one row per question instead of the whole history. A
// session's kind (mode_class) decides what its answers count in: 1 practice, 0 any other quiz but
// a guided one, 2 a guided quiz's post-test; a guided quiz's other phases count in nothing. Each
// answer's time "v" is the earlier, in SQL order, of its session's start (none as 0) and its own
// time: the answer is after a progress reset exactly when v is. Of the answers with a text pick
// (ranked_n of them) a group keeps the newest, by answer time (none the oldest) and then by row id,
// with its v, and a bound no ranked answer's v is above (pass_max); of the answers with a pick or
// an answer time in sessions of kind 0 or 1 (n of them) it keeps bounds below and above their v and
// the text their question id is compared with a question's id as (count_key; `mixed` when they
// may not all be alike). A reader applies any reset to these and sees where it cannot: a group
// whose newest answer is before the reset while its bound is after it, or whose counted answers
// may lie on both sides of it. Members keep the type json_extract gave them, as in answer_facts,
// so every comparison is the one over the documents; the question id keeps SQL's equality (5 and
// 5.0 are one question to the ranking). An answer or session added updates its groups in place. One
// removed (a rewrite removes and adds) only lowers the counts, leaving the bounds wider than they
// need be; when it was the group's newest, the group is `stale` until an answer at least as new
// comes (the same one written again does), and a reader goes to the answers for it; the next open
// of the database counts it again (repair_kept_groups). A group whose answers are all removed goes.
#define TELV_CLASS(s)                                                                                    \
  "(CASE WHEN " s ".mode = 'practice' THEN 1 WHEN COALESCE(" s ".mode, '') <> 'guided' THEN 0 WHEN " s \
  ".guided_phase = 'post' THEN 2 END)"
#define TELV_RANKED(f) "COALESCE(" f ".pick_type = 'text', 0)"
#define TELV_COUNTED(f, cls) "(" cls " IN (0, 1) AND COALESCE(" f ".first_pick, " f ".answered_at) IS NOT NULL)"
// An answer `f` of session `s`, with what its groups keep of it.
#define TELV_MEMBER(f)                                                                                        \
  "SELECT s.exam_id AS exam, " f ".question_id AS qid, " TELV_CLASS("s") " AS cls, " f ".id AS id, " f      \
  ".answered_at AS at, min(COALESCE(s.started_at, 0), " f ".latest_at) AS v, " TELV_RANKED(f) " AS "        \
  "ranked, " TELV_COUNTED(f, TELV_CLASS("s")) " AS counted, CASE WHEN typeof(" f ".question_id) IN "       \
  "('integer', 'real') THEN CAST(" f ".question_id AS TEXT) ELSE " f ".question_id END AS qt, " f            \
  ".latest_at AS own_latest_at, " f ".picks_json AS own_picks, " f ".first_pick AS own_first_pick, " f        \
  ".correct AS own_correct, " f ".points_earned AS own_earned, " f ".points_possible AS own_possible "
#define TELV_MEMBER_OK(f) "s.exam_id IS NOT NULL AND " f ".question_id IS NOT NULL AND " TELV_CLASS("s") " IS NOT NULL"
#define TELV_NEWER                                                                                          \
  "(excluded.newest_id IS NOT NULL AND (ranked_n = 0 OR excluded.newest_at > newest_at OR (newest_at IS "   \
  "NULL AND excluded.newest_at IS NOT NULL) OR (excluded.newest_at IS newest_at AND excluded.newest_id > "  \
  "newest_id)))"
// The wider of a kept bound and the added answer's, or the added one's alone when the group had
// no answer of its sort.
#define TELV_WIDEN(fn, col, none)                                                                         \
  "CASE WHEN excluded." col " IS NULL THEN " col " WHEN " none " THEN excluded." col " ELSE " fn "(" col \
  ", excluded." col ") END"
// Adds the members of the query `m` to their groups.
#define TELV_ADD_MEMBERS(m) TELV_ADD_MEMBERS_KEEPING(m, "", "")
// The same, keeping also the columns `values` (a list after a comma, of the member query's columns)
// and setting them by `sets` when a member joins a group that has them.
#define TELV_ADD_MEMBERS_KEEPING(m, values, sets)                                                             \
  "INSERT INTO question_latest SELECT exam, qid, cls, CASE WHEN ranked THEN id END, CASE WHEN ranked THEN "   \
  "at END, CASE WHEN ranked THEN v END, CASE WHEN ranked THEN v END, ranked, 0, counted, CASE WHEN counted "  \
  "THEN qt END, 0, CASE WHEN counted THEN v END, CASE WHEN counted THEN v END" values " FROM (" m ") WHERE "   \
  "ranked OR counted ON CONFLICT (exam_id, question_id, mode_class) DO UPDATE SET " sets                      \
  "newest_id = CASE WHEN " TELV_NEWER " THEN excluded.newest_id ELSE newest_id END, "                         \
  "newest_at = CASE WHEN " TELV_NEWER " THEN excluded.newest_at ELSE newest_at END, "                         \
  "newest_v = CASE WHEN " TELV_NEWER " OR excluded.newest_id IS newest_id THEN excluded.newest_v ELSE "       \
  "newest_v END, "                                                                                            \
  "stale = CASE WHEN " TELV_NEWER " OR excluded.newest_id IS newest_id THEN 0 ELSE stale END, "               \
  "pass_max = " TELV_WIDEN("max", "pass_max", "ranked_n = 0") ", ranked_n = ranked_n + excluded.ranked_n, "   \
  "count_key = CASE WHEN n = 0 THEN excluded.count_key ELSE COALESCE(count_key, excluded.count_key) END, "    \
  "mixed = CASE WHEN n = 0 THEN 0 ELSE mixed OR (excluded.count_key IS NOT NULL AND count_key IS NOT "        \
  "excluded.count_key) END, "                                                                                 \
  "count_min = " TELV_WIDEN("min", "count_min", "n = 0") ", count_max = " TELV_WIDEN("max", "count_max",      \
                                                                                     "n = 0") ", "             \
  "n = n + excluded.n;"
// The answers `ids` (a query of answer ids) of the session whose facts row is `s` leave their
// groups: the counts go down, a group whose newest answer leaves is stale, and a group left with
// no answer goes.
#define TELV_REMOVE_ANSWERS(s, ids)                                                                           \
  "UPDATE question_latest SET stale = 1 WHERE exam_id = " s ".exam_id AND mode_class = " TELV_CLASS(s)        \
  " AND question_id IN (SELECT question_id FROM answer_facts WHERE id IN " ids ") AND newest_id IN (SELECT "   \
  "id FROM answer_facts WHERE id IN " ids " AND " TELV_RANKED("answer_facts") "); "                          \
  "UPDATE question_latest SET ranked_n = ranked_n - m.ranked, n = n - m.counted FROM (SELECT question_id AS " \
  "qid, sum(" TELV_RANKED("f") ") AS ranked, sum(" TELV_COUNTED("f", TELV_CLASS(s)) ") AS counted FROM "       \
  "answer_facts f WHERE f.id IN " ids " GROUP BY question_id) AS m WHERE exam_id = " s ".exam_id AND "         \
  "mode_class = " TELV_CLASS(s) " AND question_id = m.qid; "                                                  \
  "DELETE FROM question_latest WHERE exam_id = " s ".exam_id AND mode_class = " TELV_CLASS(s) " AND "          \
  "question_id IN (SELECT question_id FROM answer_facts WHERE id IN " ids ") AND ranked_n = 0 AND n = 0;"
// The group of the answer whose facts row is OLD.
#define TELV_GROUP_OF_OLD                                                                                     \
  "exam_id = (SELECT exam_id FROM session_facts WHERE id = OLD.session_id) AND question_id = OLD.question_id " \
  "AND mode_class = (SELECT " TELV_CLASS("s") " FROM session_facts s WHERE s.id = OLD.session_id)"
// The answers of the session whose facts row is `s`, through the documents' index by session.
#define TELV_SESSION_ANSWER_IDS(s)                                                                           \
  "(SELECT f.id FROM answer_facts f WHERE f.id IN (SELECT id FROM rows WHERE kind = 'sessionAnswers' AND "   \
  "CAST(json_extract(data, '$.sessionId') AS TEXT) = " s ".id) AND f.session_id = " s ".id AND "              \
  "f.question_id IS NOT NULL)"
// What answer_facts and session_facts keep of a document `d`, as the step before spells it.
#define TELV_ANSWER_FACTS(d)                                                                                    \
  "json_extract(" d ", '$.sessionId'), json_extract(" d ", '$.questionId'), json_extract(" d ", '$.answeredAt'), " \
  "COALESCE(json_extract(" d ", '$.answeredAt'), json_extract(" d ", '$.updatedAt'), 0), json_type(" d           \
  ", '$.selectedOptionId'), json_extract(" d ", '$.selectedOptionId'), json_extract(" d                          \
  ", '$.selectedOptionIdsJson'), json_type(" d ", '$.isCorrect'), json_extract(" d ", '$.isCorrect'), "         \
  "json_extract(" d ", '$.pointsEarned'), json_extract(" d ", '$.pointsPossible')"
#define TELV_SESSION_FACTS(d)                                                                                  \
  "json_extract(" d ", '$.examId'), json_extract(" d ", '$.mode'), json_extract(" d ", '$.startedAt'), "        \
  "json_extract(" d ", '$.guidedPhase'), json_extract(" d ", '$.finished')"
// The answer document NEW, once its facts are written, added to its groups.
#define TELV_ADD_ANSWER(also, values, sets)                                                                     \
  TELV_ADD_MEMBERS_KEEPING(TELV_MEMBER("f") "FROM answer_facts f JOIN session_facts s ON s.id = f.session_id "  \
                           "WHERE f.id = NEW.id AND " also TELV_MEMBER_OK("f"), values, sets)
// The answers of the session document NEW, once its facts are written, added to their groups.
#define TELV_ADD_SESSION(also, values, sets)                                                                    \
  TELV_ADD_MEMBERS_KEEPING(TELV_MEMBER("f") "FROM answer_facts f JOIN session_facts s ON s.id = NEW.id WHERE "  \
                           "f.id IN " TELV_SESSION_ANSWER_IDS("NEW") " AND " also TELV_MEMBER_OK("f"), values, sets)

// Writes (`verb`: INSERT, or INSERT OR REPLACE) the groups of the answers that meet `where`,
// counted from all of those answers.
#define TELV_BUILD_GROUPS(verb, where) TELV_BUILD_GROUPS_KEEPING(verb, where, "")
#define TELV_BUILD_GROUPS_KEEPING(verb, where, values)                                                          \
  verb " INTO question_latest SELECT exam, qid, cls, CASE WHEN ranked THEN id END, CASE WHEN ranked THEN at "   \
  "END, CASE WHEN ranked THEN v END, pass_max, ranked_n, 0, n, count_key, count_key IS NOT count_key_hi, "      \
  "count_min, count_max" values " FROM (SELECT m.*, row_number() OVER (PARTITION BY exam, cls, qid ORDER BY ranked DESC, " \
  "at DESC, id DESC) AS rk, max(CASE WHEN ranked THEN v END) OVER g AS pass_max, sum(ranked) OVER g AS "       \
  "ranked_n, sum(counted) OVER g AS n, min(CASE WHEN counted THEN qt END) OVER g AS count_key, "                \
  "max(CASE WHEN counted THEN qt END) OVER g AS count_key_hi, min(CASE WHEN counted THEN v END) OVER g AS "    \
  "count_min, max(CASE WHEN counted THEN v END) OVER g AS count_max FROM (" TELV_MEMBER("f")                  \
  "FROM answer_facts f JOIN session_facts s ON s.id = f.session_id WHERE " TELV_MEMBER_OK("f") " AND " where  \
  ") m WINDOW g AS (PARTITION BY exam, cls, qid)) WHERE rk = 1 AND (ranked_n > 0 OR n > 0)"

// The answers' and sessions' documents' triggers, adding each to its groups (TELV_ADD_MEMBERS_KEEPING).
#define TELV_ROW_TRIGGERS(values, sets)                                                                           \
  "CREATE TRIGGER rows_answer_facts_insert AFTER INSERT ON rows WHEN NEW.kind = 'sessionAnswers' BEGIN "          \
  "DELETE FROM answer_facts WHERE id = NEW.id; "                                                                  \
  "INSERT INTO answer_facts VALUES (NEW.id, " TELV_ANSWER_FACTS("NEW.data") "); "                                 \
  TELV_ADD_ANSWER("", values, sets)                                                                               \
  " END;\n"                                                                                                       \
  "CREATE TRIGGER rows_answer_facts_update AFTER UPDATE OF kind, id, data ON rows "                               \
  "WHEN OLD.kind = 'sessionAnswers' OR NEW.kind = 'sessionAnswers' BEGIN "                                        \
  "DELETE FROM answer_facts WHERE OLD.kind = 'sessionAnswers' AND id = OLD.id; "                                  \
  "DELETE FROM answer_facts WHERE NEW.kind = 'sessionAnswers' AND id = NEW.id; "                                  \
  "INSERT INTO answer_facts SELECT NEW.id, " TELV_ANSWER_FACTS("NEW.data") " WHERE NEW.kind = 'sessionAnswers'; " \
  TELV_ADD_ANSWER("NEW.kind = 'sessionAnswers' AND ", values, sets)                                               \
  " END;\n"                                                                                                       \
  "CREATE TRIGGER rows_session_facts_insert AFTER INSERT ON rows WHEN NEW.kind = 'sessions' BEGIN "               \
  "DELETE FROM session_facts WHERE id = NEW.id; "                                                                 \
  "INSERT INTO session_facts VALUES (NEW.id, " TELV_SESSION_FACTS("NEW.data") "); "                               \
  TELV_ADD_SESSION("", values, sets)                                                                              \
  " END;\n"                                                                                                       \
  "CREATE TRIGGER rows_session_facts_update AFTER UPDATE OF kind, id, data ON rows "                              \
  "WHEN OLD.kind = 'sessions' OR NEW.kind = 'sessions' BEGIN "                                                    \
  "DELETE FROM session_facts WHERE OLD.kind = 'sessions' AND id = OLD.id; "                                       \
  "DELETE FROM session_facts WHERE NEW.kind = 'sessions' AND id = NEW.id; "                                       \
  "INSERT INTO session_facts SELECT NEW.id, " TELV_SESSION_FACTS("NEW.data") " WHERE NEW.kind = 'sessions'; "     \
  TELV_ADD_SESSION("NEW.kind = 'sessions' AND ", values, sets)                                                    \
  " END;\n"

// The documents' triggers are written again: a facts row they replace is deleted first (a REPLACE
// of its own would leave without the delete trigger that takes it out of its groups), and the
// document is added to its groups in the same trigger, with no trigger of the facts' own on the
// way of every answer written. The groups are built once, from the facts already there.
constexpr std::string_view kStep13 =
    "CREATE TABLE question_latest (exam_id NOT NULL, question_id NOT NULL, mode_class INTEGER NOT NULL, "
    "newest_id TEXT, newest_at, newest_v, pass_max, ranked_n INTEGER NOT NULL, stale INTEGER NOT NULL, "
    "n INTEGER NOT NULL, count_key, mixed INTEGER NOT NULL, count_min, count_max, "
    "PRIMARY KEY (exam_id, question_id, mode_class)) WITHOUT ROWID;\n"
    "DROP TRIGGER rows_answer_facts_insert;\n"
    "DROP TRIGGER rows_answer_facts_update;\n"
    "DROP TRIGGER rows_session_facts_insert;\n"
    "DROP TRIGGER rows_session_facts_update;\n"
    TELV_ROW_TRIGGERS("", "")
    "CREATE TRIGGER answer_facts_latest_delete AFTER DELETE ON answer_facts WHEN OLD.question_id IS NOT NULL BEGIN "
    "UPDATE question_latest SET stale = CASE WHEN newest_id = OLD.id THEN 1 ELSE stale END, ranked_n = ranked_n - "
    TELV_RANKED("OLD") ", n = n - " TELV_COUNTED("OLD", "mode_class") " WHERE " TELV_GROUP_OF_OLD "; "
    "DELETE FROM question_latest WHERE " TELV_GROUP_OF_OLD " AND ranked_n = 0 AND n = 0; "
    "END;\n"
    "CREATE TRIGGER session_facts_latest_delete AFTER DELETE ON session_facts WHEN OLD.exam_id IS NOT NULL AND "
    TELV_CLASS("OLD") " IS NOT NULL BEGIN "
    TELV_REMOVE_ANSWERS("OLD", TELV_SESSION_ANSWER_IDS("OLD"))
    " END;\n"
    "CREATE INDEX question_latest_stale ON question_latest(stale) WHERE stale = 1;\n"
    TELV_BUILD_GROUPS("INSERT", "1") ";\n";

// Step 16, written beside the groups' other statements: each group keeps its newest answer's own
// members (its question id as written, its time, picks, correctness and points, as answer_facts
// holds them), so that a screen reading the newest answers reads the groups alone instead of
// looking each one up among all the answers, four fifths of that read. They are taken with the
// newest answer wherever a group takes it, and again when that same answer is written again; the
// documents' triggers are written again to keep them, and the groups already kept get them once.
#define TELV_KEEP_VALUES                                                                                   \
  ", CASE WHEN ranked THEN qid END, CASE WHEN ranked THEN own_latest_at END, CASE WHEN ranked THEN "        \
  "own_picks END, CASE WHEN ranked THEN own_first_pick END, CASE WHEN ranked THEN own_correct END, CASE "    \
  "WHEN ranked THEN own_earned END, CASE WHEN ranked THEN own_possible END"
#define TELV_KEEP_SET(col) \
  col " = CASE WHEN " TELV_NEWER " OR excluded.newest_id IS newest_id THEN excluded." col " ELSE " col " END, "
#define TELV_KEEP_SETS                                                                                      \
  TELV_KEEP_SET("newest_qid") TELV_KEEP_SET("newest_latest_at") TELV_KEEP_SET("newest_picks")              \
  TELV_KEEP_SET("newest_first_pick") TELV_KEEP_SET("newest_correct") TELV_KEEP_SET("newest_earned")        \
  TELV_KEEP_SET("newest_possible")

constexpr std::string_view kStep16 =
    "ALTER TABLE question_latest ADD COLUMN newest_qid;\n"
    "ALTER TABLE question_latest ADD COLUMN newest_latest_at;\n"
    "ALTER TABLE question_latest ADD COLUMN newest_picks;\n"
    "ALTER TABLE question_latest ADD COLUMN newest_first_pick;\n"
    "ALTER TABLE question_latest ADD COLUMN newest_correct;\n"
    "ALTER TABLE question_latest ADD COLUMN newest_earned;\n"
    "ALTER TABLE question_latest ADD COLUMN newest_possible;\n"
    "DROP TRIGGER rows_answer_facts_insert;\n"
    "DROP TRIGGER rows_answer_facts_update;\n"
    "DROP TRIGGER rows_session_facts_insert;\n"
    "DROP TRIGGER rows_session_facts_update;\n"
    TELV_ROW_TRIGGERS(TELV_KEEP_VALUES, TELV_KEEP_SETS)
    "UPDATE question_latest SET (newest_qid, newest_latest_at, newest_picks, newest_first_pick, newest_correct, "
    "newest_earned, newest_possible) = (SELECT f.question_id, f.latest_at, f.picks_json, f.first_pick, f.correct, "
    "f.points_earned, f.points_possible FROM answer_facts f WHERE f.id = question_latest.newest_id) "
    "WHERE newest_id IS NOT NULL;\n";

// Counts the stale groups again from their answers.
constexpr std::string_view kRepairStaleGroups =
    TELV_BUILD_GROUPS_KEEPING("INSERT OR REPLACE", "EXISTS (SELECT 1 FROM question_latest g WHERE g.stale = 1 AND "
                      "g.exam_id = s.exam_id AND g.question_id = f.question_id AND g.mode_class = " TELV_CLASS("s") ")",
                              TELV_KEEP_VALUES);

#undef TELV_CLASS
#undef TELV_RANKED
#undef TELV_COUNTED
#undef TELV_MEMBER
#undef TELV_MEMBER_OK
#undef TELV_NEWER
#undef TELV_WIDEN
#undef TELV_ADD_MEMBERS
#undef TELV_REMOVE_ANSWERS
#undef TELV_SESSION_ANSWER_IDS
#undef TELV_ANSWER_FACTS
#undef TELV_SESSION_FACTS
#undef TELV_ADD_ANSWER
#undef TELV_ADD_SESSION
#undef TELV_GROUP_OF_OLD
#undef TELV_BUILD_GROUPS
#undef TELV_BUILD_GROUPS_KEEPING
#undef TELV_ADD_MEMBERS_KEEPING
#undef TELV_ROW_TRIGGERS
#undef TELV_KEEP_VALUES
#undef TELV_KEEP_SET
#undef TELV_KEEP_SETS

// The history's pages walk one exam's sessions from the newest start down: the index holds every
// member the page's filters test, so a page reads as many index entries as it lists (and those its
// filters pass over), never the exam's whole history, and only the listed documents themselves.
// The members of the live cards (no tombstone, a text deck id) that the review queue and the
// library's deck counts rank and count by, kept as the summary reads them from the document (a
// member of another type is null), by triggers in every writer's transaction like the facts
// above; one deck's are one range of their index. Each deck's counts that do not change with the
// clock are kept beside them, so the library counts a deck's due cards over the due ones only.
// The facts are only ever deleted and inserted, never replaced in place: a REPLACE would not run
// the counts' delete trigger. Built once here for the cards already stored.
constexpr std::string_view kStep14 = R"sql(
CREATE INDEX session_facts_by_exam ON session_facts(exam_id, started_at, id, finished, mode, guided_phase);
CREATE TABLE card_facts (
  id TEXT NOT NULL PRIMARY KEY,
  deck_id TEXT NOT NULL,
  sort_order,
  state,
  due,
  first_reviewed_at,
  stability,
  due_limit,  -- which limit a reviewed card is due by: 2 the review cards' (state 2), 1 the learning cards' (1, 3)
  due_at      -- the due time as the queue compares it, truncated toward zero and saturated
) WITHOUT ROWID;
CREATE INDEX card_facts_by_deck ON card_facts(deck_id, id, sort_order, state, due, first_reviewed_at, stability);
CREATE INDEX card_facts_due ON card_facts(deck_id, due_limit, due_at) WHERE due_limit IS NOT NULL;
CREATE TABLE deck_card_counts (
  deck_id TEXT NOT NULL PRIMARY KEY,
  total INTEGER NOT NULL,
  in_review INTEGER NOT NULL,
  mastered INTEGER NOT NULL,
  learning INTEGER NOT NULL,
  unreviewed INTEGER NOT NULL
) WITHOUT ROWID;
-- The reviewed cards of each deck and due limit by the day (of 86,400,000 ms, floored) their due
-- time falls in: a due count adds whole days before the limit's day and counts the cards of that
-- one day alone.
CREATE TABLE deck_due_counts (
  deck_id TEXT NOT NULL,
  due_limit INTEGER NOT NULL,
  day INTEGER NOT NULL,
  n INTEGER NOT NULL,
  PRIMARY KEY (deck_id, due_limit, day)
) WITHOUT ROWID;
CREATE TRIGGER card_facts_count_insert AFTER INSERT ON card_facts BEGIN
  INSERT INTO deck_due_counts SELECT NEW.deck_id, NEW.due_limit,
    CASE WHEN NEW.due_at >= 0 THEN NEW.due_at / 86400000 ELSE (NEW.due_at + 1) / 86400000 - 1 END, 1
    WHERE NEW.due_limit IS NOT NULL AND NEW.due_at IS NOT NULL
    ON CONFLICT(deck_id, due_limit, day) DO UPDATE SET n = n + 1;
  INSERT INTO deck_card_counts VALUES (NEW.deck_id, 1, COALESCE(NEW.state = 2, 0),
    COALESCE(NEW.state = 2 AND NEW.stability >= 21.0, 0),
    COALESCE(NEW.state = 2, 0) = 0 AND NEW.first_reviewed_at IS NOT NULL, NEW.first_reviewed_at IS NULL)
    ON CONFLICT(deck_id) DO UPDATE SET total = total + excluded.total, in_review = in_review + excluded.in_review,
      mastered = mastered + excluded.mastered, learning = learning + excluded.learning,
      unreviewed = unreviewed + excluded.unreviewed;
END;
CREATE TRIGGER card_facts_count_delete AFTER DELETE ON card_facts BEGIN
  UPDATE deck_due_counts SET n = n - 1 WHERE deck_id = OLD.deck_id AND due_limit = OLD.due_limit
    AND day = CASE WHEN OLD.due_at >= 0 THEN OLD.due_at / 86400000 ELSE (OLD.due_at + 1) / 86400000 - 1 END;
  UPDATE deck_card_counts SET total = total - 1, in_review = in_review - COALESCE(OLD.state = 2, 0),
    mastered = mastered - COALESCE(OLD.state = 2 AND OLD.stability >= 21.0, 0),
    learning = learning - (COALESCE(OLD.state = 2, 0) = 0 AND OLD.first_reviewed_at IS NOT NULL),
    unreviewed = unreviewed - (OLD.first_reviewed_at IS NULL)
    WHERE deck_id = OLD.deck_id;
END;
-- What card_facts holds of each live card document, as it stands in rows: the triggers below
-- read a written card back through it, after the write, by its id.
CREATE VIEW card_fact_rows AS SELECT id, deck_id, sort_order, state, due, first_reviewed_at, stability,
    CASE WHEN first_reviewed_at IS NULL THEN NULL WHEN state = 2 THEN 2 WHEN state IN (1, 3) THEN 1 END AS due_limit,
    CAST(due AS INTEGER) AS due_at
  FROM (SELECT id, json_extract(data, '$.deckId') AS deck_id,
      CASE WHEN json_type(data, '$.sortOrder') = 'integer' THEN json_extract(data, '$.sortOrder') END AS sort_order,
      CASE WHEN json_type(data, '$.state') = 'integer' THEN json_extract(data, '$.state') END AS state,
      CASE WHEN json_type(data, '$.due') IN ('integer', 'real') THEN json_extract(data, '$.due') END AS due,
      CASE WHEN json_type(data, '$.firstReviewedAt') IN ('integer', 'real')
        THEN json_extract(data, '$.firstReviewedAt') END AS first_reviewed_at,
      CASE WHEN json_type(data, '$.stability') IN ('integer', 'real') THEN json_extract(data, '$.stability') END
        AS stability
    FROM rows WHERE kind = 'flashcards' AND deleted_at IS NULL AND json_type(data, '$.deckId') = 'text');
CREATE TRIGGER rows_card_facts_insert AFTER INSERT ON rows WHEN NEW.kind = 'flashcards' BEGIN
  DELETE FROM card_facts WHERE id = NEW.id;
  INSERT INTO card_facts SELECT * FROM card_fact_rows WHERE id = NEW.id;
END;
CREATE TRIGGER rows_card_facts_update AFTER UPDATE OF kind, id, data ON rows
  WHEN OLD.kind = 'flashcards' OR NEW.kind = 'flashcards' BEGIN
  DELETE FROM card_facts WHERE OLD.kind = 'flashcards' AND id = OLD.id;
  DELETE FROM card_facts WHERE NEW.kind = 'flashcards' AND id = NEW.id;
  INSERT INTO card_facts SELECT * FROM card_fact_rows WHERE NEW.kind = 'flashcards' AND id = NEW.id;
END;
CREATE TRIGGER rows_card_facts_delete AFTER DELETE ON rows WHEN OLD.kind = 'flashcards' BEGIN
  DELETE FROM card_facts WHERE id = OLD.id;
END;
INSERT INTO card_facts SELECT * FROM card_fact_rows;
)sql";

// A version of the exam tree and question bank (subjects, topics, subtopics, questions, handouts):
// every change to one of those tables gives it a new random value, so that a value derived from
// them can be kept in memory and used again while the version reads the same (store/content_memo.h).
// Random rather than counted: a change rolled back and another one committed could otherwise
// both leave the same number behind. And the few cards the due counts kept per deck cannot give
// as the review queue reads them (a card never reviewed in state 2, a reviewed one with no state or
// no due time), so that a count of every due card reads the kept counts and these alone.
constexpr std::string_view kStep15 =
    "CREATE TABLE content_version (one INTEGER PRIMARY KEY CHECK (one = 1), n INTEGER NOT NULL);\n"
    "INSERT INTO content_version VALUES (1, random());\n"
#define TELV_BUMP(table, op) \
    "CREATE TRIGGER " table "_version_" op " AFTER " op " ON " table \
    " BEGIN UPDATE content_version SET n = random(); END;\n"
#define TELV_BUMP_ALL(table) TELV_BUMP(table, "INSERT") TELV_BUMP(table, "UPDATE") TELV_BUMP(table, "DELETE")
    TELV_BUMP_ALL("subjects") TELV_BUMP_ALL("topics") TELV_BUMP_ALL("subtopics") TELV_BUMP_ALL("questions")
    TELV_BUMP_ALL("handouts")
#undef TELV_BUMP_ALL
#undef TELV_BUMP
    "CREATE INDEX card_facts_odd ON card_facts(deck_id) WHERE (first_reviewed_at IS NULL AND state = 2) OR "
    "(first_reviewed_at IS NOT NULL AND (state IS NULL OR due IS NULL));\n";

// Every change to a kept group, by its exam and question, in the order written: a reader that keeps
// what it showed of the groups reads again only the questions changed since, instead of every
// group of the exam. Triggers on the groups themselves, so that every writer of them (the
// documents' triggers, a rebuild, a repair) is followed. The changes are only ever appended; the
// open of the database leaves the newest alone (repair_kept_groups), so the numbers never go
// back, and a reader that finds the ones after its own gone reads every group again.
constexpr std::string_view kStep17 =
    "CREATE TABLE kept_group_changes (seq INTEGER PRIMARY KEY, exam_id, question_id);\n"
    "CREATE TRIGGER question_latest_changed_insert AFTER INSERT ON question_latest BEGIN "
    "INSERT INTO kept_group_changes(exam_id, question_id) VALUES (NEW.exam_id, NEW.question_id); END;\n"
    "CREATE TRIGGER question_latest_changed_update AFTER UPDATE ON question_latest BEGIN "
    "INSERT INTO kept_group_changes(exam_id, question_id) SELECT OLD.exam_id, OLD.question_id WHERE OLD.exam_id "
    "IS NOT NEW.exam_id OR OLD.question_id IS NOT NEW.question_id; "
    "INSERT INTO kept_group_changes(exam_id, question_id) VALUES (NEW.exam_id, NEW.question_id); END;\n"
    "CREATE TRIGGER question_latest_changed_delete AFTER DELETE ON question_latest BEGIN "
    "INSERT INTO kept_group_changes(exam_id, question_id) VALUES (OLD.exam_id, OLD.question_id); END;\n"
// And a version of the sessions' facts and of the ledger's, given a new random value by every
// change to them (as the content's is), so that a figure read from all of them (the finished
// sessions, the ledger's days) is kept and used again until they change.
    "CREATE TABLE fact_versions (kind TEXT NOT NULL PRIMARY KEY, n INTEGER NOT NULL) WITHOUT ROWID;\n"
    "INSERT INTO fact_versions VALUES ('sessions', random()), ('ledger', random());\n"
#define TELV_BUMP(table, kind, op)                                                                   \
    "CREATE TRIGGER " table "_version_" op " AFTER " op " ON " table                               \
    " BEGIN UPDATE fact_versions SET n = random() WHERE kind = '" kind "'; END;\n"
#define TELV_BUMP_ALL(table, kind) \
    TELV_BUMP(table, kind, "INSERT") TELV_BUMP(table, kind, "UPDATE") TELV_BUMP(table, kind, "DELETE")
    TELV_BUMP_ALL("session_facts", "sessions") TELV_BUMP_ALL("ledger_facts", "ledger");
#undef TELV_BUMP_ALL
#undef TELV_BUMP

constexpr std::array<std::string_view, kSchemaVersion> kSteps{kStep0, kStep1, kStep2, kStep3, kStep4, kStep5,
                                                               kStep6, kStep7, kStep8, kStep9, kStep10, kStep11,
                                                               kStep12, kStep13, kStep14, kStep15, kStep16,
                                                               kStep17};

}  // namespace

const std::array<std::string_view, kSchemaVersion>& schema_steps() { return kSteps; }

common::Result<void, StoreError> migrate_account_db(Connection& conn) {
  auto version = query_int64(conn, "PRAGMA user_version");
  if (!version) return common::fail(std::move(version.error()));
  if (*version >= kSchemaVersion) return {};

  auto guard = TransactionGuard::begin(conn, TransactionGuard::Mode::Deferred);
  if (!guard) return common::fail(std::move(guard.error()));
  for (std::int64_t step = *version < 0 ? 0 : *version; step < kSchemaVersion; ++step) {
    auto r = conn.exec(std::string(kSteps[static_cast<std::size_t>(step)]));
    if (!r) return r;
  }
  auto r = conn.exec(fmt::format("PRAGMA user_version = {};", kSchemaVersion));
  if (!r) return r;
  return guard->commit();
}

common::Result<void, StoreError> repair_kept_groups(Connection& conn) {
  // A newer program's file is used as it is, groups and all.
  auto version = query_int64(conn, "PRAGMA user_version");
  if (!version) return common::fail(std::move(version.error()));
  if (*version != kSchemaVersion) return {};
  auto kept = query_int64(conn, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN "
                                "('question_latest', 'kept_group_changes')");
  if (!kept) return common::fail(std::move(kept.error()));
  if (*kept != 2) return {};
  // No reader of the last run keeps anything: its changes go, all but the newest, whose number the
  // next change goes on from.
  if (auto r = conn.exec("DELETE FROM kept_group_changes WHERE seq < (SELECT max(seq) FROM kept_group_changes)"); !r) {
    return r;
  }
  auto any = query_int64(conn, "SELECT count(*) FROM (SELECT 1 FROM question_latest WHERE stale = 1 LIMIT 1)");
  if (!any) return common::fail(std::move(any.error()));
  if (*any == 0) return {};
  auto guard = TransactionGuard::begin(conn, TransactionGuard::Mode::Immediate);
  if (!guard) return common::fail(std::move(guard.error()));
  if (auto r = conn.exec(std::string(kRepairStaleGroups)); !r) return r;
  return guard->commit();
}

}  // namespace telv::store
