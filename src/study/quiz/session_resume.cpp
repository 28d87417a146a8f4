/*
 * Turns an unfinished quiz copied from elsewhere into a local active session, and lists the copies
 * that can be picked up. The stored document's payload text is parsed into plain values, which are
 * cut or clamped to the limits below, and each question is then checked against this device's own
 * content. What survives becomes a new session whose order, answers, flags and notes share the
 * same positions. Refusals are outcomes rather than errors, and they are settled before the first
 * session or document write. After that the local session in the way is abandoned, the copy is
 * rewritten under this device's lane and the new session is saved, so the steps need one
 * transaction around them.
 */
#include "study/quiz/session_resume.h"

#include "common/json_numbers.h"
#include "common/json_reader.h"
#include "common/saturating.h"
#include "common/uuid.h"
#include "store/connection.h"
#include "store/rows_put_merged.h"
#include "store/store_functions.h"
#include "store/transaction_guard.h"
#include "study/common/values.h"
#include "study/flashcards/flashcard_scopes.h"
#include "study/quiz/daily_ledger.h"
#include "study/quiz/in_progress.h"
#include "study/quiz/points_rule.h"
#include "study/quiz/question_pools.h"
#include "study/quiz/session_record.h"
#include "study/results/installed_exams.h"

#include <algorithm>
#include <unordered_set>

namespace telv::study {
namespace {

constexpr std::size_t kMaxResumedPicks = 10;
// One above the ten active options a question may have, so a list cut at this length still differs
// in size from any accepted option set and cannot pass as a permutation.
constexpr std::size_t kMaxPortableOptions = 11;
constexpr std::int64_t kMaxIndex = 10'000;
constexpr std::int64_t kMaxTimerSeconds = 21'600;
constexpr std::int64_t kMaxTimeTaken = 2'147'483'647;
constexpr std::size_t kMaxNoteChars = 100'000;
constexpr std::size_t kMaxFlagged = 10'000;
// Shared by all notes of one session and measured as twice their byte length, so a single text
// over 60,000 bytes never fits even when it passes the character limit above.
constexpr std::size_t kNoteBudget = 120'000;
constexpr std::int64_t kDefaultTimerSeconds = 3'600;
// Applied only to a length above zero; zero or a missing length takes the default instead.
constexpr std::int64_t kMinTimerSeconds = 60;
constexpr std::size_t kMaxMockQuestions = 250;
constexpr std::size_t kMaxOtherQuestions = 200;
constexpr std::size_t kMaxListed = 10;
constexpr int kResumeSqliteText = 3;  // SQLITE_TEXT

// Null for a missing key and also when `obj` is not an object, so callers can probe untyped JSON
// directly. A key holding JSON null still gives a pointer, and the pointer is only good while
// `obj` lives unchanged.
const Json* resume_member(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  const auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// Counts every byte that is not a continuation byte (10xxxxxx), so a two-byte letter such as é
// adds one.
std::size_t utf8_chars(std::string_view text) {
  std::size_t n = 0;
  for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

// Over-long text is shortened here, whereas note_text drops it whole; a missing or non-string
// value becomes the empty string.
std::string text_prefix(const Json* v, std::size_t limit) {
  return v != nullptr && v->is_string() ? utf8_prefix(v->get_ref<const std::string&>(), limit) : std::string();
}

// A note is kept complete or not at all, since a cut one may no longer be readable as what it was.
// Empty text counts as no note, which lets portable_item skip the question.
std::optional<std::string> note_text(const Json* v) {
  if (v == nullptr || !v->is_string()) return std::nullopt;
  const auto& t = v->get_ref<const std::string&>();
  if (t.empty() || utf8_chars(t) > kMaxNoteChars) return std::nullopt;
  return t;
}

bool is_copied_mode(std::string_view mode) {
  return mode == "practice" || mode == "random" || mode == "mock" || mode == "mistakes";
}

std::size_t question_limit(std::string_view mode) { return mode == "mock" ? kMaxMockQuestions : kMaxOtherQuestions; }

std::optional<std::string> text_of(const Json* v) {
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// Both fields empty means the whole exam; a topic is set only together with its subject lookup, in
// practice mode.
struct ResumeScope {
  std::optional<std::string> subject_id;
  std::optional<std::string> topic_id;
};

// The copy's scope checked against this device's content; nothing when it does not belong.
common::Result<std::optional<ResumeScope>, store::StoreError> resolve_scope(store::Connection& conn,
                                                                            const std::string& mode,
                                                                            const std::string& exam_id,
                                                                            const std::string& scope_id) {
  // The marker is no UUID, so it has to be accepted before the UUID test below. The result is a
  // present but empty scope, which differs from the empty optional that means refused.
  if (mode == "mistakes" && scope_id == "__all__") return std::optional<ResumeScope>(ResumeScope{});
  if (!common::is_uuid_text(scope_id)) return std::optional<ResumeScope>{};
  // In practice mode the scope id names a topic and its subject is looked up; in the other modes
  // the same field names a subject.
  if (mode == "practice") {
    auto subject = TELV_TRY(content_topic_subject(conn, exam_id, scope_id));
    if (!subject) return std::optional<ResumeScope>{};
    return std::optional<ResumeScope>(ResumeScope{std::move(*subject), scope_id});
  }
  if (!TELV_TRY(content_subject_in_exam(conn, exam_id, scope_id))) return std::optional<ResumeScope>{};
  return std::optional<ResumeScope>(ResumeScope{scope_id, std::nullopt});
}

// The payload's option order when it is a permutation of the active options, else a new shuffle.
std::vector<std::string> resumed_option_order(const std::vector<std::string>& sent,
                                              const std::vector<std::string>& active, common::RandomSource& random) {
  // Equal size, every id allowed and no id twice together prove a permutation. With active a, b,
  // c, a sent order of b, a, a fails at the second a and the options are shuffled anew.
  if (sent.size() == active.size()) {
    const std::unordered_set<std::string> allowed(active.begin(), active.end());
    std::unordered_set<std::string> seen;
    bool ok = true;
    for (const auto& id : sent) {
      if (!allowed.contains(id) || !seen.insert(id).second) {
        ok = false;
        break;
      }
    }
    if (ok) return sent;
  }
  return shuffled_copy(active, random);
}

// Null stands for a question with nothing to carry, which keeps the array in step with the
// questions. `budget` is the amount used so far, raised only when both texts are kept. At 100,000
// used, a 15,000-byte note would cost 30,000 and is dropped while its strikes stay; a later
// 5,000-byte note costs 10,000 and still fits.
Json portable_item(const PortableAnswer& a, std::size_t& budget) {
  if (a.struck.empty() && !a.annotations && !a.scratch) return nullptr;
  const std::size_t cost = 2 * (a.annotations.value_or("").size() + a.scratch.value_or("").size());
  const bool keep_texts = budget + cost <= kNoteBudget;
  if (keep_texts) budget += cost;
  Json item = Json::object();
  item["struck"] = a.struck;
  item["annotations"] = keep_texts && a.annotations ? Json(*a.annotations) : Json(nullptr);
  item["scratch"] = keep_texts && a.scratch ? Json(*a.scratch) : Json(nullptr);
  return item;
}

}  // namespace

// One to 160 ASCII letters, digits or the four marks below. Both resuming and listing apply it, so
// an id that is listed also passes the first check on resume.
bool is_portable_session_id(std::string_view id) {
  if (id.empty() || id.size() > 160) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == ':' || c == '-';
  });
}

// Never fails: a value that is not an object gives an empty answer, and a bad field is lost alone.
// The caller relies on this to keep answers at the same positions as their questions.
PortableAnswer read_portable_answer(const Json& value) {
  PortableAnswer a;
  if (!value.is_object()) return a;
  a.picks = json_string_list_capped(resume_member(value, "picks"), kMaxResumedPicks);
  a.time_taken = json_int_clamped(resume_member(value, "timeTakenMs"), 0, kMaxTimeTaken);
  a.answered_at = common::json_finite_number_as_i64(resume_member(value, "answeredAt"));
  a.struck = json_string_list_capped(resume_member(value, "struck"), kMaxResumedPicks);
  a.annotations = note_text(resume_member(value, "annotations"));
  a.scratch = note_text(resume_member(value, "scratch"));
  return a;
}

// Expects a JSON string whose text is itself a JSON object. Question ids and the two arrays are
// strict, so one bad id refuses the payload; the remaining fields fall back to defaults or stay
// empty.
std::optional<PortablePayload> parse_portable_payload(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  auto parsed = common::read_json<Json>(value.get_ref<const std::string&>());
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& p = *parsed;
  // Only a finite number above 1 is refused as too new a format; a missing `v` or one of another
  // type is read as the known format.
  if (const Json* v = resume_member(p, "v"); v != nullptr && v->is_number()) {
    const double d = v->get<double>();
    if (std::isfinite(d) && d > 1) return std::nullopt;
  }
  const Json* questions = resume_member(p, "questions");
  if (questions == nullptr || !questions->is_array()) return std::nullopt;
  PortablePayload out;
  out.questions.reserve(questions->size());
  for (const Json& q : *questions) {
    const Json* id = resume_member(q, "id");
    if (id == nullptr || !id->is_string() || !common::is_uuid_text(id->get_ref<const std::string&>())) {
      return std::nullopt;
    }
    out.questions.push_back({id->get<std::string>(), json_string_list_capped(resume_member(q, "options"), kMaxPortableOptions)});
  }
  const Json* answers = resume_member(p, "answers");
  if (answers == nullptr || !answers->is_array()) return std::nullopt;
  out.answers.reserve(answers->size());
  for (const Json& a : *answers) out.answers.push_back(read_portable_answer(a));
  out.started_at = common::json_finite_number_as_i64(resume_member(p, "startedAt"));
  out.current_index = json_int_clamped(resume_member(p, "currentIndex"), 0, kMaxIndex).value_or(0);
  out.remaining_seconds = json_int_clamped(resume_member(p, "remainingSeconds"), 0, kMaxTimerSeconds);
  out.timer_seconds = json_int_clamped(resume_member(p, "timerSeconds"), 0, kMaxTimerSeconds);
  out.timer_mode = text_prefix(resume_member(p, "timerMode"), 20);
  const Json* feedback = resume_member(p, "instantFeedback");
  // Feedback is on unless the payload holds a literal false, so a missing or mistyped value leaves
  // it on.
  out.instant_feedback = !(feedback != nullptr && feedback->is_boolean() && !feedback->get<bool>());
  if (auto sub = text_of(resume_member(p, "subtopicId")); sub && common::is_uuid_text(*sub)) out.subtopic_id = std::move(sub);
  out.kicker = text_prefix(resume_member(p, "kicker"), 500);
  out.title = text_prefix(resume_member(p, "title"), 500);
  out.subtitle = text_prefix(resume_member(p, "subtitle"), 500);
  out.flagged = json_string_list_capped(resume_member(p, "flagged"), kMaxFlagged);
  return out;
}

// Must run inside a transaction, as quiz_resume_job does, because it writes several rows that have
// to agree. `now` is in milliseconds. With `replace` false, a different quiz active in the same
// mode and scope is reported and left untouched.
common::Result<ResumeOutcome, store::StoreError> resume_portable_session(store::Connection& conn, std::string_view id,
                                                                         bool replace, std::int64_t now,
                                                                         common::RandomSource& random) {
  if (!is_portable_session_id(id)) return ResumeNotFound{};
  auto stored = TELV_TRY(read_in_progress_doc(conn, id));
  if (!stored) return ResumeNotFound{};
  const Json& copy = *stored;
  if (const Json* del = resume_member(copy, "deletedAt"); del != nullptr && !del->is_null()) return ResumeNotFound{};

  const auto mode = text_of(resume_member(copy, "mode"));
  const auto exam_id = text_of(resume_member(copy, "examId"));
  if (!mode || !is_copied_mode(*mode) || !exam_id) return ResumeNotFound{};
  const auto exams = TELV_TRY(content_list_exams(conn));
  const auto exam = std::find_if(exams.begin(), exams.end(), [&](const InstalledExam& e) { return e.id == *exam_id; });
  if (exam == exams.end()) return ResumeNotFound{};
  const Json* payload_text = resume_member(copy, "payloadJson");
  auto payload = payload_text != nullptr ? parse_portable_payload(*payload_text) : std::nullopt;
  if (!payload) return ResumeNotFound{};
  // Counts the questions as sent, before any are filtered out, so an oversized copy is refused
  // even if few of them exist here.
  if (payload->questions.size() > question_limit(*mode)) return ResumeTooLarge{};

  const std::string scope_text = text_prefix(resume_member(copy, "scopeId"), 500);
  const auto scope = TELV_TRY(resolve_scope(conn, *mode, *exam_id, scope_text));
  if (!scope) return ResumeNotFound{};
  // The narrowest scope known wins: topic, then subject, then the exam id with ":all". This is the
  // key used to find an active session and later stored as the new session's scope.
  const std::string local_scope = scope->topic_id     ? *scope->topic_id
                                  : scope->subject_id ? *scope->subject_id
                                                      : *exam_id + ":all";

  // The local session in the way: this very quiz imported before, or another of the same scope.
  const std::int64_t copy_stamp = in_progress_updated_at(copy).value_or(0);
  std::optional<Session> old;
  if (auto active_id = TELV_TRY(find_active_session_id(conn, *mode, local_scope))) {
    old = TELV_TRY(read_quiz_session(conn, *active_id));
  }
  bool old_is_this = false;
  if (old) {
    // A session matches either because it was imported from this copy or because it is the one the
    // copy was made from.
    old_is_this = old->portable_id == id || old->id == id;
    // The local record is at least as recent as the copy, so it is returned as it stands and
    // nothing is written. Missing stamps count as zero on both sides.
    if (old_is_this && old->projected_at.value_or(0) >= copy_stamp) return Resumed{old->id};
    if (!old_is_this && !replace) return ResumeInTheWay{old->id};
  }

  // The questions this device can ask, in the payload's order.
  std::vector<std::string> ids;
  ids.reserve(payload->questions.size());
  for (const auto& q : payload->questions) ids.push_back(q.id);
  const QuestionMap questions = TELV_TRY(load_question_details(conn, ids));
  const std::unordered_set<std::string> flagged_ids(payload->flagged.begin(), payload->flagged.end());
  // A missing or future start becomes `now`, so `lo` never exceeds `now`. The clamp of answer
  // times below needs that order.
  const std::int64_t lo = payload->started_at && *payload->started_at < now ? *payload->started_at : now;

  Session s;
  std::unordered_set<std::string> kept;
  std::size_t kept_before_current = 0;
  std::size_t note_budget = 0;
  Json items = Json::array();
  // `pos` follows the payload while the session's vectors grow only for accepted questions, so the
  // two indexes drift apart after the first skip. A skip must come before any push, or the
  // parallel vectors would lose step.
  for (std::size_t pos = 0; pos < payload->questions.size(); ++pos) {
    const auto& pq = payload->questions[pos];
    const auto found = questions.find(pq.id);
    if (found == questions.end()) continue;
    const QuizQuestion& q = found->second;
    if (!q.is_active || q.exam_id != *exam_id || kept.contains(q.id)) continue;
    if (scope->subject_id && q.subject_id != *scope->subject_id) continue;
    if (scope->topic_id && q.topic_id != *scope->topic_id) continue;
    const auto active = active_option_ids(q);
    if (active.size() < 2 || active.size() > 10) continue;
    kept.insert(q.id);
    // Finds the current question's new index by counting survivors ahead of it. With a current
    // index of 5 and positions 1 and 3 dropped, three are kept before it and the quiz reopens at
    // 3.
    if (static_cast<std::int64_t>(pos) < payload->current_index) ++kept_before_current;

    std::vector<std::string> order = resumed_option_order(pq.options, active, random);
    const PortableAnswer none;
    // The answers array may be shorter than the questions; the rest count as unanswered.
    const PortableAnswer& a = pos < payload->answers.size() ? payload->answers[pos] : none;
    AnswerState state;
    auto picks = strings_in_list(a.picks, order);
    const auto required = question_required_picks(q, static_cast<std::int64_t>(order.size()));
    // Too many picks are all cleared, as nothing tells which ones to keep: three picks where two
    // are required leave the question unanswered, without an answer time or duration.
    if (static_cast<std::int64_t>(picks.size()) > required) picks.clear();
    if (!picks.empty()) {
      state.p = std::move(picks);
      // Holds the time between the quiz start and `now`, and uses `now` when the copy has none.
      state.a = std::clamp(a.answered_at.value_or(now), lo, now);
      state.t = a.time_taken;
    }
    // The size before the push is the index this question is about to get, so this line has to
    // stay ahead of the push below.
    if (flagged_ids.contains(q.id)) s.flagged.push_back(static_cast<std::int64_t>(s.question_ids.size()));
    s.question_ids.push_back(q.id);
    s.option_order.push_back(std::move(order));
    s.answers.push_back(std::move(state));
    items.push_back(portable_item(a, note_budget));
  }
  // Leaves before the old session is touched, and guarantees that the size minus one below cannot
  // wrap around.
  if (s.question_ids.empty()) return ResumeEmpty{};
  // Past the payload's questions the quiz starts at the beginning.
  if (payload->current_index >= static_cast<std::int64_t>(payload->questions.size())) kept_before_current = 0;
  // When the current question and all after it were dropped, the count equals the size, so the
  // last kept question is used.
  s.current_index = static_cast<std::int64_t>(std::min(kept_before_current, s.question_ids.size() - 1));

  const bool timed = *mode == "mock" || payload->timer_mode == "total";
  // A length of 30 seconds is raised to 60, while 0 or none gives 3,600.
  const std::int64_t timer_length = payload->timer_seconds.value_or(0) > 0
                                        ? std::max(*payload->timer_seconds, kMinTimerSeconds)
                                        : kDefaultTimerSeconds;
  Json portable = Json::object();
  portable["kicker"] = payload->kicker;
  portable["title"] = payload->title;
  portable["subtitle"] = payload->subtitle;
  if (payload->timer_mode == "perQuestion") {
    portable["timerMode"] = "perQuestion";
    portable["timerSeconds"] = payload->timer_seconds.value_or(0);
  } else {
    portable["timerMode"] = timed ? "total" : "off";
    portable["timerSeconds"] = timed ? timer_length : 0;
  }
  portable["subtopicId"] = payload->subtopic_id ? Json(*payload->subtopic_id) : Json(nullptr);
  portable["items"] = std::move(items);

  if (old) {
    // Another quiz has its own copy to withdraw. For the same quiz the copy is the very document
    // claimed below, so it is left for that write.
    if (!old_is_this) TELV_TRY(withdraw_in_progress_session(conn, *old, now));
    // Saved before the new session so that two sessions of this mode and scope are not left active
    // together.
    old->status = "abandoned";
    TELV_TRY(save_quiz_session(conn, *old, now));
  }

  // The import gets a fresh local id; `portable_id` keeps the link to the copy, and the match
  // against an earlier import depends on it.
  s.id = common::uuid_v4(random);
  s.exam_id = *exam_id;
  s.mode = *mode;
  s.scope_id = local_scope;
  s.subject_id = scope->subject_id;
  s.topic_id = scope->topic_id;
  s.reveal = *mode != "mock" && payload->instant_feedback ? "each" : "end";
  if (timed) {
    // The time left is capped at the full length, which also applies when none was sent. With a
    // 3,600-second timer and 900 left, the deadline is `now` plus 900,000 ms while `timer_seconds`
    // stays 3,600.
    const std::int64_t left =
        payload->remaining_seconds && *payload->remaining_seconds < timer_length ? *payload->remaining_seconds
                                                                                 : timer_length;
    s.timer_seconds = timer_length;
    s.deadline_at = common::sat_add(now, common::sat_mul(1000, left));
  }
  s.status = "active";
  s.content_version = exam->version;
  s.started_at = lo;
  s.portable_id = std::string(id);
  s.portable = std::move(portable);

  // The claim: this device's lane, one second past the copy it replaces.
  const std::string lane = TELV_TRY(ledger_lane(conn));
  const std::int64_t stamp = in_progress_write_stamp(now, stored);
  auto doc = TELV_TRY(portable_session_json(conn, s, lane, stamp, now, stored));
  TELV_TRY(store::rows_put_merged(conn, "inProgressSession", id, std::move(doc)));
  // Set to the stamp given to the claimed document, so that resuming the same copy again can see
  // that this session is already up to date. It has to precede the save to be stored.
  s.projected_at = stamp;
  TELV_TRY(save_quiz_session(conn, s, now));
  return Resumed{s.id};
}

// The immediate mode takes the write lock before the first read, so no other connection can change
// the active session between the checks and the writes. An error returns before the commit, while
// a refusal is an ordinary outcome and still reaches it.
common::Result<ResumeOutcome, store::StoreError> quiz_resume_job(store::Connection& conn, std::string_view id,
                                                                 bool replace, std::int64_t now,
                                                                 common::RandomSource& random) {
  auto tx = TELV_TRY(store::TransactionGuard::begin(conn, store::TransactionGuard::Mode::Immediate));
  auto outcome = TELV_TRY(resume_portable_session(conn, id, replace, now, random));
  TELV_TRY(tx.commit());
  return outcome;
}

common::Result<Json, store::StoreError> list_portable_sessions(store::Connection& conn, std::string_view exam_id) {
  auto lane = TELV_TRY(store::device_setting_get(conn, "ledgerLane"));
  // IS NOT is used for `deletedAt` because a missing key yields NULL, and a plain comparison would
  // then drop the row. The CASE keeps malformed payload text from raising an error in
  // json_extract. A copy claimed by this device is left out; with no lane set, unclaimed copies
  // are left out too, as both sides become the empty string.
  auto stmt = TELV_TRY(conn.prepare_cached(
      "SELECT json_extract(data, '$.sessionId'), json_extract(data, '$.mode'), substr(json_extract(data, "
      "'$.scopeId'), 1, 64), json_extract(data, '$.progressCurrent'), json_extract(data, '$.progressTotal'), "
      "json_extract(data, '$.updatedAt'), substr(json_extract(CASE WHEN json_valid(json_extract(data, "
      "'$.payloadJson')) THEN json_extract(data, '$.payloadJson') END, '$.title'), 1, 200) FROM rows WHERE kind = 'inProgressSession' AND json_extract(data, '$.examId') = ?1 AND json_type(data, "
      "'$.deletedAt') IS NOT 'integer' AND json_type(data, '$.deletedAt') IS NOT 'real' AND "
      "COALESCE(json_extract(data, '$.claimDeviceId'), '') <> COALESCE(?2, '') ORDER BY json_extract(data, "
      "'$.updatedAt') DESC"));
  stmt.bind(1, exam_id).bind_optional(2, lane ? std::optional<std::string_view>(*lane) : std::nullopt);
  Json out = Json::array();
  // Another client wrote these documents: a value of another type is skipped, never an error.
  auto text = [&](int col) -> std::optional<std::string> {
    // The type is tested before the read, since SQLite would convert a number to text and
    // afterwards no longer report its original type.
    if (stmt.column_type(col) != kResumeSqliteText) return std::nullopt;
    auto t = stmt.column_text(col);
    return t ? std::optional<std::string>(std::move(*t)) : std::nullopt;
  };
  // The size test comes first, so no further row is fetched once ten are listed. Skipped rows do
  // not count towards the ten.
  while (out.size() < kMaxListed && TELV_TRY(stmt.step())) {
    const auto session_id = text(0);
    const auto mode = text(1);
    if (!session_id || !mode || !is_copied_mode(*mode) || !is_portable_session_id(*session_id)) continue;
    auto number = [&](int col) -> std::optional<double> {
      if (stmt.column_is_null(col)) return std::nullopt;
      auto d = stmt.column_double(col);
      return d ? std::optional<double>(*d) : std::nullopt;
    };
    const auto total_raw = number(4);
    const std::int64_t total = total_raw ? common::clamp_i64(common::f64_to_i64(*total_raw), 0, kMaxIndex) : 0;
    // Uses the same per-mode limit as resuming: a total of 220 is listed for a mock but skipped
    // for practice.
    if (total < 1 || static_cast<std::size_t>(total) > question_limit(*mode)) continue;
    const auto current_raw = number(3);
    // Progress cannot exceed the total, so 30 of 20 is shown as 20; a missing value counts as
    // zero.
    const std::int64_t answered =
        std::min(current_raw ? common::clamp_i64(common::f64_to_i64(*current_raw), 0, kMaxIndex) : 0, total);
    const auto updated = number(5);
    const auto scope = text(2).value_or("");
    const bool scope_uuid = common::is_uuid_text(scope);
    const auto title = text(6);
    Json e = Json::object();
    e["sessionId"] = *session_id;
    e["mode"] = *mode;
    // The scope id goes to one of the two fields according to mode. A scope that is no UUID, such
    // as the "__all__" of mistakes, leaves both null.
    e["subjectId"] = *mode != "practice" && scope_uuid ? Json(scope) : Json(nullptr);
    e["topicId"] = *mode == "practice" && scope_uuid ? Json(scope) : Json(nullptr);
    e["title"] = title.value_or("");
    e["answered"] = answered;
    e["total"] = total;
    e["updatedAt"] = updated ? common::f64_to_i64(*updated) : 0;
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace telv::study
