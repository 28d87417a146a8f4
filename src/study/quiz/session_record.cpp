/*
 * Keeps each quiz session as one JSON text in a row of quiz_sessions. session_json and
 * parse_session_json are the two directions of the same format, and save_quiz_session and
 * read_quiz_session wrap them in SQL. On reading, Fields finds a key, a read function checks its
 * type, and TELV_FIELD assigns the value or returns the first error, so a caller gets a complete
 * session or none. A new field has to be added to both directions, and must be optional on reading
 * if stored rows may lack it.
 */
#include "study/quiz/session_record.h"

#include "common/saturating.h"
#include "store/connection.h"
#include "study/common/strict_json.h"

#include <fmt/format.h>

namespace telv::study {
namespace {

// Writes the key with a null instead of leaving it out; Fields::optional reads both the same way.
template <class T>
Json or_null(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

// Unlike the session's own optional fields, an unset setting is left out entirely, so a config
// with nothing set is written as {}.
Json config_json(const QuizConfig& c) {
  Json o = Json::object();
  if (c.topic_ids) o["topicIds"] = *c.topic_ids;
  if (c.pool) o["pool"] = *c.pool;
  if (c.slice) o["slice"] = *c.slice;
  if (c.source) o["source"] = *c.source;
  if (c.from_session) o["fromSession"] = *c.from_session;
  return o;
}

// p, a and t may be written as null, while r is always a real value, which is why read_answer
// requires it.
Json answer_json(const AnswerState& a) {
  Json o = Json::object();
  o["p"] = or_null(a.p);
  o["r"] = a.r;
  o["a"] = or_null(a.a);
  o["t"] = or_null(a.t);
  return o;
}

Json score_json(const StoredScore& s) {
  Json items = Json::array();
  // The order of the items carries meaning: build_session_answer_docs matches them to the
  // questions by position.
  for (const auto& it : s.items) {
    Json o = Json::object();
    o["e"] = it.e;
    o["p"] = it.p;
    o["f"] = it.f;
    items.push_back(std::move(o));
  }
  Json o = Json::object();
  o["correct"] = s.correct;
  o["total"] = s.total;
  o["earned"] = s.earned;
  o["possible"] = s.possible;
  o["answered"] = s.answered;
  o["durationMs"] = s.duration_ms;
  o["passingPercent"] = s.passing_percent;
  o["items"] = std::move(items);
  return o;
}

// Typed reads of one stored object. A key that is missing and required, or holds the wrong type,
// ends the read with a message naming it.
class Fields {
 public:
  // Keeps only a reference, so the JSON object must outlive this reader; the read functions below
  // hold it just for one call.
  explicit Fields(const Json& obj) : obj_(obj) {}

  const Json* find(std::string_view key) const {
    const auto it = obj_.find(key);
    return it == obj_.end() ? nullptr : &*it;
  }

  // A key that holds null is not missing: it goes to the reader, so a null "id" is reported as a
  // wrong type, not as a missing field.
  template <class T, class Read>
  common::Result<T, std::string> required(std::string_view key, Read read) const {
    const Json* v = find(key);
    if (v == nullptr) return common::fail(fmt::format("missing field `{}`", key));
    return read(*v, key);
  }
  // Missing or null: nothing.
  template <class T, class Read>
  common::Result<std::optional<T>, std::string> optional(std::string_view key, Read read) const {
    const Json* v = find(key);
    // Null is handled before the reader runs, so the typed readers need no case for it. A value of
    // the wrong type is still an error and does not become nothing.
    if (v == nullptr || v->is_null()) return std::optional<T>{};
    auto r = read(*v, key);
    if (!r) return common::fail(std::move(r.error()));
    return std::optional<T>(std::move(*r));
  }

 private:
  const Json& obj_;
};

std::string wrong_type(std::string_view key, std::string_view expected) {
  return fmt::format("invalid type for field `{}`: expected {}", key, expected);
}

common::Result<std::string, std::string> read_text(const Json& v, std::string_view key) {
  if (!v.is_string()) return common::fail(wrong_type(key, "a string"));
  return v.get<std::string>();
}

// The JSON library keeps unsigned and signed integers apart. An unsigned value is compared with
// the int64 maximum before the cast, since 9223372036854775808 would otherwise turn negative. A
// number written with a fraction, such as 5.0, is refused.
common::Result<std::int64_t, std::string> read_i64(const Json& v, std::string_view key) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(common::i64_max)) return common::fail(wrong_type(key, "an i64"));
    return static_cast<std::int64_t>(u);
  }
  if (!v.is_number_integer()) return common::fail(wrong_type(key, "an i64"));
  return v.get<std::int64_t>();
}

common::Result<bool, std::string> read_bool(const Json& v, std::string_view key) {
  if (!v.is_boolean()) return common::fail(wrong_type(key, "a bool"));
  return v.get<bool>();
}

// Reads the elements in order and stops at the first bad one. Elements have no key of their own,
// so the error names the list: a number inside "questionIds" is reported as `questionIds`
// expecting a string.
template <class T, class Read>
common::Result<std::vector<T>, std::string> read_list(const Json& v, std::string_view key, Read read) {
  if (!v.is_array()) return common::fail(wrong_type(key, "a list"));
  std::vector<T> out;
  out.reserve(v.size());
  for (const Json& e : v) {
    auto r = read(e, key);
    if (!r) return common::fail(std::move(r.error()));
    out.push_back(std::move(*r));
  }
  return out;
}

common::Result<std::vector<std::string>, std::string> read_texts(const Json& v, std::string_view key) {
  return read_list<std::string>(v, key, read_text);
}

common::Result<std::vector<std::int64_t>, std::string> read_i64s(const Json& v, std::string_view key) {
  return read_list<std::int64_t>(v, key, read_i64);
}

// Every reader takes a value and a key, so they can be nested: this one applies read_texts to each
// inner list, which applies read_text to each entry.
common::Result<std::vector<std::vector<std::string>>, std::string> read_text_lists(const Json& v, std::string_view key) {
  return read_list<std::vector<std::string>>(v, key, read_texts);
}

// Accepts any value and copies it unchecked, for a field whose shape this code does not know.
common::Result<Json, std::string> read_any(const Json& v, std::string_view) { return v; }

// Contains a return, so it works only inside functions whose result carries a text error. The
// target is assigned only after a successful read. The do/while makes it a single statement, and
// the error of `expr` is moved out, so `expr` is evaluated just once. A comma inside angle
// brackets but outside parentheses would split the macro argument.
#define TELV_FIELD(target, expr)                     \
  do {                                               \
    auto telv_r_ = (expr);                           \
    if (!telv_r_) return common::fail(std::move(telv_r_.error())); \
    target = std::move(*telv_r_);                    \
  } while (0)

// The object itself must be there, but each of its keys may be missing, so {} reads as a config
// with nothing set.
common::Result<QuizConfig, std::string> read_config(const Json& v, std::string_view key) {
  if (!v.is_object()) return common::fail(wrong_type(key, "an object"));
  const Fields f(v);
  QuizConfig c;
  TELV_FIELD(c.topic_ids, f.optional<std::vector<std::string>>("topicIds", read_texts));
  TELV_FIELD(c.pool, f.optional<std::string>("pool", read_text));
  TELV_FIELD(c.slice, f.optional<std::string>("slice", read_text));
  TELV_FIELD(c.source, f.optional<std::string>("source", read_text));
  TELV_FIELD(c.from_session, f.optional<std::string>("fromSession", read_text));
  return c;
}

common::Result<AnswerState, std::string> read_answer(const Json& v, std::string_view key) {
  if (!v.is_object()) return common::fail(wrong_type(key, "an object"));
  const Fields f(v);
  AnswerState a;
  TELV_FIELD(a.p, f.optional<std::vector<std::string>>("p", read_texts));
  TELV_FIELD(a.r, f.required<bool>("r", read_bool));
  TELV_FIELD(a.a, f.optional<std::int64_t>("a", read_i64));
  TELV_FIELD(a.t, f.optional<std::int64_t>("t", read_i64));
  return a;
}

common::Result<StoredItem, std::string> read_item(const Json& v, std::string_view key) {
  if (!v.is_object()) return common::fail(wrong_type(key, "an object"));
  const Fields f(v);
  StoredItem it;
  TELV_FIELD(it.e, f.required<std::int64_t>("e", read_i64));
  TELV_FIELD(it.p, f.required<std::int64_t>("p", read_i64));
  TELV_FIELD(it.f, f.required<bool>("f", read_bool));
  return it;
}

common::Result<StoredScore, std::string> read_score(const Json& v, std::string_view key) {
  if (!v.is_object()) return common::fail(wrong_type(key, "an object"));
  const Fields f(v);
  StoredScore s;
  TELV_FIELD(s.correct, f.required<std::int64_t>("correct", read_i64));
  TELV_FIELD(s.total, f.required<std::int64_t>("total", read_i64));
  TELV_FIELD(s.earned, f.required<std::int64_t>("earned", read_i64));
  TELV_FIELD(s.possible, f.required<std::int64_t>("possible", read_i64));
  TELV_FIELD(s.answered, f.required<std::int64_t>("answered", read_i64));
  TELV_FIELD(s.duration_ms, f.required<std::int64_t>("durationMs", read_i64));
  TELV_FIELD(s.passing_percent, f.required<std::int64_t>("passingPercent", read_i64));
  // read_list needs the element reader as a third argument, so the lambda gives it the
  // two-argument form that `required` calls.
  TELV_FIELD(s.items, f.required<std::vector<StoredItem>>(
                          "items", [](const Json& l, std::string_view k) { return read_list<StoredItem>(l, k, read_item); }));
  return s;
}

}  // namespace

// Writes the text that parse_session_json reads. Most unset fields become null, but portableId,
// portable and projectedAt are left out when unset.
common::Result<std::string, std::string> session_json(const Session& s) {
  Json o = Json::object();
  o["id"] = s.id;
  o["examId"] = s.exam_id;
  o["mode"] = s.mode;
  o["scopeId"] = s.scope_id;
  o["subjectId"] = or_null(s.subject_id);
  o["topicId"] = or_null(s.topic_id);
  o["reveal"] = s.reveal;
  o["timerSeconds"] = or_null(s.timer_seconds);
  o["config"] = config_json(s.config);
  o["contentVersion"] = s.content_version;
  o["questionIds"] = s.question_ids;
  o["optionOrder"] = s.option_order;
  Json answers = Json::array();
  for (const auto& a : s.answers) answers.push_back(answer_json(a));
  o["answers"] = std::move(answers);
  o["flagged"] = s.flagged;
  o["currentIndex"] = s.current_index;
  o["status"] = s.status;
  o["startedAt"] = s.started_at;
  o["deadlineAt"] = or_null(s.deadline_at);
  o["finishedAt"] = or_null(s.finished_at);
  o["localDate"] = or_null(s.local_date);
  o["ledgerEpoch"] = or_null(s.ledger_epoch);
  o["score"] = s.score ? score_json(*s.score) : Json(nullptr);
  o["syncedAt"] = or_null(s.synced_at);
  if (s.portable_id) o["portableId"] = *s.portable_id;
  // A stored JSON null is left out too, since reading it back would give an unset field anyway.
  if (s.portable && !s.portable->is_null()) o["portable"] = *s.portable;
  if (s.projected_at) o["projectedAt"] = *s.projected_at;
  o["movedAway"] = s.moved_away;
  // dump() throws on text that is not valid UTF-8. Catching it here turns that into an ordinary
  // error, which save_quiz_session passes on as a store error.
  try {
    std::string out;
    out.reserve(128);
    out = o.dump();
    return out;
  } catch (const std::exception& e) {
    return common::fail(std::string(e.what()));
  }
}

// Checks presence and type only, and ignores keys that it does not ask for. It does not compare
// the lengths of questionIds, optionOrder and answers, so code that walks them by position has to
// test each index, as build_session_answer_docs does.
common::Result<Session, std::string> parse_session_json(std::string_view text) {
  auto doc = parse_strict_json(text);
  if (!doc) return common::fail(std::move(doc.error()));
  if (!doc->is_object()) return common::fail(std::string("invalid type: expected a session object"));
  const Fields f(*doc);
  Session s;
  TELV_FIELD(s.id, f.required<std::string>("id", read_text));
  TELV_FIELD(s.exam_id, f.required<std::string>("examId", read_text));
  TELV_FIELD(s.mode, f.required<std::string>("mode", read_text));
  TELV_FIELD(s.scope_id, f.required<std::string>("scopeId", read_text));
  TELV_FIELD(s.subject_id, f.optional<std::string>("subjectId", read_text));
  TELV_FIELD(s.topic_id, f.optional<std::string>("topicId", read_text));
  TELV_FIELD(s.reveal, f.required<std::string>("reveal", read_text));
  TELV_FIELD(s.timer_seconds, f.optional<std::int64_t>("timerSeconds", read_i64));
  TELV_FIELD(s.config, f.required<QuizConfig>("config", read_config));
  TELV_FIELD(s.content_version, f.required<std::int64_t>("contentVersion", read_i64));
  TELV_FIELD(s.question_ids, f.required<std::vector<std::string>>("questionIds", read_texts));
  TELV_FIELD(s.option_order, f.required<std::vector<std::vector<std::string>>>("optionOrder", read_text_lists));
  TELV_FIELD(s.answers, f.required<std::vector<AnswerState>>(
                            "answers", [](const Json& l, std::string_view k) { return read_list<AnswerState>(l, k, read_answer); }));
  TELV_FIELD(s.flagged, f.required<std::vector<std::int64_t>>("flagged", read_i64s));
  TELV_FIELD(s.current_index, f.required<std::int64_t>("currentIndex", read_i64));
  TELV_FIELD(s.status, f.required<std::string>("status", read_text));
  TELV_FIELD(s.started_at, f.required<std::int64_t>("startedAt", read_i64));
  TELV_FIELD(s.deadline_at, f.optional<std::int64_t>("deadlineAt", read_i64));
  TELV_FIELD(s.finished_at, f.optional<std::int64_t>("finishedAt", read_i64));
  TELV_FIELD(s.local_date, f.optional<std::string>("localDate", read_text));
  TELV_FIELD(s.ledger_epoch, f.optional<std::int64_t>("ledgerEpoch", read_i64));
  TELV_FIELD(s.score, f.optional<StoredScore>("score", read_score));
  TELV_FIELD(s.synced_at, f.optional<std::int64_t>("syncedAt", read_i64));
  TELV_FIELD(s.portable_id, f.optional<std::string>("portableId", read_text));
  TELV_FIELD(s.portable, f.optional<Json>("portable", read_any));
  TELV_FIELD(s.projected_at, f.optional<std::int64_t>("projectedAt", read_i64));
  // The member is a plain bool, so the value goes through an optional first; a session stored
  // without the key, or with null, counts as not moved away.
  std::optional<bool> moved;
  TELV_FIELD(moved, f.optional<bool>("movedAway", read_bool));
  s.moved_away = moved.value_or(false);
  return s;
}

#undef TELV_FIELD

common::Result<void, store::StoreError> save_quiz_session(store::Connection& conn, const Session& session,
                                                          std::int64_t updated_at) {
  // The text is made before the database is touched, so a session that cannot be written as JSON
  // leaves the stored row as it was.
  auto text = session_json(session);
  if (!text) return common::fail(store::StoreError::json(std::move(text.error())));
  // Saving again under the same id replaces only the status, the update time and the data. The
  // columns for exam, mode and scope keep their values from the first insert, so these must stay
  // fixed for a session or the columns would disagree with the JSON.
  auto stmt = conn.prepare_cached(
      "INSERT INTO quiz_sessions(id, exam_id, mode, scope_id, status, updated_at, data) VALUES (?1,?2,?3,?4,?5,?6,?7)\n"
      "         ON CONFLICT(id) DO UPDATE SET status = excluded.status, updated_at = excluded.updated_at, data = excluded.data");
  if (!stmt) return common::fail(std::move(stmt.error()));
  // The bound views point into `session` and `text`, which both stay alive until run() has
  // finished.
  stmt->bind(1, std::string_view(session.id))
      .bind(2, std::string_view(session.exam_id))
      .bind(3, std::string_view(session.mode))
      .bind(4, std::string_view(session.scope_id))
      .bind(5, std::string_view(session.status))
      .bind(6, updated_at)
      .bind(7, std::string_view(*text));
  return stmt->run();
}

common::Result<std::optional<Session>, store::StoreError> read_quiz_session(store::Connection& conn,
                                                                            std::string_view id) {
  auto stmt = conn.prepare_cached("SELECT data FROM quiz_sessions WHERE id = ?1");
  if (!stmt) return common::fail(std::move(stmt.error()));
  stmt->bind(1, id);
  // One step is enough: the upsert on id requires that column to be unique, so at most one row
  // matches.
  auto row = stmt->step();
  if (!row) return common::fail(std::move(row.error()));
  if (!*row) return std::optional<Session>{};
  auto text = stmt->column_text(0);
  if (!text) return common::fail(std::move(text.error()));
  auto session = parse_session_json(*text);
  // Stored text that does not parse is an error here, not an absent session, so a caller can tell
  // a damaged row from a missing one. load_session_doc differs in this: it returns nothing for
  // data that is no object.
  if (!session) return common::fail(store::StoreError::json(std::move(session.error())));
  return std::optional<Session>(std::move(*session));
}

}  // namespace telv::study
