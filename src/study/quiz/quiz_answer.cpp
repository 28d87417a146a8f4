/*
 * Reads one change to a running quiz and applies it to the stored session inside a single write
 * transaction. read_quiz_answer_request checks the shape of the body without touching the store;
 * apply_answer then tests it against the session, changes a copy of the one answer and saves.
 * Refusals are ordinary values of the result variant, so quiz_answer_job still commits after them,
 * while a store error returns before the commit. The answer key leaves only through
 * quiz_question_view, when its caller passes revealed as true.
 */
#include "study/quiz/quiz_answer.h"

#include "common/saturating.h"
#include "content/content_paths.h"
#include "store/store_functions.h"
#include "store/transaction_guard.h"
#include "study/common/values.h"
#include "study/quiz/in_progress.h"
#include "study/quiz/points_rule.h"
#include "study/quiz/question_pools.h"
#include "study/results/installed_exams.h"

#include <algorithm>
#include <limits>
#include <set>

namespace telv::study {
namespace {

constexpr std::size_t kMaxPicks = 10;
// The largest signed 32-bit value, a little under 25 days in milliseconds; a longer time is cut to
// it.
constexpr std::int64_t kMaxTimeTakenMs = 2147483647;

bool is_local_mode(const std::string& mode) {
  return mode == "practice" || mode == "random" || mode == "mock" || mode == "mistakes";
}

// A JSON integer without fraction or exponent that is not negative.
std::optional<std::uint64_t> json_unsigned(const Json& v) {
  // Tested first because is_number_integer is true for unsigned values as well, and reading a very
  // large one as signed would make it negative.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

// Lets picks be compared without regard to order. Absent picks give the empty set, so they equal
// an empty list.
std::set<std::string> as_set(const std::optional<std::vector<std::string>>& ids) {
  return ids ? std::set<std::string>(ids->begin(), ids->end()) : std::set<std::string>{};
}

Json image_urls(const std::vector<std::string>& paths, const ImageMapper& image_url) {
  Json out = Json::array();
  for (const auto& p : paths) out.push_back(image_url(p));
  return out;
}

// The latest answer time stored before this request that is not in the future, or the start
// when that is later (or no answer has a time).
std::int64_t previous_mark(const Session& s, std::int64_t now) {
  // With a start at 1000, answers at 4000 and 9000 and now at 7000, the 9000 is passed over and
  // the mark is 4000.
  std::optional<std::int64_t> latest;
  for (const auto& a : s.answers) {
    if (a.a && *a.a <= now && (!latest || *a.a > *latest)) latest = a.a;
  }
  if (!latest || s.started_at > *latest) return s.started_at;
  return *latest;
}

}  // namespace

common::Result<QuizAnswerRequest, std::string> read_quiz_answer_request(const Json& body) {
  static constexpr std::array<std::string_view, 6> kKeys{"id", "index", "picks", "submit", "flagged", "current"};
  if (!body.is_object()) return common::fail(std::string("body"));
  // Foreign keys are refused before any value is read, so a body with both a foreign key and a bad
  // id reports "body".
  for (const auto& [k, _] : body.items()) {
    if (std::find(kKeys.begin(), kKeys.end(), k) == kKeys.end()) return common::fail(std::string("body"));
  }
  // A null value counts as absent: "picks": null leaves the picks alone, while "picks": [] clears
  // them in apply_answer.
  auto member = [&](const char* key) -> const Json* {
    auto it = body.find(key);
    return it == body.end() || it->is_null() ? nullptr : &*it;
  };
  QuizAnswerRequest r;
  const Json* id = member("id");
  if (id == nullptr || !id->is_string() || !is_valid_id(id->get_ref<const std::string&>())) {
    return common::fail(std::string("id"));
  }
  r.id = id->get<std::string>();
  const Json* index = member("index");
  // Only the number's form is checked here; apply_answer compares it with the session's question
  // count.
  auto idx = index ? json_unsigned(*index) : std::nullopt;
  if (!idx) return common::fail(std::string("index"));
  r.index = *idx;
  if (const Json* picks = member("picks")) {
    // Counted before repeats are dropped, so eleven copies of one id are refused although one pick
    // would remain.
    if (!picks->is_array() || picks->size() > kMaxPicks) return common::fail(std::string("picks"));
    std::vector<std::string> ids;
    for (const auto& p : *picks) {
      if (!p.is_string() || !is_valid_id(p.get_ref<const std::string&>())) return common::fail(std::string("picks"));
      ids.push_back(p.get<std::string>());
    }
    r.picks = strings_deduplicated(ids);
  }
  if (const Json* submit = member("submit")) {
    if (!submit->is_boolean()) return common::fail(std::string("submit"));
    r.submit = submit->get<bool>();
  }
  if (const Json* flagged = member("flagged")) {
    if (!flagged->is_boolean()) return common::fail(std::string("flagged"));
    r.flagged = flagged->get<bool>();
  }
  if (const Json* current = member("current")) {
    auto c = json_unsigned(*current);
    // The field is signed, so a value that would not fit must be refused before the cast below.
    if (!c || *c > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return common::fail(std::string("current"));
    }
    r.current = static_cast<std::int64_t>(*c);
  }
  return r;
}

ImageMapper asset_image_mapper(std::string exam_code) {
  // The closure owns the code, so the mapper can outlive the string it was made from.
  return [code = std::move(exam_code)](const std::string& p) { return content::asset_url(code, p); };
}

// Works with a null question, which gives empty texts and no options, and with answer or order
// lists shorter than the question list, hence the bounds test before each lookup.
Json quiz_question_view(const Session& s, std::size_t index, const QuizQuestion* q, bool revealed,
                        const ImageMapper& image_url) {
  const AnswerState* answer = index < s.answers.size() ? &s.answers[index] : nullptr;
  static const std::vector<std::string> kNoOrder;
  const auto& order = index < s.option_order.size() ? s.option_order[index] : kNoOrder;
  Json v = Json::object();
  v["index"] = index;
  v["id"] = index < s.question_ids.size() ? s.question_ids[index] : std::string();
  v["type"] = q ? q->question_type : "single";
  v["selectCount"] = q && q->select_count ? Json(*q->select_count) : Json(nullptr);
  v["stem"] = q ? q->stem : "";
  v["stemImages"] = q ? image_urls(q->stem_images, image_url) : Json::array();
  Json options = Json::array();
  if (q) {
    // Options follow the order kept in the session, not the order of the question row. An id in
    // that order with no matching option is skipped.
    for (const auto& id : order) {
      auto o = std::find_if(q->options.begin(), q->options.end(), [&](const QuizOption& opt) { return opt.id == id; });
      if (o == q->options.end()) continue;
      options.push_back(Json{{"id", o->id}, {"text", o->option_text}, {"images", image_urls(o->images, image_url)}});
    }
  }
  v["options"] = std::move(options);
  v["topic"] = q ? q->topic_name : "";
  v["subtopic"] = q && q->subtopic_name ? Json(*q->subtopic_name) : Json(nullptr);
  v["picks"] = answer && answer->has_picks() ? Json(*answer->p) : Json(nullptr);
  v["revealed"] = revealed;
  // Without revealed there is no "key" member at all, so the view of an open question carries
  // neither the correct ids nor the explanation.
  if (q && revealed) {
    const auto correct = question_correct_option_ids(order, q->options);
    Json key = Json::object();
    key["correctIds"] = correct;
    key["explanation"] = q->explanation;
    key["explanationImages"] = image_urls(q->explanation_images, image_url);
    key["handoutId"] = q->handout_id ? Json(*q->handout_id) : Json(nullptr);
    // Points stored in the session's score win. Without them they are worked out now from the
    // loaded question, with missing picks counted as an empty list.
    if (s.score && index < s.score->items.size()) {
      const auto& item = s.score->items[index];
      key["earned"] = item.e;
      key["possible"] = item.p;
      key["fullMarks"] = item.f;
    } else {
      static const std::vector<std::string> kNone;
      const auto pts = score_question_answer(q->question_type, correct, answer && answer->p ? *answer->p : kNone,
                                             q->select_count);
      key["earned"] = pts.earned;
      key["possible"] = pts.possible;
      key["fullMarks"] = pts.correct;
    }
    v["key"] = std::move(key);
  }
  return v;
}

common::Result<bool, store::StoreError> check_session_moved_away(store::Connection& conn, const Session& s) {
  // These cases cannot have moved away, so they answer without reading the store.
  if (s.status != "active" || !is_local_mode(s.mode) || s.config.source) return false;
  auto lane = TELV_TRY(store::device_setting_get(conn, "ledgerLane"));
  auto copy = TELV_TRY(read_in_progress_doc(conn, in_progress_doc_id(s)));
  return in_progress_claim_lost(s.projected_at, copy, lane);
}

common::Result<void, store::StoreError> close_session_moved_away(store::Connection& conn, Session& s,
                                                                 std::int64_t now) {
  // Changes the caller's session as well as the stored one. The save lasts only if the caller
  // commits, which is why the moved case returns a value and not a failure.
  s.status = "abandoned";
  s.moved_away = true;
  return save_quiz_session(conn, s, now);
}

namespace {

// Everything of the job after the transaction began; the caller commits unless this fails.
common::Result<QuizAnswerResult, store::StoreError> apply_answer(store::Connection& conn, const QuizAnswerRequest& r,
                                                                 std::int64_t now) {
  auto read = TELV_TRY(read_quiz_session(conn, r.id));
  if (!read || read->status != "active") return AnswerNotFound{};
  Session& s = *read;
  const std::size_t count = s.question_ids.size();
  if (r.index >= count) return AnswerBadField{"index"};
  // Tested before anything changes, so a bad position refuses the whole request, its picks and
  // flag included.
  if (r.current && static_cast<std::uint64_t>(*r.current) >= count) return AnswerBadField{"current"};
  const auto exams = TELV_TRY(content_list_exams(conn));
  auto exam = std::find_if(exams.begin(), exams.end(), [&](const InstalledExam& e) { return e.id == s.exam_id; });
  if (exam == exams.end()) return AnswerNotFound{};
  // Comes before any edit: a session taken over elsewhere is closed and the requested change is
  // dropped.
  if (TELV_TRY(check_session_moved_away(conn, s))) {
    TELV_TRY(close_session_moved_away(conn, s, now));
    return AnswerMoved{};
  }
  const std::size_t i = r.index;
  if (s.answers.size() < count) s.answers.resize(count);
  // Edited as a copy and written back only after every check has passed, so a refusal leaves the
  // session's answer as it was.
  AnswerState answer = s.answers[i];
  std::optional<QuizQuestion> revealed_question;
  // A request that only flags or moves skips this block, so it needs no active question and is not
  // held to the deadline.
  if (r.picks || r.submit) {
    auto questions = TELV_TRY(load_question_details(conn, {s.question_ids[i]}));
    auto found = questions.find(s.question_ids[i]);
    const QuizQuestion* q = found == questions.end() ? nullptr : &found->second;
    const ImageMapper mapper = asset_image_mapper(exam->code);
    // A revealed answer is final. Sending the same picks again, in any order, or none, returns the
    // key without a write; other picks are refused. Standing before the deadline test, this lets a
    // repeated submit get its key even after time is up.
    if (answer.r) {
      if ((!r.picks || as_set(r.picks) == as_set(answer.p)) && q) {
        return AnswerItem{quiz_question_view(s, i, q, true, mapper)};
      }
      return AnswerLocked{};
    }
    // An answer at the exact deadline still counts.
    if (s.deadline_at && now > *s.deadline_at) return AnswerTimeUp{};
    if (!q || !q->is_active) return AnswerBadField{"index"};
    static const std::vector<std::string> kNoOrder;
    const auto& order = i < s.option_order.size() ? s.option_order[i] : kNoOrder;
    if (r.picks) {
      const auto limit = question_required_picks(*q, static_cast<std::int64_t>(order.size()));
      if (static_cast<std::int64_t>(r.picks->size()) > limit) return AnswerBadField{"picks"};
      for (const auto& p : *r.picks) {
        if (std::find(order.begin(), order.end(), p) == order.end()) return AnswerBadField{"picks"};
      }
      // An empty list takes the answer back. Its time goes too, so previous_mark no longer counts
      // from it.
      if (r.picks->empty()) {
        answer.p.reset();
        answer.a.reset();
      } else {
        answer.p = *r.picks;
        answer.a = now;
      }
    }
    // In other reveal modes submit has no effect here and the picks are just saved. The picks may
    // come from an earlier request, since the copy started from the stored answer.
    if (r.submit && s.reveal == "each") {
      const auto n = static_cast<std::int64_t>(answer.p ? answer.p->size() : 0);
      // A select_n question with a count of 2 needs exactly 2 picks, and one without a count needs
      // exactly 1; other types need at least one.
      const bool enough = q->question_type == "select_n" ? n == q->select_count.value_or(1) : n >= 1;
      if (!enough) return AnswerBadField{"picks"};
      answer.r = true;
      answer.a = now;
      // Must run before the write-back below. With the new time already in s.answers,
      // previous_mark would return now and the time taken would be 0. For a last mark of 4000 and
      // now at 9000 it is 5000.
      answer.t = std::clamp<std::int64_t>(common::sat_sub(now, previous_mark(s, now)), 0, kMaxTimeTakenMs);
      revealed_question = *q;
    }
    s.answers[i] = std::move(answer);
  }
  if (r.flagged) {
    const auto at = static_cast<std::int64_t>(i);
    // Removed first in both cases, so flagging twice leaves one entry. Flagging 2 in [1, 4] gives
    // [1, 4, 2], then sorted [1, 2, 4].
    std::erase(s.flagged, at);
    if (*r.flagged) {
      s.flagged.push_back(at);
      std::sort(s.flagged.begin(), s.flagged.end());
    }
  }
  if (r.current) s.current_index = *r.current;
  // A bare change of position is saved below but does not renew the in-progress copy.
  if (r.picks || r.submit || r.flagged) TELV_TRY(project_in_progress_session(conn, s, now));
  TELV_TRY(save_quiz_session(conn, s, now));
  if (!revealed_question) return AnswerItem{};
  // Built from the session after the write-back, so the view shows the picks just submitted.
  return AnswerItem{quiz_question_view(s, i, &*revealed_question, true, asset_image_mapper(exam->code))};
}

}  // namespace

common::Result<QuizAnswerResult, store::StoreError> quiz_answer_job(store::Connection& conn,
                                                                     const QuizAnswerRequest& request,
                                                                     const common::Clock& clock) {
  auto tx = TELV_TRY(store::TransactionGuard::begin(conn, store::TransactionGuard::Mode::Immediate));
  // The clock is read once, after the transaction began, so the deadline test, the answer time and
  // the save share one moment.
  auto result = TELV_TRY(apply_answer(conn, request, clock.now_millis()));
  TELV_TRY(tx.commit());
  return result;
}

}  // namespace telv::study
