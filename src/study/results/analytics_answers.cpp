#include "study/results/analytics_answers.h"

#include "common/saturating.h"
#include "store/connection.h"
#include "store/content_memo.h"
#include "store/schema.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <unordered_map>

namespace telv::study {
namespace {

// One row per answer of the exam's sessions after the reset (the union of what the weighted view,
// the newest answers and the score points each read), with the text its question is found by among
// the exam's active questions. The sessions' and answers' members come from session_facts and
// answer_facts, where each is kept as json_extract gives it (store/schema.cpp), so every expression
// below compares and orders them as the statements it stands for compare and order the documents'
// members. Every answer comes back, found question or not: the newest answer of a question is
// chosen first, and only then does its own question decide whether it is shown. The answers are
// read in id order (CROSS JOIN keeps them the outer loop), the order the sums were always taken in.
#define TELV_EXAM_SESSIONS \
    "WITH s AS (SELECT id, COALESCE(mode, '') AS mode, mode = 'practice' AS is_pr FROM session_facts WHERE " \
    "exam_id = ?1 AND COALESCE(started_at, 0) > ?2 AND (COALESCE(mode, '') <> 'guided' OR guided_phase = 'post')), "

constexpr std::string_view kAnswerFiguresSql =
    TELV_EXAM_SESSIONS
    "a AS (SELECT s.mode AS mode, s.is_pr AS is_pr, f.question_id AS qid, f.answered_at AS at, f.correct_type IN "
    "('true', 'false') AS scored, COALESCE(f.points_earned, f.correct_type = 'true') AS earned, "
    "COALESCE(f.points_possible, 1) AS possible, f.picks_json AS picks_json, f.first_pick AS first_pick, "
    "COALESCE(f.correct, 0) = 1 AS ok, COALESCE(f.points_earned, CASE WHEN f.correct = 1 THEN 1 ELSE 0 END) AS "
    "latest_earned, f.latest_at AS latest_at, f.id AS rid FROM answer_facts f CROSS JOIN s "
    "ON s.id = f.session_id WHERE f.pick_type = 'text' AND f.latest_at > ?2), "
    "w AS (SELECT a.*, CASE WHEN a.at >= ?3 THEN 1.0 WHEN a.at >= ?4 THEN 0.5 ELSE 0.25 END AS w FROM a) "
    // The question id as the question join compares it with the text column questions.id: a number
    // in its text form (as the column's affinity turns it), text as it is.
    "SELECT a.qid, a.at, a.latest_at, a.rid, a.is_pr = 1, CASE WHEN typeof(a.qid) IN ('integer', 'real') THEN "
    "CAST(a.qid AS TEXT) ELSE a.qid END, a.scored, a.mode, a.w, a.possible * a.w, a.earned * a.w, a.at >= ?5, "
    "a.earned, a.possible, a.picks_json, a.first_pick, a.ok, a.latest_earned FROM w a";

enum Col {
  kQid, kAt, kLatestAt, kRid, kIsPractice, kQuestionKey, kScored, kMode, kWeight, kPossibleW,
  kEarnedW, kRecent, kEarned, kPossible, kPicksJson, kFirstPick, kOk, kLatestEarned
};

// The same rows for the newest answers alone: what ranks an answer, and what finds its question.
// What a newest answer shows is read afterwards for the few that are (kAnswerDetailsSql), not for
// every answer.
constexpr std::string_view kNewestAnswersSql =
    TELV_EXAM_SESSIONS
    "x AS (SELECT f.id AS rid, s.is_pr AS is_pr, f.question_id AS qid, f.answered_at AS at, f.latest_at AS "
    "latest_at FROM answer_facts f CROSS JOIN s ON s.id = f.session_id "
    "WHERE f.pick_type = 'text' AND f.latest_at > ?2) "
    "SELECT x.qid, x.at, x.latest_at, x.rid, x.is_pr = 1, "
    "CASE WHEN typeof(x.qid) IN ('integer', 'real') THEN CAST(x.qid AS TEXT) ELSE x.qid END FROM x";

// What one answer shows as the newest of its question, spelled as in kAnswerFiguresSql.
constexpr std::string_view kAnswerDetailsSql =
    "SELECT picks_json, first_pick, COALESCE(correct, 0) = 1, COALESCE(points_earned, CASE WHEN correct = 1 THEN 1 "
    "ELSE 0 END), COALESCE(points_possible, 1) FROM answer_facts WHERE id = ?1";

#undef TELV_EXAM_SESSIONS

// The active questions of the exam, each with its topic and subject: read once instead of four
// index searches per answer.
constexpr std::string_view kExamQuestionsSql =
    "SELECT q.id, t.id, t.subject_id FROM questions q LEFT JOIN subtopics qst ON qst.id = q.subtopic_id "
    "JOIN topics t ON t.id = COALESCE(q.topic_id, qst.topic_id) JOIN subjects sj ON sj.id = t.subject_id AND "
    "sj.exam_id = ?1 WHERE q.is_active = 1";

// A column value as SQLite holds it, ordered as SQLite orders values: NULL, then numbers (integers
// and reals compared by value), then text by bytes, then blobs.
struct SqlValue {
  int type = SQLITE_NULL;
  std::int64_t i = 0;
  double r = 0;
  std::string t;
};

SqlValue column_value(const store::Statement& s, int col) {
  SqlValue v;
  v.type = s.column_type(col);
  switch (v.type) {
    case SQLITE_INTEGER: v.i = *s.column_int64(col); break;
    case SQLITE_FLOAT: v.r = *s.column_double(col); break;
    case SQLITE_TEXT: v.t = *s.column_text(col); break;
    default: v.type = v.type == SQLITE_NULL ? SQLITE_NULL : SQLITE_BLOB; break;
  }
  return v;
}

int class_rank(int type) {
  switch (type) {
    case SQLITE_NULL: return 0;
    case SQLITE_INTEGER:
    case SQLITE_FLOAT: return 1;
    case SQLITE_TEXT: return 2;
    default: return 3;
  }
}

int sign(auto a, auto b) { return a < b ? -1 : (b < a ? 1 : 0); }

// An integer against a real as SQLite compares them: exactly (long double holds every int64).
int int_real_compare(std::int64_t i, double r) { return sign(static_cast<long double>(i), static_cast<long double>(r)); }

int compare(const SqlValue& a, const SqlValue& b) {
  const int ra = class_rank(a.type), rb = class_rank(b.type);
  if (ra != rb) return sign(ra, rb);
  if (ra == 1) {
    if (a.type == SQLITE_INTEGER && b.type == SQLITE_INTEGER) return sign(a.i, b.i);
    if (a.type == SQLITE_FLOAT && b.type == SQLITE_FLOAT) return sign(a.r, b.r);
    if (a.type == SQLITE_INTEGER) return int_real_compare(a.i, b.r);
    return -int_real_compare(b.i, a.r);
  }
  if (ra == 2 || ra == 3) return sign(a.t.compare(b.t), 0);
  return 0;
}

// The window partition a question id falls in: values SQLite counts equal share one key (an
// integer and the real of the same value alike).
std::string partition_key(const SqlValue& v) {
  switch (v.type) {
    case SQLITE_NULL: return "n";
    case SQLITE_INTEGER: return fmt::format("i{}", v.i);
    case SQLITE_FLOAT: {
      constexpr double kEdge = 9223372036854775808.0;  // 2^63
      if (v.r >= -kEdge && v.r < kEdge && static_cast<double>(static_cast<std::int64_t>(v.r)) == v.r) {
        return fmt::format("i{}", static_cast<std::int64_t>(v.r));
      }
      std::uint64_t bits = 0;
      std::memcpy(&bits, &v.r, sizeof bits);
      return fmt::format("r{}", bits);
    }
    case SQLITE_TEXT: return "t" + v.t;
    default: return "b" + v.t;
  }
}

store::StoreError answers_wrong_type(const char* what) {
  return store::StoreError::described(fmt::format("{} of an unexpected storage type", what));
}

common::Result<std::string, store::StoreError> as_text(const SqlValue& v, const char* what) {
  if (v.type != SQLITE_TEXT) return common::fail(answers_wrong_type(what));
  return v.t;
}

// NULL as 0, a real truncated (saturating); text fails, as for the newest-answer statement's columns.
common::Result<std::int64_t, store::StoreError> as_i64(const SqlValue& v, const char* what) {
  switch (v.type) {
    case SQLITE_NULL: return std::int64_t{0};
    case SQLITE_INTEGER: return v.i;
    case SQLITE_FLOAT: return common::f64_to_i64(v.r);
    default: return common::fail(answers_wrong_type(what));
  }
}

std::optional<std::string> text_or_none(const SqlValue& v) {
  return v.type == SQLITE_TEXT ? std::optional<std::string>(v.t) : std::nullopt;
}

bool is_true(const store::Statement& s, int col) {
  return s.column_type(col) == SQLITE_INTEGER && *s.column_int64(col) != 0;
}

// A question's topic and subject ids point into the ids kept once per exam: a bank has tens of
// thousands of questions over a few hundred topics.
struct ExamQuestion {
  const SqlValue* topic = nullptr;
  const SqlValue* subject = nullptr;
  std::size_t index = 0;  // its place among the exam's questions, for what a pass keeps per question
};

// Looked up by a column's text in place: most rows only find their entry.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <typename T>
using TextMap = std::unordered_map<std::string, T, TextHash, std::equal_to<>>;

template <typename T>
T& entry(TextMap<T>& map, std::string_view key) {
  auto it = map.find(key);
  if (it == map.end()) it = map.emplace(std::string(key), T{}).first;
  return it->second;
}

struct ExamQuestions {
  TextMap<ExamQuestion> by_id;
  std::deque<SqlValue> ids;  // topic and subject ids, each once
  TextMap<const SqlValue*> text_ids;

  // A column's value among the kept ids: texts (all a sound bank holds) are shared, anything else is
  // kept apiece.
  const SqlValue* kept(const store::Statement& s, int col) {
    if (s.column_type(col) == SQLITE_TEXT) {
      const std::string_view text = s.column_text_view(col);
      if (const auto it = text_ids.find(text); it != text_ids.end()) return it->second;
      const SqlValue* v = &ids.emplace_back(column_value(s, col));
      text_ids.emplace(std::string(text), v);
      return v;
    }
    return &ids.emplace_back(column_value(s, col));
  }
  auto find(std::string_view id) const { return by_id.find(id); }
  auto end() const { return by_id.end(); }

  // The ids in byte order (SQL's text order), into by_id's keys, which stay put.
  std::vector<std::pair<std::string_view, const ExamQuestion*>> ordered;

  // A search through ids that mostly come in byte order, as the kept groups' rows do: each goes on
  // from where the last one was found, with steps that double, instead of a hash lookup that
  // waits on memory for every row; an id not above every id before that place starts from the
  // first again.
  struct Walk {
    std::size_t at = 0;
  };
  const ExamQuestion* find_in_order(std::string_view id, Walk& walk) const {
    if (walk.at > 0 && !(ordered[walk.at - 1].first < id)) walk.at = 0;
    std::size_t lo = walk.at, bound = walk.at, step = 1;
    while (bound < ordered.size() && ordered[bound].first < id) {
      lo = bound + 1;
      bound += step;
      step <<= 1;
    }
    const auto first = ordered.begin() + static_cast<std::ptrdiff_t>(lo);
    const auto last = ordered.begin() + static_cast<std::ptrdiff_t>(std::min(bound, ordered.size()));
    const auto it = std::lower_bound(first, last, id, [](const auto& e, std::string_view v) { return e.first < v; });
    walk.at = static_cast<std::size_t>(it - ordered.begin());
    return it != ordered.end() && it->first == id ? it->second : nullptr;
  }
};

common::Result<ExamQuestions, store::StoreError> read_exam_questions(store::Connection& conn, std::string_view exam_id) {
  auto stmt = TELV_TRY(conn.prepare_cached(kExamQuestionsSql));
  stmt.bind(1, exam_id);
  ExamQuestions out;
  while (TELV_TRY(stmt.step())) {
    auto id = TELV_TRY(stmt.column_text(0));
    const SqlValue* topic = out.kept(stmt, 1);
    const SqlValue* subject = out.kept(stmt, 2);
    out.by_id.emplace(std::move(id), ExamQuestion{topic, subject, out.by_id.size()});
  }
  out.ordered.reserve(out.by_id.size());
  for (const auto& [id, question] : out.by_id) out.ordered.emplace_back(id, &question);
  std::sort(out.ordered.begin(), out.ordered.end());
  return out;
}

// The bank changes only with an install: kept until the content does (store/content_memo.h).
common::Result<std::shared_ptr<const ExamQuestions>, store::StoreError> exam_questions(store::Connection& conn,
                                                                                      std::string_view exam_id) {
  return store::content_memo<ExamQuestions>(conn, "questions " + std::string(exam_id),
                                            [&] { return read_exam_questions(conn, exam_id); });
}

// The exam's active question an answer names, if any.
const ExamQuestion* question_of(const store::Statement& s, const ExamQuestions& questions) {
  if (s.column_type(kQuestionKey) != SQLITE_TEXT) return nullptr;
  const auto found = questions.find(s.column_text_view(kQuestionKey));
  return found == questions.end() ? nullptr : &found->second;
}

// An answer that may be the newest of its question: what decides that, and what it shows if so.
struct Candidate {
  SqlValue answered_at;
  std::string rid;
  SqlValue qid, latest_at, picks_json, first_pick, ok, earned, possible;
  const ExamQuestion* question = nullptr;  // the exam's active question it names, if any, in the exam's map
};

// Newer first: by answer time, then by row id.
bool newer(const SqlValue& at, std::string_view rid, const Candidate& than) {
  const int c = compare(at, than.answered_at);
  return c != 0 ? c > 0 : rid > std::string_view(than.rid);
}

// A column into a kept value, reusing the room of the text it held: the pass writes a question's
// newest answer again each time a newer one comes.
void assign_column(SqlValue& v, const store::Statement& s, int col) {
  v.type = s.column_type(col);
  v.i = 0;
  v.r = 0;
  switch (v.type) {
    case SQLITE_INTEGER: v.i = *s.column_int64(col); return;
    case SQLITE_FLOAT: v.r = *s.column_double(col); break;
    case SQLITE_TEXT: v.t.assign(s.column_text_view(col)); return;
    default: v.type = v.type == SQLITE_NULL ? SQLITE_NULL : SQLITE_BLOB; break;
  }
  v.t.clear();
}

void clear_value(SqlValue& v) {
  v.type = SQLITE_NULL;
  v.i = 0;
  v.r = 0;
  v.t.clear();
}

// The pass's current answer as its question's newest, written over what the candidate held.
void fill_candidate(Candidate& c, const store::Statement& s, const SqlValue& at, std::string_view rid,
                    const ExamQuestion* q, bool details) {
  c.answered_at = at;
  c.rid.assign(rid);
  assign_column(c.qid, s, kQid);
  assign_column(c.latest_at, s, kLatestAt);
  c.question = q;
  const bool shows = q != nullptr && details;
  const std::pair<SqlValue*, int> shown[] = {
      {&c.picks_json, kPicksJson}, {&c.first_pick, kFirstPick}, {&c.ok, kOk}, {&c.earned, kLatestEarned},
      {&c.possible, kPossible}};
  for (const auto& [value, col] : shown) {
    if (shows) assign_column(*value, s, col);
    else clear_value(*value);
  }
}

// What a newest answer shows, from five columns on from `first` in kAnswerDetailsSql's order,
// written over what the candidate held. The picks are read only where the reply shows them
// (latest_answer): they are the longest members.
void read_shown(Candidate& c, const store::Statement& s, int first, AnswerPicks picks = AnswerPicks::every) {
  assign_column(c.ok, s, first + 2);
  assign_column(c.earned, s, first + 3);
  assign_column(c.possible, s, first + 4);
  const bool wrong = c.ok.type == SQLITE_INTEGER && c.ok.i == 0;
  if (picks == AnswerPicks::every || (picks == AnswerPicks::wrong && wrong)) {
    assign_column(c.picks_json, s, first);
    assign_column(c.first_pick, s, first + 1);
  } else {
    clear_value(c.picks_json);
    clear_value(c.first_pick);
  }
}

// What a newest answer shows, read by its row id.
common::Result<void, store::StoreError> read_details(store::Connection& conn, Candidate& c) {
  auto stmt = TELV_TRY(conn.prepare_cached(kAnswerDetailsSql));
  stmt.bind(1, std::string_view(c.rid));
  if (!TELV_TRY(stmt.step())) return common::fail(store::StoreError::described("an answer went missing"));
  read_shown(c, stmt, 0);
  return {};
}

struct Newest {
  std::optional<Candidate> any;
  std::optional<Candidate> practice;
};

// Whether a newest answer is shown: not when a member another device wrote is of a type that does
// not read as its figure (a time or points given as text, a number for the question id); that one
// answer is left out of the lists rather than failing every screen that shows them.
bool is_shown(const Candidate& c) {
  const auto number = [](const SqlValue& v) { return v.type != SQLITE_TEXT && v.type != SQLITE_BLOB; };
  return c.question != nullptr && c.qid.type == SQLITE_TEXT && c.ok.type == SQLITE_INTEGER && number(c.earned) &&
         number(c.possible) && number(c.latest_at) && c.question->topic->type == SQLITE_TEXT &&
         c.question->subject->type == SQLITE_TEXT;
}

// What a shown newest answer shows.
std::optional<LatestAnswer> latest_answer(const Candidate& c, AnswerPicks picks) {
  if (!is_shown(c)) return std::nullopt;
  LatestAnswer a;
  a.question_id = c.qid.t;
  a.correct = c.ok.i != 0;
  a.earned = *as_i64(c.earned, "pointsEarned");
  a.possible = *as_i64(c.possible, "pointsPossible");
  a.at = *as_i64(c.latest_at, "answeredAt");
  a.topic_id = c.question->topic->t;
  a.subject_id = c.question->subject->t;
  if (picks == AnswerPicks::every || (picks == AnswerPicks::wrong && !a.correct)) {
    a.picks = latest_answer_picks(text_or_none(c.picks_json), text_or_none(c.first_pick));
  }
  return a;
}

// Newest first (then by question id, descending).
bool newer_first(const Candidate& a, const Candidate& b) {
  const int at = compare(a.latest_at, b.latest_at);
  return at != 0 ? at > 0 : compare(a.qid, b.qid) > 0;
}

void sort_newest_first(std::vector<const Candidate*>& list) {
  std::sort(list.begin(), list.end(), [](const Candidate* a, const Candidate* b) { return newer_first(*a, *b); });
}

// Shown newest answers, newest first; the `limit` newest of them only, spelled out.
std::vector<LatestAnswer> shown_newest(std::vector<const Candidate*> shown, AnswerPicks picks,
                                       std::size_t limit = std::numeric_limits<std::size_t>::max()) {
  if (limit < shown.size()) {
    // Only the first ones are ordered and spelled out, the picks above all: the others would be
    // read and left.
    std::erase_if(shown, [](const Candidate* c) { return !is_shown(*c); });
    if (limit < shown.size()) {
      std::nth_element(shown.begin(), shown.begin() + static_cast<std::ptrdiff_t>(limit), shown.end(),
                       [](const Candidate* a, const Candidate* b) { return newer_first(*a, *b); });
      shown.resize(limit);
    }
  }
  sort_newest_first(shown);
  std::vector<LatestAnswer> out;
  out.reserve(shown.size());
  for (const Candidate* c : shown) {
    if (auto a = latest_answer(*c, picks)) out.push_back(std::move(*a));
  }
  return out;
}

struct WeightSums {
  double weight = 0, possible = 0, earned = 0;
};

struct TimedPoint {
  SqlValue at;
  ScorePoint point;
};

// The one pass; without `figures` only the newest answers are gathered.
common::Result<AnalyticsAnswerFigures, store::StoreError> scan_answers(store::Connection& conn, std::string_view exam_id,
                                                                       std::int64_t since, std::int64_t full_from,
                                                                       std::int64_t half_from, std::int64_t points_from,
                                                                       bool figures, AnswerPicks picks) {
  const auto held = TELV_TRY(exam_questions(conn, exam_id));
  const ExamQuestions& questions = *held;
  auto stmt = TELV_TRY(conn.prepare_cached(figures ? kAnswerFiguresSql : kNewestAnswersSql));
  // A synced reset time may sit at the very end of int64.
  stmt.bind(1, exam_id).bind(2, since);
  if (figures) {
    stmt.bind(3, full_from).bind(4, half_from).bind(5, std::max(common::sat_add(since, 1), points_from));
  }

  std::map<std::tuple<std::string, std::string, std::string>, WeightSums> weights;
  // Each question's sums by session mode, found without building the sums' key on every answer;
  // the sums are still added answer by answer in the order read.
  struct ModeSums {
    std::string mode;
    WeightSums* sums;
  };
  // What the pass keeps of each answered question of the exam, found by the question's place; made
  // as its first answer comes, so that a large bank with few answers costs little room.
  struct QuestionSlot {
    std::vector<ModeSums> modes;
    Newest newest;  // of the answers whose question id is the question's text id
  };
  constexpr std::size_t kNoSlot = std::numeric_limits<std::size_t>::max();
  std::vector<std::size_t> slot_of(questions.by_id.size(), kNoSlot);
  std::deque<QuestionSlot> slots;
  const auto slot_for = [&](const ExamQuestion* q) -> QuestionSlot& {
    std::size_t& at = slot_of[q->index];
    if (at == kNoSlot) {
      at = slots.size();
      slots.emplace_back();
    }
    return slots[at];
  };
  // The newest answers by question id: the exam's text ids in their questions' slots, other text
  // ids in place, other ids by their partition key.
  TextMap<Newest> newest_by_text;
  std::unordered_map<std::string, Newest> newest_other;
  std::vector<TimedPoint> points;
  while (TELV_TRY(stmt.step())) {
    const ExamQuestion* question = question_of(stmt, questions);
    if (figures && question && is_true(stmt, kScored)) {
      // Each group becomes a row whose mode is read as text; a session whose mode another device
      // wrote as something else is left out of the sums, as its row would be.
      if (stmt.column_type(kMode) == SQLITE_TEXT) {
        const std::string_view mode = stmt.column_text_view(kMode);
        auto& modes = slot_for(question).modes;
        auto slot = std::find_if(modes.begin(), modes.end(), [&](const ModeSums& m) { return m.mode == mode; });
        if (slot == modes.end()) {
          auto topic = TELV_TRY(as_text(*question->topic, "topic"));
          auto subject = TELV_TRY(as_text(*question->subject, "subject"));
          WeightSums& sums = weights[{std::move(subject), std::move(topic), std::string(mode)}];
          slot = modes.insert(modes.end(), ModeSums{std::string(mode), &sums});
        }
        WeightSums& w = *slot->sums;
        w.weight += TELV_TRY(stmt.column_double(kWeight));
        w.possible += TELV_TRY(stmt.column_double(kPossibleW));
        w.earned += TELV_TRY(stmt.column_double(kEarnedW));
      }
      // A point whose time or points are not numbers is left out of the trend.
      if (is_true(stmt, kRecent) && class_rank(stmt.column_type(kAt)) == 1 &&
          class_rank(stmt.column_type(kEarned)) == 1 && class_rank(stmt.column_type(kPossible)) == 1) {
        TimedPoint p;
        p.at = column_value(stmt, kAt);
        p.point.at = p.at.type == SQLITE_INTEGER ? p.at.i : common::f64_to_i64(p.at.r);
        p.point.earned = *stmt.column_double(kEarned);
        p.point.possible = *stmt.column_double(kPossible);
        points.push_back(std::move(p));
      }
    }

    if (stmt.column_type(kRid) != SQLITE_TEXT) return common::fail(answers_wrong_type("id"));
    const std::string_view rid = stmt.column_text_view(kRid);
    SqlValue at = column_value(stmt, kAt);
    // A text question id is its own question key: an exam's question found by it is the id's partition.
    Newest& n = stmt.column_type(kQid) != SQLITE_TEXT ? newest_other[partition_key(column_value(stmt, kQid))]
                : question != nullptr                ? slot_for(question).newest
                                                     : entry(newest_by_text, stmt.column_text_view(kQid));
    const bool practice = is_true(stmt, kIsPractice);
    const bool beats_any = !n.any || newer(at, rid, *n.any);
    const bool beats_practice = practice && (!n.practice || newer(at, rid, *n.practice));
    if (!beats_any && !beats_practice) continue;
    std::optional<Candidate>& slot = beats_any ? n.any : n.practice;
    if (!slot) slot.emplace();
    fill_candidate(*slot, stmt, at, rid, question, figures);
    if (beats_any && beats_practice) n.practice = *n.any;
  }

  AnalyticsAnswerFigures out;
  out.weighted_rows.reserve(weights.size());
  for (auto& [key, sums] : weights) {
    ModeTopicWeights row;
    row.subject_id = std::get<0>(key);
    row.topic_id = std::get<1>(key);
    row.mode = std::get<2>(key);
    row.weight_sum = sums.weight;
    row.weighted_possible = sums.possible;
    row.weighted_earned = sums.earned;
    out.weighted_rows.push_back(std::move(row));
  }

  std::vector<Candidate*> shown_any, shown_practice;
  const auto shown = [&](Newest& n) {
    if (n.any && n.any->question != nullptr) shown_any.push_back(&*n.any);
    if (n.practice && n.practice->question != nullptr) shown_practice.push_back(&*n.practice);
  };
  for (auto& slot : slots) shown(slot.newest);
  for (auto& [key, n] : newest_by_text) shown(n);
  for (auto& [key, n] : newest_other) shown(n);
  if (!figures) {
    for (auto* list : {&shown_any, &shown_practice}) {
      for (Candidate* c : *list) {
        if (auto r = read_details(conn, *c); !r) return common::fail(std::move(r.error()));
      }
    }
  }
  std::vector<const Candidate*> any(shown_any.begin(), shown_any.end());
  std::vector<const Candidate*> practice(shown_practice.begin(), shown_practice.end());
  out.latest.any_latest = shown_newest(std::move(any), picks);
  out.latest.practice_latest = shown_newest(std::move(practice), picks);

  std::stable_sort(points.begin(), points.end(),
                   [](const TimedPoint& a, const TimedPoint& b) { return compare(a.at, b.at) < 0; });
  out.score_points.reserve(points.size());
  for (const auto& p : points) out.score_points.push_back(p.point);
  return out;
}


// The groups of question_latest (store/schema.cpp) of the exam that hold a ranked answer, in the
// order of their key, so that the groups of one question (one per kind of session) come together:
// the question id as the group keeps it, whether the group is of practice sessions, the newest
// answer's time and row id, whether it is known and counts after the reset and whether any answer
// of the group may; then what that answer shows, spelled as in kNewestAnswersSql and
// kAnswerDetailsSql, from the answer's members the group keeps beside it (the same as its facts
// row wherever the group knows its newest answer, which is the only place they are read).
#define TELV_NEWEST_OF_GROUP                                                                                   \
  "SELECT g.question_id, g.mode_class = 1, g.newest_at, g.newest_id, g.stale = 0 AND g.newest_v > ?2, "        \
  "g.pass_max > ?2, "                                                                                          \
  "g.newest_qid, CASE WHEN typeof(g.newest_qid) IN ('integer', 'real') THEN CAST(g.newest_qid AS TEXT) "       \
  "ELSE g.newest_qid END, g.newest_latest_at, g.newest_picks, g.newest_first_pick, COALESCE(g.newest_correct, " \
  "0) = 1, COALESCE(g.newest_earned, CASE WHEN g.newest_correct = 1 THEN 1 ELSE 0 END), "                      \
  "COALESCE(g.newest_possible, 1)"
constexpr std::string_view kNewestOfGroupsSql =
    TELV_NEWEST_OF_GROUP " FROM question_latest g WHERE g.exam_id = ?1 AND g.ranked_n > 0 "
    "ORDER BY g.exam_id, g.question_id, g.mode_class";

enum GroupCol {
  kGroupQid, kGroupPractice, kGroupAt, kGroupRid, kGroupCounts, kGroupAnyCounts, kOwnQid, kOwnKey, kOwnLatestAt,
  kOwnPicksJson,  // and the four after it, in kAnswerDetailsSql's order
  // What the kept walk reads besides (kKeptGroupsSql): whether the walk above reads the group; then
  // kGroupsSql's columns of kept_groups_answered, with whether that one reads the group.
  kKeptRanked = kOwnPicksJson + 5, kKeptCounted, kKeptStraddles, kKeptAfter, kKeptCountKey, kKeptN
};

// Every group of the exam, or of one question (?3), with what both walks read of it.
#define TELV_KEPT_GROUPS                                                                                   \
  TELV_NEWEST_OF_GROUP ", g.ranked_n > 0, g.mode_class IN (0, 1) AND g.n > 0, g.mixed OR (g.count_min <= " \
  "?2 AND g.count_max > ?2), g.count_min > ?2, g.count_key, g.n FROM question_latest g WHERE g.exam_id = ?1 "
constexpr std::string_view kKeptGroupsSql = TELV_KEPT_GROUPS "ORDER BY g.exam_id, g.question_id, g.mode_class";
// The same after one question (?3): where a walk that stopped between two questions goes on.
constexpr std::string_view kKeptGroupsAfterSql =
    TELV_KEPT_GROUPS "AND g.question_id > ?3 ORDER BY g.exam_id, g.question_id, g.mode_class";
constexpr std::string_view kKeptGroupsOfQuestionSql = TELV_KEPT_GROUPS "AND g.question_id = ?3 ORDER BY g.mode_class";
#undef TELV_KEPT_GROUPS
#undef TELV_NEWEST_OF_GROUP

// A group's newest answer into `c`, written over what it held (its room is reused from row to row),
// with what it shows when its own question id names an active question of the exam.
void fill_group_candidate(Candidate& c, const store::Statement& s, const ExamQuestions& questions,
                          ExamQuestions::Walk& walk, AnswerPicks picks) {
  assign_column(c.answered_at, s, kGroupAt);
  c.rid.assign(s.column_text_view(kGroupRid));
  assign_column(c.qid, s, kOwnQid);
  assign_column(c.latest_at, s, kOwnLatestAt);
  c.question = nullptr;
  if (s.column_type(kOwnKey) == SQLITE_TEXT) c.question = questions.find_in_order(s.column_text_view(kOwnKey), walk);
  if (c.question == nullptr) {
    for (SqlValue* v : {&c.picks_json, &c.first_pick, &c.ok, &c.earned, &c.possible}) clear_value(*v);
    return;
  }
  read_shown(c, s, kOwnPicksJson, picks);
}

// One walk over the exam's groups that hold a ranked answer, as the one pass would rank their
// answers: `practice` sees each practice group's newest answer and `newest` each question's newest
// answer over its groups, both before they are ordered and whether or not their question is an
// active one. Each is lent for the call only: the walk builds them in room it reuses, so that the
// callers copy only what they keep (a long history's newest answers are mostly right, and most of
// what Study reads it only counts). False when some group's newest answer is unknown or before the
// reset while another of its answers may be after it (the pass must then find that one).
template <typename Practice, typename Newest>
common::Result<bool, store::StoreError> walk_groups(store::Connection& conn, const ExamQuestions& questions,
                                                    std::string_view exam_id, std::int64_t since, AnswerPicks picks,
                                                    Practice&& practice, Newest&& newest) {
  auto stmt = TELV_TRY(conn.prepare_cached(kNewestOfGroupsSql));
  stmt.bind(1, exam_id).bind(2, since);
  Candidate row, best;
  SqlValue question, qid;
  bool started = false;
  ExamQuestions::Walk walk;
  while (TELV_TRY(stmt.step())) {
    if (!is_true(stmt, kGroupCounts)) {
      if (is_true(stmt, kGroupAnyCounts)) return false;
      continue;
    }
    // The groups of one question sit together; SQL's equality (5 and 5.0 alike) decides which.
    assign_column(qid, stmt, kGroupQid);
    const bool same = started && compare(qid, question) == 0;
    if (started && !same) newest(static_cast<const Candidate&>(best));
    std::swap(question, qid);
    fill_group_candidate(row, stmt, questions, walk, picks);
    if (is_true(stmt, kGroupPractice)) practice(static_cast<const Candidate&>(row));
    if (!started || !same || newer(row.answered_at, row.rid, best)) std::swap(row, best);
    started = true;
  }
  if (started) newest(static_cast<const Candidate&>(best));
  return true;
}

// The kept groups' newest answers, as the one pass would rank them, before they are ordered: each
// list holds the newest answers whose question is an active one of the exam. The candidates point
// into `questions` and sit in `pool`; both keep their places when the whole is moved.
struct KeptNewest {
  std::shared_ptr<const ExamQuestions> questions;
  std::deque<Candidate> pool;
  std::vector<const Candidate*> any, practice;
};

// Nothing where walk_groups cannot tell.
common::Result<std::optional<KeptNewest>, store::StoreError> newest_of_groups(store::Connection& conn,
                                                                             std::string_view exam_id,
                                                                             std::int64_t since, AnswerPicks picks) {
  using Out = std::optional<KeptNewest>;
  Out out{std::in_place};
  KeptNewest& kept = *out;
  kept.questions = TELV_TRY(exam_questions(conn, exam_id));
  const auto walked = TELV_TRY(walk_groups(
      conn, *kept.questions, exam_id, since, picks,
      [&](const Candidate& c) {
        if (c.question != nullptr) kept.practice.push_back(&kept.pool.emplace_back(c));
      },
      [&](const Candidate& c) {
        if (c.question != nullptr) kept.any.push_back(&kept.pool.emplace_back(c));
      }));
  if (!walked) return Out{};
  return out;
}

// A double sum of whole numbers is exact, and so the same in any order, while every partial sum
// stays within 2^53: below these bounds on the terms and their number it does.
constexpr std::int64_t kExactTerm = std::int64_t{1} << 31;
constexpr std::size_t kExactTerms = std::size_t{1} << 21;

bool exact_term(std::int64_t v) { return v <= kExactTerm && v >= -kExactTerm; }

// The per-topic tallies of the newest practice answers, and the newest answers that are wrong.
// The sums of points are taken newest answer first, as over the ordered list, unless every term
// keeps them exact in any order (all a sound history holds).
LatestTallies tallies_of(const std::vector<const Candidate*>& any, std::vector<const Candidate*> practice) {
  LatestTallies out;
  for (const Candidate* c : any) {
    if (is_shown(*c) && c->ok.i == 0) ++out.wrong;
  }
  bool exact = practice.size() <= kExactTerms;
  for (const Candidate* c : practice) {
    if (!exact) break;
    if (is_shown(*c)) exact = exact_term(*as_i64(c->earned, "")) && exact_term(*as_i64(c->possible, ""));
  }
  if (!exact) sort_newest_first(practice);
  // Topics are kept once per exam: tallied by their kept id, then named.
  std::unordered_map<const SqlValue*, TopicTally> by_topic;
  for (const Candidate* c : practice) {
    if (!is_shown(*c)) continue;
    TopicTally& t = by_topic[c->question->topic];
    ++t.answered;
    t.earned += static_cast<double>(*as_i64(c->earned, ""));
    t.possible += static_cast<double>(*as_i64(c->possible, ""));
    if (c->ok.i == 0) ++t.wrong;
  }
  for (const auto& [topic, tally] : by_topic) out.practice_by_topic.emplace(topic->t, tally);
  return out;
}

LatestTallies tallies_of(const LatestAnswers& latest) {
  LatestTallies out;
  for (const auto& a : latest.any_latest) {
    if (!a.correct) ++out.wrong;
  }
  for (const auto& a : latest.practice_latest) {
    auto& t = out.practice_by_topic[a.topic_id];
    ++t.answered;
    t.earned += static_cast<double>(a.earned);
    t.possible += static_cast<double>(a.possible);
    if (!a.correct) ++t.wrong;
  }
  return out;
}

// What the walks of the kept groups give (walk_groups for Study and the mistakes review, and
// kept_groups_answered's count), kept with a connection for one exam and reset, and brought up to
// date from the groups' changes since (kept_group_changes, store/schema.cpp): a screen reads again
// the questions changed since it last looked, not every group of the exam.
struct KeptQuestion {
  bool blocks = false;       // some group of it cannot tell its newest answer without the answers
  bool home_blocks = false;  // some group of it cannot tell its count without them
  std::int64_t answered = 0;
  bool practice = false;  // its practice group's newest answer names an active question
  bool practice_shown = false;
  bool practice_exact = true;
  bool practice_wrong = false;
  const SqlValue* topic = nullptr;
  std::int64_t earned = 0, possible = 0;
  std::unique_ptr<Candidate> wrong;  // its newest answer, where that is shown and wrong
};

struct SqlLess {
  bool operator()(const SqlValue& a, const SqlValue& b) const { return compare(a, b) < 0; }
};
struct NewerFirst {
  bool operator()(const Candidate* a, const Candidate* b) const { return newer_first(*a, *b); }
};

struct KeptWalk {
  std::int64_t content = 0;  // the content version the questions are of
  std::int64_t seen = 0;     // the last change of the groups read
  // Whether every group has been read; a walk built in the background stops between questions,
  // each question read up to `by_question`'s last key, and goes on after it. Each part may read
  // the groups as a later state of the file holds them than `seen`: every question changed
  // after `seen` is read again when the walk is brought up to date, as after any read.
  bool complete = false;
  std::shared_ptr<const ExamQuestions> questions;
  std::map<SqlValue, KeptQuestion, SqlLess> by_question;
  std::int64_t blocks = 0, home_blocks = 0, practice = 0, inexact = 0;
  __int128 answered = 0;
  struct Sums {
    std::int64_t answered = 0, earned = 0, possible = 0, wrong = 0;
  };
  std::unordered_map<const SqlValue*, Sums> by_topic;
  std::multiset<const Candidate*, NewerFirst> wrong;

  // Adds (sign 1) or takes away (-1) what one question gives.
  void count(const KeptQuestion& q, int sign) {
    blocks += sign * q.blocks;
    home_blocks += sign * q.home_blocks;
    answered += sign * static_cast<__int128>(q.answered);
    if (q.practice) {
      practice += sign;
      if (!q.practice_exact) {
        inexact += sign;
      } else if (q.practice_shown) {
        Sums& t = by_topic[q.topic];
        t.answered += sign;
        t.earned += sign * q.earned;
        t.possible += sign * q.possible;
        t.wrong += sign * q.practice_wrong;
        if (t.answered == 0) by_topic.erase(q.topic);
      }
    }
    if (!q.wrong) return;
    if (sign > 0) {
      wrong.insert(q.wrong.get());
      return;
    }
    auto [from, to] = wrong.equal_range(q.wrong.get());
    for (; from != to; ++from) {
      if (*from == q.wrong.get()) {
        wrong.erase(from);
        return;
      }
    }
  }
};

// One question's groups, as both walks read them, gathered row by row in kKeptGroupsSql's order.
struct KeptRun {
  KeptQuestion q;
  Candidate row, best;
  bool has_best = false;
  ExamQuestions::Walk own_walk, count_walk;

  void add_group(const store::Statement& s, const ExamQuestions& questions) {
    if (is_true(s, kKeptRanked)) {
      if (!is_true(s, kGroupCounts)) {
        if (is_true(s, kGroupAnyCounts)) q.blocks = true;
      } else {
        fill_group_candidate(row, s, questions, own_walk, AnswerPicks::wrong);
        if (is_true(s, kGroupPractice) && row.question != nullptr) take_practice(row);
        if (!has_best || newer(row.answered_at, row.rid, best)) std::swap(row, best);
        has_best = true;
      }
    }
    if (!is_true(s, kKeptCounted)) return;
    if (s.column_type(kKeptStraddles) != SQLITE_NULL && *s.column_int64(kKeptStraddles) != 0) {
      q.home_blocks = true;
      return;
    }
    if (!is_true(s, kKeptAfter) || s.column_type(kKeptCountKey) == SQLITE_NULL) return;
    if (s.column_type(kKeptCountKey) != SQLITE_TEXT) {
      q.home_blocks = true;
      return;
    }
    if (questions.find_in_order(s.column_text_view(kKeptCountKey), count_walk) == nullptr) return;
    q.answered = common::sat_add(q.answered, *s.column_int64(kKeptN));
  }

  void take_practice(const Candidate& c) {
    q.practice = true;
    if (!is_shown(c)) return;
    const std::int64_t earned = *as_i64(c.earned, ""), possible = *as_i64(c.possible, "");
    if (!exact_term(earned) || !exact_term(possible)) {
      q.practice_exact = false;
      return;
    }
    q.practice_shown = true;
    q.topic = c.question->topic;
    q.earned = earned;
    q.possible = possible;
    q.practice_wrong = c.ok.i == 0;
  }

  // What the question gives, and the run made ready for the next one.
  KeptQuestion finish() {
    if (has_best && is_shown(best) && best.ok.i == 0) q.wrong = std::make_unique<Candidate>(best);
    has_best = false;
    return std::exchange(q, KeptQuestion{});
  }
};

// A question id as a statement's parameter; false for a kind no statement can name.
bool bind_value(store::Statement& stmt, int index, const SqlValue& v) {
  if (v.type == SQLITE_TEXT) stmt.bind(index, std::string_view(v.t));
  else if (v.type == SQLITE_INTEGER) stmt.bind(index, v.i);
  else if (v.type == SQLITE_FLOAT) stmt.bind(index, v.r);
  else return false;
  return true;
}

// Reads the groups of the questions the walk has not read yet, in order. With `interrupted`, stops
// between two questions once it answers true; true when every group has been read.
common::Result<bool, store::StoreError> walk_every_kept_group(store::Connection& conn, KeptWalk& kept,
                                                              std::string_view exam_id, std::int64_t since,
                                                              const std::function<bool()>* interrupted = nullptr) {
  const bool resumed = !kept.by_question.empty();
  auto stmt = TELV_TRY(conn.prepare_cached(resumed ? kKeptGroupsAfterSql : kKeptGroupsSql));
  stmt.bind(1, exam_id).bind(2, since);
  if (resumed && !bind_value(stmt, 3, kept.by_question.rbegin()->first)) {
    // Read up to a question that no statement can name: read every group again.
    kept = KeptWalk{kept.content, kept.seen, false, std::move(kept.questions)};
    return walk_every_kept_group(conn, kept, exam_id, since, interrupted);
  }
  KeptRun run;
  SqlValue question, qid;
  bool started = false;
  const auto close = [&] {
    // The questions come in order: each goes at the end.
    const auto at = kept.by_question.emplace_hint(kept.by_question.end(), std::move(question), run.finish());
    kept.count(at->second, 1);
  };
  while (TELV_TRY(stmt.step())) {
    // The groups of one question sit together; SQL's equality (5 and 5.0 alike) decides which.
    assign_column(qid, stmt, kGroupQid);
    const bool next = !started || compare(qid, question) != 0;
    if (started && next) {
      close();
      // Stopped where the next part can go on: after a question a statement can name.
      const int type = kept.by_question.rbegin()->first.type;
      const bool nameable = type == SQLITE_TEXT || type == SQLITE_INTEGER || type == SQLITE_FLOAT;
      if (interrupted != nullptr && nameable && (*interrupted)()) return false;
    }
    if (next) question = qid;
    started = true;
    run.add_group(stmt, *kept.questions);
  }
  if (started) close();
  kept.complete = true;
  return true;
}

// The questions whose groups changed after `kept.seen`, read again; false where they are too many
// (or of a kind no statement can name), when every group is read again instead.
common::Result<bool, store::StoreError> walk_changed_groups(store::Connection& conn, KeptWalk& kept,
                                                            std::string_view exam_id, std::int64_t since) {
  const auto most = static_cast<std::int64_t>(kept.by_question.size() / 4 + 64);
  std::vector<SqlValue> changed;
  {
    auto stmt = TELV_TRY(conn.prepare_cached(
        "SELECT DISTINCT question_id FROM kept_group_changes WHERE seq > ?1 AND exam_id = ?2 LIMIT ?3"));
    stmt.bind(1, kept.seen).bind(2, exam_id).bind(3, most + 1);
    while (TELV_TRY(stmt.step())) {
      changed.push_back(column_value(stmt, 0));
      const int type = changed.back().type;
      if (type != SQLITE_TEXT && type != SQLITE_INTEGER && type != SQLITE_FLOAT) return false;
    }
  }
  if (static_cast<std::int64_t>(changed.size()) > most) return false;
  for (SqlValue& question : changed) {
    if (const auto it = kept.by_question.find(question); it != kept.by_question.end()) {
      kept.count(it->second, -1);
      kept.by_question.erase(it);
    }
    auto stmt = TELV_TRY(conn.prepare_cached(kKeptGroupsOfQuestionSql));
    stmt.bind(1, exam_id).bind(2, since);
    bind_value(stmt, 3, question);
    KeptRun run;
    bool any = false;
    while (TELV_TRY(stmt.step())) {
      run.add_group(stmt, *kept.questions);
      any = true;
    }
    if (!any) continue;
    auto [at, added] = kept.by_question.emplace(std::move(question), run.finish());
    kept.count(at->second, 1);
  }
  return true;
}

constexpr std::size_t kKeptWalks = 4;

// A walk with nothing read yet, of the questions as the content holds them, seen up to `seen`.
common::Result<std::shared_ptr<KeptWalk>, store::StoreError> new_kept_walk(store::Connection& conn,
                                                                          std::string_view exam_id,
                                                                          std::int64_t content, std::int64_t seen) {
  auto walk = std::make_shared<KeptWalk>();
  walk->content = content;
  walk->seen = seen;
  walk->questions = TELV_TRY(exam_questions(conn, exam_id));
  return walk;
}

// The walks' figures for the exam and reset as the connection's snapshot holds them, kept with the
// connection and brought up to date where they can be; read afresh and left where they cannot:
// inside a write transaction (what it wrote may yet be rolled back, and the changes' numbers with
// it), or in a file of another version or without the content's version. With `interrupted` (the
// reader's idle work), the walk stops between two questions once it answers true and is kept as it
// stands, to go on from there: none is given then.
// The content's version where a walk can be kept with the connection now; none where it cannot.
common::Result<std::optional<std::int64_t>, store::StoreError> keeping_content(store::Connection& conn) {
  const std::optional<std::int64_t> content = store::content_version(conn);
  if (!content || sqlite3_txn_state(conn.raw(), "main") == SQLITE_TXN_WRITE ||
      TELV_TRY(store::query_int64(conn, "PRAGMA user_version")) != store::kSchemaVersion) {
    return std::optional<std::int64_t>{};
  }
  return content;
}

common::Result<std::shared_ptr<const KeptWalk>, store::StoreError> kept_walk(
    store::Connection& conn, std::string_view exam_id, std::int64_t since,
    const std::function<bool()>* interrupted = nullptr) {
  const std::optional<std::int64_t> content = TELV_TRY(keeping_content(conn));
  if (!content) {
    auto walk = TELV_TRY(new_kept_walk(conn, exam_id, 0, 0));
    TELV_TRY(walk_every_kept_group(conn, *walk, exam_id, since));
    return walk;
  }
  std::int64_t newest = 0, oldest = 0;
  {
    // Each alone, so that each reads one end of the table rather than all of it.
    auto stmt = TELV_TRY(conn.prepare_cached("SELECT COALESCE((SELECT max(seq) FROM kept_group_changes), 0), "
                                             "COALESCE((SELECT min(seq) FROM kept_group_changes), 0)"));
    if (TELV_TRY(stmt.step())) {
      newest = TELV_TRY(stmt.column_int64(0));
      oldest = TELV_TRY(stmt.column_int64(1));
    }
  }
  auto& walks = conn.memos().kept;
  const std::string key = fmt::format("kept walk {} {}", since, exam_id);
  // A walk is kept per exam and reset; one of a reset or an exam no longer shown would stay for
  // good, so that beyond a few the others go.
  if (walks.size() >= kKeptWalks && walks.find(key) == walks.end()) {
    std::erase_if(walks, [](const auto& entry) { return entry.first.starts_with("kept walk "); });
  }
  auto& slot = walks[key];
  auto kept = std::static_pointer_cast<KeptWalk>(slot);
  // Read again from the start: a new bank, changes gone that were not read (the open drops them),
  // or numbers that went back.
  const bool afresh = kept == nullptr || kept->content != *content || newest < kept->seen ||
                      (newest > kept->seen && oldest > kept->seen + 1);
  if (afresh) {
    slot.reset();
    kept = TELV_TRY(new_kept_walk(conn, exam_id, *content, newest));
    slot = kept;
  }
  // What is kept stays as it stands whatever fails below: each question is read whole or not at all.
  if (!kept->complete && !TELV_TRY(walk_every_kept_group(conn, *kept, exam_id, since, interrupted))) {
    return std::shared_ptr<const KeptWalk>{};
  }
  if (newest == kept->seen) return kept;
  // Any change after `newest` that the reads below see is read again next time: reading a
  // question again gives what it gives as it stands.
  if (TELV_TRY(walk_changed_groups(conn, *kept, exam_id, since))) {
    kept->seen = newest;
    return kept;
  }
  slot.reset();
  kept = TELV_TRY(new_kept_walk(conn, exam_id, *content, newest));
  slot = kept;
  if (!TELV_TRY(walk_every_kept_group(conn, *kept, exam_id, since, interrupted))) {
    return std::shared_ptr<const KeptWalk>{};
  }
  return kept;
}

}  // namespace

common::Result<AnalyticsAnswerFigures, store::StoreError> analytics_answer_figures(
    store::Connection& conn, std::string_view exam_id, std::int64_t since, std::int64_t full_from,
    std::int64_t half_from, std::int64_t points_from) {
  return scan_answers(conn, exam_id, since, full_from, half_from, points_from, true, AnswerPicks::every);
}

common::Result<LatestAnswers, store::StoreError> history_latest_answers(store::Connection& conn,
                                                                        std::string_view exam_id, std::int64_t since,
                                                                        AnswerPicks picks) {
  if (auto kept = TELV_TRY(newest_of_groups(conn, exam_id, since, picks))) {
    LatestAnswers out;
    out.any_latest = shown_newest(std::move(kept->any), picks);
    out.practice_latest = shown_newest(std::move(kept->practice), picks);
    return out;
  }
  return TELV_TRY(scan_answers(conn, exam_id, since, 0, 0, 0, false, picks)).latest;
}

common::Result<std::vector<LatestAnswer>, store::StoreError> history_latest_wrong(store::Connection& conn,
                                                                                std::string_view exam_id,
                                                                                std::int64_t since,
                                                                                std::size_t limit) {
  // Only the wrong ones are kept, in order: a long history's newest answers are mostly right.
  if (const auto kept = TELV_TRY(kept_walk(conn, exam_id, since)); kept->blocks == 0) {
    std::vector<const Candidate*> first;
    for (const Candidate* c : kept->wrong) {
      if (first.size() >= limit) break;
      first.push_back(c);
    }
    return shown_newest(std::move(first), AnswerPicks::wrong);
  }
  auto any = TELV_TRY(scan_answers(conn, exam_id, since, 0, 0, 0, false, AnswerPicks::wrong)).latest.any_latest;
  std::erase_if(any, [](const LatestAnswer& a) { return a.correct; });
  if (any.size() > limit) any.resize(limit);
  return any;
}

common::Result<std::optional<std::int64_t>, store::StoreError> kept_groups_answered(store::Connection& conn,
                                                                                   std::string_view exam_id,
                                                                                   std::int64_t since) {
  // Where some group's answers may lie on both sides of the reset, or its question ids may not all
  // be one text, only the answers can tell.
  const auto kept = TELV_TRY(kept_walk(conn, exam_id, since));
  if (kept->home_blocks != 0) return std::optional<std::int64_t>{};
  constexpr __int128 kMost = std::numeric_limits<std::int64_t>::max();
  constexpr __int128 kLeast = std::numeric_limits<std::int64_t>::min();
  return std::optional<std::int64_t>(static_cast<std::int64_t>(std::clamp(kept->answered, kLeast, kMost)));
}

common::Result<bool, store::StoreError> keep_groups_walked(store::Connection& conn, std::string_view exam_id,
                                                          std::int64_t since, const std::function<bool()>& interrupted) {
  // Where no walk can be kept, each read walks for itself: nothing to do ahead of it.
  if (!TELV_TRY(keeping_content(conn))) return true;
  return TELV_TRY(kept_walk(conn, exam_id, since, &interrupted)) != nullptr;
}

common::Result<LatestTallies, store::StoreError> history_latest_tallies(store::Connection& conn,
                                                                      std::string_view exam_id, std::int64_t since) {
  const auto kept = TELV_TRY(kept_walk(conn, exam_id, since));
  if (kept->blocks != 0) {
    return tallies_of(TELV_TRY(scan_answers(conn, exam_id, since, 0, 0, 0, false, AnswerPicks::none)).latest);
  }
  if (kept->inexact == 0 && kept->practice <= static_cast<std::int64_t>(kExactTerms)) {
    // Whole numbers within the bounds that keep a double sum exact: their sum in any order.
    LatestTallies out;
    out.wrong = static_cast<std::int64_t>(kept->wrong.size());
    for (const auto& [topic, t] : kept->by_topic) {
      out.practice_by_topic.emplace(topic->t, TopicTally{t.answered, static_cast<double>(t.earned),
                                                         static_cast<double>(t.possible), t.wrong});
    }
    return out;
  }
  // Points too large for the sums to be exact in any order: taken newest first over the lists.
  if (auto listed = TELV_TRY(newest_of_groups(conn, exam_id, since, AnswerPicks::none))) {
    return tallies_of(listed->any, std::move(listed->practice));
  }
  return tallies_of(TELV_TRY(scan_answers(conn, exam_id, since, 0, 0, 0, false, AnswerPicks::none)).latest);
}

}  // namespace telv::study
