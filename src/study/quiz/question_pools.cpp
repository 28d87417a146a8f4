/*
 * Gathers the question ids, details and past answers from which quizzes are put together. One
 * group of functions reads the store and passes its errors on as results; the other filters,
 * orders and cuts lists in memory without a connection. Randomness comes in through the caller's
 * RandomSource, and no state is kept between calls. The list functions lean on the order of their
 * input, so whether a list is cut before or after it is shuffled decides which questions can
 * appear at all.
 */
#include "study/quiz/question_pools.h"
#include "study/results/analytics_answers.h"

#include "common/saturating.h"
#include "common/json_numbers.h"
#include "store/connection.h"
#include "study/common/values.h"
#include "study/quiz/session_history.h"
#include "study/quiz/session_record.h"
#include "study/results/question_id.h"
#include "study/settings/user_settings.h"
#include "syncformat/json_read.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <span>

namespace telv::study {
namespace {

// For n = 3 this gives "?,?,?", which is 2n - 1 characters and so fits the reserved 2n.
std::string placeholders(std::size_t n) {
  std::string p;
  p.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) p.append(i == 0 ? "?" : ",?");
  return p;
}

// A number column read as a real and truncated toward zero, saturating, NaN giving 0.
common::Result<std::int64_t, store::StoreError> real_as_i64(const store::Statement& s, int col) {
  if (s.column_is_null(col)) return std::int64_t{0};
  // Integers skip the detour through a double, which cannot hold every whole number above 2^53
  // exactly.
  if (s.column_type(col) == 1 /* SQLITE_INTEGER */) return s.column_int64(col);
  auto d = s.column_double(col);
  if (!d) return common::fail(std::move(d.error()));
  return common::f64_to_i64(*d);
}

// Loads every row of a statement through `read`, stopping at the first error.
template <class Read>
common::Result<void, store::StoreError> each_row(store::Statement& stmt, Read read) {
  for (;;) {
    auto row = stmt.step();
    if (!row) return common::fail(std::move(row.error()));
    if (!*row) return {};
    // A reader that returns success without storing anything skips its row; the callers use this
    // to pass over rows they do not want.
    if (auto r = read(stmt); !r) return r;
  }
}

// Reads the listed columns or returns the first failure.
#define TELV_COL(var, expr)                                      \
  auto var = (expr);                                             \
  if (!var) return common::fail(std::move(var.error()))

// load_chunk reads these columns by position, 0 to 17, so a change in the list must be made there
// too. A question's own topic wins over the one of its subtopic, and the inner joins drop a
// question whose topic or subject cannot be found. Inactive questions are returned as well. The
// text ends inside "IN (", which load_chunk fills and closes.
constexpr std::string_view kQuestionSql =
    "SELECT q.id, sj.exam_id, sj.id, sj.name, t.id, t.name, st.id, st.name, (SELECT h.id FROM handouts h WHERE "
    "h.subtopic_id = st.id AND h.kind = 'subtopic' AND h.is_active = 1 ORDER BY h.display_order LIMIT 1), "
    "q.question_type, q.select_count, q.stem, q.stem_image_paths_json, q.stem_image_path, q.explanation, "
    "q.explanation_image_paths_json, q.explanation_image_path, q.is_active FROM questions q LEFT JOIN subtopics st "
    "ON st.id = q.subtopic_id JOIN topics t ON t.id = COALESCE(q.topic_id, st.topic_id) JOIN subjects sj ON sj.id = "
    "t.subject_id WHERE q.id IN (";

constexpr std::string_view kOptionSql =
    "SELECT question_id, id, option_text, image_paths_json, image_path, is_correct, is_active, display_order FROM "
    "question_options WHERE question_id IN (";

common::Result<void, store::StoreError> bind_chunk(store::Statement& stmt, std::span<const std::string> chunk) {
  // SQLite numbers its parameters from 1, so chunk[0] goes to the first question mark.
  for (std::size_t i = 0; i < chunk.size(); ++i) stmt.bind(static_cast<int>(i + 1), std::string_view(chunk[i]));
  return {};
}

// Runs two queries over the same ids. The questions must come first, because the options are
// attached to the entries that the first query has put into `out`.
common::Result<void, store::StoreError> load_chunk(store::Connection& conn, std::span<const std::string> chunk,
                                                   QuestionMap& out) {
  const std::string marks = placeholders(chunk.size());
  // The SQL text depends only on the number of ids, so chunks of equal size share one text and
  // with it one cache entry.
  auto qs = conn.prepare_cached(std::string(kQuestionSql) + marks + ")");
  if (!qs) return common::fail(std::move(qs.error()));
  bind_chunk(*qs, chunk);
  auto loaded = each_row(*qs, [&](store::Statement& s) -> common::Result<void, store::StoreError> {
    QuizQuestion q;
    TELV_COL(id, s.column_text(0));
    TELV_COL(exam, s.column_text(1));
    TELV_COL(subject, s.column_text(2));
    TELV_COL(subject_name, s.column_text(3));
    TELV_COL(topic, s.column_text(4));
    TELV_COL(topic_name, s.column_text(5));
    TELV_COL(subtopic, s.column_optional_text(6));
    TELV_COL(subtopic_name, s.column_optional_text(7));
    TELV_COL(handout, s.column_optional_text(8));
    TELV_COL(kind, s.column_optional_text(9));
    // A null count stays empty instead of becoming 0, so that question_required_picks can tell
    // "not given" from a real number and use its fallback.
    std::optional<std::int64_t> select_count;
    if (!s.column_is_null(10)) {
      TELV_COL(count, s.column_int64(10));
      select_count = *count;
    }
    TELV_COL(stem, s.column_text(11));
    TELV_COL(stem_json, s.column_optional_text(12));
    TELV_COL(stem_path, s.column_optional_text(13));
    TELV_COL(explanation, s.column_text(14));
    TELV_COL(expl_json, s.column_optional_text(15));
    TELV_COL(expl_path, s.column_optional_text(16));
    TELV_COL(active, s.column_int64(17));
    q.id = std::move(*id);
    q.exam_id = std::move(*exam);
    q.subject_id = std::move(*subject);
    q.subject_name = std::move(*subject_name);
    q.topic_id = std::move(*topic);
    q.topic_name = std::move(*topic_name);
    q.subtopic_id = std::move(*subtopic);
    q.subtopic_name = std::move(*subtopic_name);
    q.handout_id = std::move(*handout);
    // A null or unknown kind is stored as "single", the same reading that score_question_answer
    // gives it, so later code meets just three kinds.
    q.question_type = (*kind && (**kind == "select_n" || **kind == "sata")) ? **kind : std::string("single");
    q.select_count = select_count;
    q.stem = std::move(*stem);
    q.stem_images = image_list(*stem_json, *stem_path);
    q.explanation = std::move(*explanation);
    q.explanation_images = image_list(*expl_json, *expl_path);
    q.is_active = *active == 1;
    // The key needs a string of its own: q is moved in the same call, and a key that referred to
    // q.id could be emptied by that move.
    std::string key = q.id;
    out.insert_or_assign(std::move(key), std::move(q));
    return {};
  });
  if (!loaded) return loaded;

  // The id settles ties in display_order, so the options of a question come out in the same order
  // on each load. push_back below keeps that order.
  auto os = conn.prepare_cached(std::string(kOptionSql) + marks + ") ORDER BY question_id, display_order, id");
  if (!os) return common::fail(std::move(os.error()));
  bind_chunk(*os, chunk);
  return each_row(*os, [&](store::Statement& s) -> common::Result<void, store::StoreError> {
    TELV_COL(qid, s.column_text(0));
    const auto it = out.find(*qid);
    // The option query does not join topics or subjects, so it can return options of a question
    // that the first query dropped. Those rows are skipped.
    if (it == out.end()) return {};
    TELV_COL(id, s.column_text(1));
    TELV_COL(text, s.column_text(2));
    TELV_COL(paths, s.column_optional_text(3));
    TELV_COL(path, s.column_optional_text(4));
    TELV_COL(correct, s.column_int64(5));
    TELV_COL(active, s.column_int64(6));
    TELV_COL(order, s.column_int64(7));
    // Inactive options are kept with their flag, so code that wants only the usable ones has to go
    // through active_option_ids or test is_active.
    it->second.options.push_back(
        QuizOption{std::move(*id), std::move(*text), image_list(*paths, *path), *order, *correct == 1, *active == 1});
    return {};
  });
}

}  // namespace

// The list wins as soon as it holds one entry; a null, unreadable or empty list falls back to the
// single path. With "[]" and "a.png" the result is just "a.png", and with neither it is empty.
std::vector<std::string> image_list(const std::optional<std::string>& paths_json,
                                    const std::optional<std::string>& single_path) {
  if (paths_json) {
    // Synced text: read through the bounded reader, and unreadable text counts as no list.
    const auto parsed = syncformat::parse_json(*paths_json);
    std::vector<std::string> out = parsed ? json_string_list_capped(&*parsed, SIZE_MAX) : std::vector<std::string>{};
    if (!out.empty()) return out;
  }
  if (single_path && !single_path->empty()) return {*single_path};
  return {};
}

// Removes repeated ids first, then loads them in chunks, since SQLite limits how many parameters
// one statement may bind. One id more than kQuestionChunk makes two chunks, the second with a
// single id. An id without a loadable question is simply absent from the map, so look ids up with
// find. An error in one chunk fails the whole call.
common::Result<QuestionMap, store::StoreError> load_question_details(store::Connection& conn,
                                                                     const std::vector<std::string>& ids) {
  QuestionMap out;
  const std::vector<std::string> unique = strings_deduplicated(ids);
  for (std::size_t start = 0; start < unique.size(); start += kQuestionChunk) {
    const std::size_t n = std::min(kQuestionChunk, unique.size() - start);
    if (auto r = load_chunk(conn, std::span(unique).subspan(start, n), out); !r) return common::fail(std::move(r.error()));
  }
  return out;
}

std::vector<std::string> latest_answer_picks(const std::optional<std::string>& picks_json, const std::optional<std::string>& first) {
  if (picks_json) {
    const auto parsed = syncformat::parse_json(*picks_json);
    // Unlike in image_list, an array settles the matter even when it is empty: "[]" with a first
    // pick of "a" gives no picks, while null or unreadable text with the same first pick gives
    // "a".
    if (parsed && parsed->is_array()) return json_string_list_capped(&*parsed, 10);
  }
  if (first) return {*first};
  return {};
}

common::Result<LatestAnswers, store::StoreError> latest_answers_by_question(store::Connection& conn,
                                                                            std::string_view exam_id,
                                                                            std::int64_t since, AnswerPicks picks) {
  // One pass over the answers ranks them per question in memory; the window functions sorted the
  // whole history twice.
  return history_latest_answers(conn, exam_id, since, picks);
}

// Newest bookmarks come first, and the id decides between equal times. A bookmark's row id is the
// question's id, so the joins can drop bookmarks of inactive questions and of other exams.
common::Result<std::vector<BookmarkedQuestion>, store::StoreError> list_bookmarked_questions(store::Connection& conn,
                                                                                            std::string_view exam_id) {
  // A creation time another client wrote as anything but a number reads as none, as a missing one
  // does: it must not fail every screen that lists the bookmarks.
  auto stmt = conn.prepare_cached(
      "SELECT b.id, CASE WHEN json_type(b.data, '$.createdAt') IN ('integer', 'real') THEN json_extract(b.data, "
      "'$.createdAt') ELSE 0 END AS at FROM rows b JOIN questions q ON q.id = "
      "b.id AND q.is_active = 1 LEFT JOIN subtopics st ON st.id = q.subtopic_id JOIN topics t ON t.id = "
      "COALESCE(q.topic_id, st.topic_id) JOIN subjects s ON s.id = t.subject_id AND s.exam_id = ?1 WHERE b.kind = "
      "'bookmarks' AND b.deleted_at IS NULL ORDER BY at DESC, b.id DESC");
  if (!stmt) return common::fail(std::move(stmt.error()));
  stmt->bind(1, exam_id);
  std::vector<BookmarkedQuestion> out;
  auto read = each_row(*stmt, [&](store::Statement& s) -> common::Result<void, store::StoreError> {
    TELV_COL(id, s.column_text(0));
    // The query can yield an integer or a real here. A time of 12.7 is returned as 12, but the
    // sort in SQL has already used the fraction.
    TELV_COL(at, real_as_i64(s, 1));
    out.push_back({std::move(*id), *at});
    return {};
  });
  if (!read) return common::fail(std::move(read.error()));
  return out;
}

common::Result<std::vector<QuestionTopic>, store::StoreError> subject_question_topics(
    store::Connection& conn, std::string_view subject_id, const std::optional<std::vector<std::string>>& topics) {
  auto stmt = conn.prepare_cached(
      "SELECT q.id, t.id FROM questions q LEFT JOIN subtopics st ON st.id = q.subtopic_id JOIN topics t ON t.id = "
      "COALESCE(q.topic_id, st.topic_id) WHERE t.subject_id = ?1 AND q.is_active = 1 ORDER BY q.id");
  if (!stmt) return common::fail(std::move(stmt.error()));
  stmt->bind(1, subject_id);
  std::optional<std::unordered_set<std::string>> keep;
  // No list at all keeps all topics, whereas a list that is present but empty makes an empty set
  // and keeps nothing. questions_in_topics treats an empty list the other way round.
  if (topics) keep = topic_id_set(*topics);
  std::vector<QuestionTopic> out;
  auto read = each_row(*stmt, [&](store::Statement& s) -> common::Result<void, store::StoreError> {
    TELV_COL(q, s.column_text(0));
    TELV_COL(t, s.column_text(1));
    if (!keep || keep->contains(*t)) out.push_back({std::move(*q), std::move(*t)});
    return {};
  });
  if (!read) return common::fail(std::move(read.error()));
  return out;
}

// Adds up two sources: the synced answers in `rows`, and finished sessions of this device that
// have not been synced yet. Both count only what lies strictly after `since`. The synced query
// tests the start of the session as well as the time of the answer, and it ignores answers without
// a selected option.
common::Result<std::unordered_map<std::string, std::int64_t>, store::StoreError> random_seen_counts(
    store::Connection& conn, std::string_view exam_id, std::string_view subject_id, std::int64_t since) {
  std::unordered_map<std::string, std::int64_t> counts;
  auto synced = conn.prepare_cached(
      "WITH s AS ( SELECT id FROM rows WHERE kind = 'sessions' AND json_extract(data, '$.examId') = ?1 AND "
      "json_extract(data, '$.mode') = 'random' AND COALESCE(json_extract(data, '$.startedAt'), 0) > ?3 ) SELECT "
      "json_extract(r.data, '$.questionId') AS qid, count(*) FROM rows r JOIN s ON s.id = json_extract(r.data, "
      "'$.sessionId') JOIN questions q ON q.id = json_extract(r.data, '$.questionId') AND q.is_active = 1 LEFT JOIN "
      "subtopics st ON st.id = q.subtopic_id JOIN topics t ON t.id = COALESCE(q.topic_id, st.topic_id) AND "
      "t.subject_id = ?2 WHERE r.kind = 'sessionAnswers' AND json_type(r.data, '$.selectedOptionId') = 'text' AND "
      "COALESCE(json_extract(r.data, '$.answeredAt'), json_extract(r.data, '$.updatedAt'), 0) > ?3 GROUP BY 1");
  if (!synced) return common::fail(std::move(synced.error()));
  synced->bind(1, exam_id).bind(2, subject_id).bind(3, since);
  auto read = each_row(*synced, [&](store::Statement& s) -> common::Result<void, store::StoreError> {
    TELV_COL(qid, s.column_text(0));
    TELV_COL(n, s.column_int64(1));
    // Plain assignment is enough because GROUP BY returns one row per question. The local pass
    // must run after this one, or its additions would be overwritten.
    counts[std::move(*qid)] = *n;
    return {};
  });
  if (!read) return common::fail(std::move(read.error()));

  auto local = conn.prepare_cached(
      "SELECT data FROM quiz_sessions WHERE exam_id = ?1 AND mode = 'random' AND status = 'finished'");
  if (!local) return common::fail(std::move(local.error()));
  local->bind(1, exam_id);
  read = each_row(*local, [&](store::Statement& s) -> common::Result<void, store::StoreError> {
    TELV_COL(text, s.column_text(0));
    auto session = parse_session_json(*text);
    // A stored session that cannot be parsed is passed over, so one bad record does not fail the
    // whole count.
    if (!session) return {};
    // The synced_at test keeps a session from being counted twice, once from `rows` and once from
    // here. A missing finish time reads as 0, which fails the comparison for any `since` of 0 or
    // more.
    if (session->synced_at || session->subject_id != subject_id || session->finished_at.value_or(0) <= since) return {};
    // Questions and answers are paired by position, so the loop stops at the end of the shorter
    // list.
    const std::size_t n = std::min(session->question_ids.size(), session->answers.size());
    for (std::size_t i = 0; i < n; ++i) {
      if (session->answers[i].has_picks()) {
        // A question without a synced count starts at 0. With 2 synced answers and 1 local one the
        // count becomes 3, and the addition saturates instead of overflowing.
        auto& c = counts[session->question_ids[i]];
        c = common::sat_add(c, 1);
      }
    }
    return {};
  });
  if (!read) return common::fail(std::move(read.error()));
  return counts;
}

// An empty optional means that the session does not qualify: it is missing, not finished, or not
// started after the progress reset. Only failures to read the store or the settings come back as
// errors.
common::Result<std::optional<FinishedSessionAnswers>, store::StoreError> load_finished_session_answers(
    store::Connection& conn, std::string_view session_id) {
  auto doc = load_session_doc(conn, session_id);
  if (!doc) return common::fail(std::move(doc.error()));
  if (!*doc) return std::optional<FinishedSessionAnswers>{};
  const Json& d = **doc;
  const auto finished = d.find("finished");
  // The type is tested before get<bool>(), which throws on a value that is not a boolean. Text
  // such as "true" therefore counts as not finished.
  if (finished == d.end() || !finished->is_boolean() || !finished->get<bool>()) return std::optional<FinishedSessionAnswers>{};
  auto settings = read_user_settings(conn);
  if (!settings) return common::fail(std::move(settings.error()));
  const std::int64_t reset = progress_reset_epoch(*settings);
  const auto started = d.find("startedAt");
  if (started == d.end() || !started->is_number()) return std::optional<FinishedSessionAnswers>{};
  const double at = started->get<double>();
  // A session that started exactly at the reset is left out too, as only a later start passes.
  if (!std::isfinite(at) || !(at > static_cast<double>(reset))) return std::optional<FinishedSessionAnswers>{};
  auto answers = load_session_answers(conn, session_id, 1000);
  if (!answers) return common::fail(std::move(answers.error()));
  // `d` refers into `doc`, so the document may be moved out only here, after the last use of `d`.
  return std::optional<FinishedSessionAnswers>(FinishedSessionAnswers{std::move(**doc), std::move(*answers)});
}

bool is_guided_pretest(const Json& doc) {
  if (!doc.is_object()) return false;
  const auto mode = doc.find("mode");
  const auto phase = doc.find("guidedPhase");
  // Comparing a JSON value with text is false for any other type, so a number or null in either
  // key needs no separate check.
  return mode != doc.end() && *mode == "guided" && phase != doc.end() && *phase == "pre";
}

std::vector<std::string> answer_question_ids(const std::vector<Json>& answers) {
  std::vector<std::string> out;
  for (const auto& a : answers) {
    // Entries without a question id are dropped, so the positions in the result need not match
    // those in `answers`. Repeated ids stay.
    if (auto id = doc_question_id(a)) out.push_back(std::move(*id));
  }
  return out;
}

// Collects each question once, in the order of the answers, and stops at kWrongPoolLimit.
// Questions that are unknown, inactive or from another exam do not use up a place.
std::vector<std::string> wrong_answer_question_pool(const std::vector<Json>& answers, const QuestionMap& questions,
                                                    std::string_view exam_id) {
  std::vector<std::string> out;
  std::unordered_set<std::string> taken;
  for (const auto& a : answers) {
    if (out.size() >= kWrongPoolLimit) break;
    if (a.is_object()) {
      const auto ok = a.find("isCorrect");
      // Only a boolean true counts as right. An answer whose "isCorrect" is missing, null or text
      // is treated as wrong and stays a candidate.
      if (ok != a.end() && ok->is_boolean() && ok->get<bool>()) continue;
    }
    std::string qid = question_id_of(a);
    const auto q = questions.find(qid);
    if (q == questions.end() || taken.contains(qid)) continue;
    if (q->second.exam_id != exam_id || !q->second.is_active) continue;
    const std::size_t active = active_option_ids(q->second).size();
    // Counts active options only: a question with five options of which four are inactive has one
    // left and is skipped.
    if (active < 2 || active > 10) continue;
    // The insert has to come before the push_back, which moves the string out of qid.
    taken.insert(qid);
    out.push_back(std::move(qid));
  }
  return out;
}

// If several active sessions share the mode and scope, the one updated last is chosen. Finding
// none gives an empty optional, not an error.
common::Result<std::optional<std::string>, store::StoreError> find_active_session_id(store::Connection& conn,
                                                                                    std::string_view mode,
                                                                                    std::string_view scope_id) {
  auto stmt = conn.prepare_cached(
      "SELECT id FROM quiz_sessions WHERE mode = ?1 AND scope_id = ?2 AND status = 'active' ORDER BY updated_at DESC "
      "LIMIT 1");
  if (!stmt) return common::fail(std::move(stmt.error()));
  stmt->bind(1, mode).bind(2, scope_id);
  auto row = stmt->step();
  if (!row) return common::fail(std::move(row.error()));
  if (!*row) return std::optional<std::string>{};
  auto id = stmt->column_text(0);
  if (!id) return common::fail(std::move(id.error()));
  return std::optional<std::string>(std::move(*id));
}

std::vector<std::string> fill_practice_pool(const std::vector<std::string>& candidates, std::size_t length,
                                            common::RandomSource& random) {
  std::vector<std::string> out;
  // Without the test for empty candidates the loop below would never end, since its rounds would
  // add nothing.
  if (candidates.empty() || length == 0) return out;
  out.reserve(length);
  // Each round is a fresh shuffle of all candidates, so none comes back before the others have had
  // their turn. Three distinct candidates and a length of 7 give rounds of 3, 3 and 1.
  while (out.size() < length) {
    for (auto& id : shuffled_copy(candidates, random)) {
      if (out.size() >= length) break;
      out.push_back(std::move(id));
    }
  }
  return out;
}

// Cuts first and shuffles afterwards, so the incoming order decides which questions stay. From a,
// b, c, d with length 2, "longestUntouched" keeps d and c, and any other slice keeps a and b; only
// then is their order made random.
std::vector<std::string> order_mistake_pool(std::vector<std::string> candidates, std::string_view slice,
                                            std::size_t length, common::RandomSource& random) {
  if (slice == "longestUntouched") std::reverse(candidates.begin(), candidates.end());
  if (candidates.size() > length) candidates.resize(length);
  return shuffled_copy(candidates, random);
}

std::vector<std::string> order_mock_pool(const std::vector<std::string>& candidates, std::size_t length,
                                         common::RandomSource& random) {
  // Shuffling before the cut gives each candidate a chance to be drawn. The other order would
  // return the same leading questions each time.
  std::vector<std::string> out = shuffled_copy(candidates, random);
  if (out.size() > length) out.resize(length);
  return out;
}

// Takes whole groups of equally often seen questions, lowest count first, and shuffles inside each
// group. With counts a 0, b 2, c 0, d 1 and length 3, the result is a and c in random order, then
// d.
std::vector<std::string> pick_least_seen(const std::vector<std::string>& candidates,
                                         const std::unordered_map<std::string, std::int64_t>& seen_counts,
                                         std::size_t length, common::RandomSource& random) {
  const std::size_t n = std::min(length, candidates.size());
  std::vector<std::string> out;
  if (n == 0) return out;
  // The map must be an ordered one, because the loop below relies on visiting the counts in
  // ascending order.
  std::map<std::int64_t, std::vector<std::string>> groups;
  for (const auto& id : strings_deduplicated(candidates)) {
    const auto it = seen_counts.find(id);
    // A question without a count is treated as unseen, and a negative count is raised to 0 so that
    // it cannot jump ahead of the unseen ones.
    const std::int64_t count = it == seen_counts.end() ? 0 : std::max<std::int64_t>(it->second, 0);
    groups[count].push_back(id);
  }
  for (const auto& [count, ids] : groups) {
    for (auto& id : shuffled_copy(ids, random)) {
      if (out.size() >= n) return out;
      out.push_back(std::move(id));
    }
  }
  // Reached when the distinct candidates number n or fewer. Because n is taken before repeats are
  // removed, a, a, b with length 3 returns only two ids.
  return out;
}

std::unordered_set<std::string> wrong_practice_question_set(const std::vector<LatestAnswer>& practice_latest,
                                                            std::string_view subject_id) {
  std::unordered_set<std::string> out;
  for (const auto& a : practice_latest) {
    if (!a.correct && a.subject_id == subject_id) out.insert(a.question_id);
  }
  return out;
}

// No subject means all subjects, and an empty topic set means all topics. The input order is kept,
// which matters when the result goes to order_mistake_pool, as that cuts by position.
std::vector<std::string> filter_mistake_candidates(const std::vector<LatestAnswer>& any_latest,
                                                   const std::optional<std::string>& subject_id,
                                                   const std::unordered_set<std::string>& topic_set) {
  std::vector<std::string> out;
  for (const auto& a : any_latest) {
    if (a.correct) continue;
    if (subject_id && a.subject_id != *subject_id) continue;
    if (!topic_set.empty() && !topic_set.contains(a.topic_id)) continue;
    out.push_back(a.question_id);
  }
  return out;
}

std::vector<std::string> filter_questions_of_subject(const std::vector<std::string>& ids, const QuestionMap& questions,
                                                     std::string_view subject_id) {
  std::vector<std::string> out;
  for (const auto& id : ids) {
    const auto q = questions.find(id);
    // An id that is not in the map is dropped like one of another subject, so the map has to be
    // loaded for all of `ids` beforehand.
    if (q != questions.end() && q->second.subject_id == subject_id) out.push_back(id);
  }
  return out;
}

// Holds only topics that have a question in `pairs`. With pairs from subject_question_topics, a
// topic without active questions is missing, and requested_topics_in_subject then drops it from a
// request.
std::unordered_set<std::string> subject_topic_set(const std::vector<QuestionTopic>& pairs) {
  std::unordered_set<std::string> out;
  for (const auto& p : pairs) out.insert(p.topic_id);
  return out;
}

std::vector<std::string> requested_topics_in_subject(const std::vector<std::string>& topic_ids,
                                                     const std::unordered_set<std::string>& set) {
  return strings_in_set(topic_ids, set);
}

std::vector<std::string> questions_in_topics(const std::vector<QuestionTopic>& pairs,
                                             const std::vector<std::string>& topics) {
  const std::unordered_set<std::string> keep = topic_id_set(topics);
  std::vector<std::string> out;
  for (const auto& p : pairs) {
    // An empty topic list keeps all pairs. If requested_topics_in_subject has filtered out each
    // requested topic, passing its result here therefore selects the whole list, not nothing.
    if (keep.empty() || keep.contains(p.topic_id)) out.push_back(p.question_id);
  }
  return out;
}

// An empty list gives an empty set, and its meaning is up to the user of the set:
// subject_question_topics keeps nothing for it, while questions_in_topics and
// filter_mistake_candidates apply no topic filter.
std::unordered_set<std::string> topic_id_set(const std::vector<std::string>& topic_ids) {
  return {topic_ids.begin(), topic_ids.end()};
}

#undef TELV_COL

}  // namespace telv::study
