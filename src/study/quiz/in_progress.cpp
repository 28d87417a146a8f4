/*
 * Maintains a stored document that mirrors an active quiz session and names the device holding it
 * in claimDeviceId. Projecting reads the stored document, stops if it is deleted or the claim is
 * lost, and otherwise rebuilds it from the session and records the write stamp in projected_at.
 * Withdrawing makes the same checks, then marks the document deleted. projected_at ties the calls
 * together, as it shows whether the document has changed since this device last wrote it.
 * Projecting sets it in memory only, so the caller has to save the session afterwards.
 */
#include "study/quiz/in_progress.h"

#include "common/saturating.h"
#include "store/connection.h"
#include "store/rows_put_merged.h"
#include "store/store_functions.h"
#include "study/common/synced_time.h"
#include "study/common/values.h"
#include "study/quiz/daily_ledger.h"
#include "study/quiz/session_history.h"

#include <fmt/format.h>

#include <algorithm>

namespace telv::study {
namespace {

bool copied_mode(std::string_view mode) {
  return mode == "practice" || mode == "random" || mode == "mock" || mode == "mistakes";
}

const Json* progress_member(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  const auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// A missing deletedAt and a null one both mean the document is live.
bool deleted(const Json& doc) {
  const Json* d = progress_member(doc, "deletedAt");
  return d != nullptr && !d->is_null();
}

// The first `limit` code points of a UTF-8 text.
std::string first_chars(const std::string& text, std::size_t limit) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a code point, so only lead bytes are counted and the cut
    // falls just before one. With a limit of 2, "aéb" is cut at byte 3, which keeps both bytes of
    // "é".
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (chars == limit) return text.substr(0, i);
      ++chars;
    }
  }
  return text;
}

std::string clipped_text_or_empty(const Json* v, std::size_t limit) {
  return v != nullptr && v->is_string() ? first_chars(v->get<std::string>(), limit) : std::string();
}

common::Result<std::optional<std::string>, store::StoreError> name_of(store::Connection& conn, std::string_view table,
                                                                      const std::string& id) {
  // A table name cannot be a bound parameter, so it is formatted into the text; the callers here
  // pass fixed literals. The id is bound.
  auto stmt = conn.prepare_cached(fmt::format("SELECT name FROM {} WHERE id = ?1", table));
  if (!stmt) return common::fail(std::move(stmt.error()));
  stmt->bind(1, std::string_view(id));
  auto row = stmt->step();
  if (!row) return common::fail(std::move(row.error()));
  // A missing row is an empty result and no error, which lets the caller fall back to a wider
  // scope.
  if (!*row) return std::optional<std::string>{};
  return stmt->column_optional_text(0);
}

std::string mode_label(std::string_view mode) {
  if (mode == "practice") return "Practice";
  if (mode == "random") return "Random";
  if (mode == "mock") return "Mock";
  if (mode == "mistakes") return "Mistakes";
  return "Quiz";
}

common::Result<void, store::StoreError> add_display_texts(store::Connection& conn, const Session& s, Json& out) {
  // A session with a portable part keeps the texts found there, each cut to 500 code points and
  // empty when missing or not a string. The names in this device's tables are not consulted.
  if (s.portable) {
    out["kicker"] = clipped_text_or_empty(progress_member(*s.portable, "kicker"), 500);
    out["title"] = clipped_text_or_empty(progress_member(*s.portable, "title"), 500);
    out["subtitle"] = clipped_text_or_empty(progress_member(*s.portable, "subtitle"), 500);
    return {};
  }
  std::optional<std::string> scope;
  if (s.topic_id) {
    auto n = name_of(conn, "topics", *s.topic_id);
    if (!n) return common::fail(std::move(n.error()));
    scope = std::move(*n);
  }
  // Also reached when the topic is set but has no row here. A practice session whose topic is
  // missing and whose subject is "Algebra" gets the kicker "Practice · Algebra"; with neither name
  // found it reads "All subjects".
  if (!scope && s.subject_id) {
    auto n = name_of(conn, "subjects", *s.subject_id);
    if (!n) return common::fail(std::move(n.error()));
    scope = std::move(*n);
  }
  const std::string name = scope.value_or("All subjects");
  out["kicker"] = mode_label(s.mode) + " \u00b7 " + name;
  out["title"] = name;
  out["subtitle"] = fmt::format("{} questions", s.question_ids.size());
  return {};
}

Json answer_object(const Session& s, std::size_t i) {
  // The answers may be fewer than the questions; a question past their end gets a default state.
  const AnswerState a = i < s.answers.size() ? s.answers[i] : AnswerState{};
  Json o = Json::object();
  if (a.has_picks()) o["picks"] = *a.p;
  o["revealed"] = a.r;
  o["timeTakenMs"] = a.t.value_or(0);
  if (a.a) o["answeredAt"] = *a.a;
  if (s.portable) {
    const Json* items = progress_member(*s.portable, "items");
    // The portable items are matched to questions by position, so an item that is missing or no
    // object adds nothing to this answer.
    const Json* item = (items != nullptr && items->is_array() && i < items->size() && (*items)[i].is_object())
                           ? &(*items)[i]
                           : nullptr;
    if (item != nullptr) {
      std::vector<std::string> struck = json_string_list_capped(progress_member(*item, "struck"), 10);
      // Sorted so that the payload text does not depend on the order in which options were struck
      // out.
      std::sort(struck.begin(), struck.end());
      if (!struck.empty()) o["struck"] = struck;
      for (const char* key : {"annotations", "scratch"}) {
        const Json* v = progress_member(*item, key);
        // An empty text is left out, so a reader finds no key where there is nothing to show.
        if (v != nullptr && v->is_string() && !v->get_ref<const std::string&>().empty()) o[key] = *v;
      }
    }
  }
  return o;
}

}  // namespace

bool has_in_progress_copy(const Session& s) {
  return s.status == "active" && copied_mode(s.mode) && !s.config.source;
}

// Projecting and withdrawing both take the id from here; if they differed, a withdrawal would miss
// the document that was written.
std::string in_progress_doc_id(const Session& s) { return s.portable_id.value_or(s.id); }

std::optional<std::int64_t> in_progress_updated_at(const Json& doc) {
  return synced_time_ms(progress_member(doc, "updatedAt"));
}

std::int64_t in_progress_write_stamp(std::int64_t now, const std::optional<Json>& stored) {
  return edit_stamp_after(stored ? synced_time_ms(progress_member(*stored, "updatedAt")) : std::nullopt, now);
}

common::Result<PortableSession, store::StoreError> portable_session_payload(store::Connection& conn,
                                                                            const Session& s, std::int64_t now) {
  // A total timer needs both the deadline and its length. With either one missing the mode is
  // "perQuestion" if the portable part says so, and "off" otherwise.
  const bool timed = s.deadline_at && s.timer_seconds;
  const Json* portable_mode = s.portable ? progress_member(*s.portable, "timerMode") : nullptr;
  const bool per_question = !timed && portable_mode != nullptr && *portable_mode == "perQuestion";
  Json p = Json::object();
  p["v"] = 1;
  p["startedAt"] = s.started_at;
  p["currentIndex"] = s.current_index;
  std::int64_t remaining = 0;
  if (timed) {
    const std::int64_t left = common::sat_sub(*s.deadline_at, now);
    // Rounds up to whole seconds: 1 ms and 1,000 ms left both give 1, and 1,001 ms gives 2. At or
    // past the deadline it is 0.
    remaining = left > 0 ? common::floor_div(left - 1, 1000) + 1 : 0;
  }
  p["remainingSeconds"] = remaining;
  p["timerMode"] = timed ? "total" : (per_question ? "perQuestion" : "off");
  if (timed) {
    p["timerSeconds"] = *s.timer_seconds;
  } else if (per_question) {
    const Json* secs = progress_member(*s.portable, "timerSeconds");
    p["timerSeconds"] = secs != nullptr ? *secs : Json(0);
  } else {
    p["timerSeconds"] = 0;
  }
  p["instantFeedback"] = s.reveal == "each";
  p["contentVersion"] = s.content_version;
  if (s.subject_id) p["subjectId"] = *s.subject_id;
  if (s.topic_id) p["topicId"] = *s.topic_id;
  if (s.portable) {
    const Json* sub = progress_member(*s.portable, "subtopicId");
    if (sub != nullptr && sub->is_string()) p["subtopicId"] = *sub;
  }
  if (auto r = add_display_texts(conn, s, p); !r) return common::fail(std::move(r.error()));
  std::vector<std::string> flagged;
  for (const std::int64_t i : s.flagged) {
    // Flags are held as positions but written as question ids, and positions outside the list are
    // dropped. With questions b, c, a and flags 2 and 0 the result after sorting is a, b.
    if (i >= 0 && static_cast<std::uint64_t>(i) < s.question_ids.size()) flagged.push_back(s.question_ids[static_cast<std::size_t>(i)]);
  }
  std::sort(flagged.begin(), flagged.end());
  p["flagged"] = flagged;
  Json questions = Json::array();
  Json answers = Json::array();
  // Both arrays are filled in one pass, so entry i of the answers belongs to entry i of the
  // questions. A question without a stored option order gets an empty list, which keeps the
  // positions aligned.
  for (std::size_t i = 0; i < s.question_ids.size(); ++i) {
    Json q = Json::object();
    q["id"] = s.question_ids[i];
    q["options"] = i < s.option_order.size() ? Json(s.option_order[i]) : Json::array();
    questions.push_back(std::move(q));
    answers.push_back(answer_object(s, i));
  }
  p["questions"] = std::move(questions);
  p["answers"] = std::move(answers);
  return p;
}

common::Result<InProgressSessionDoc, store::StoreError> portable_session_json(store::Connection& conn,
                                                                              const Session& s, std::string_view lane,
                                                                              std::int64_t stamp, std::int64_t now,
                                                                              const std::optional<Json>& stored) {
  auto payload = portable_session_payload(conn, s, now);
  if (!payload) return common::fail(std::move(payload.error()));
  std::string scope;
  // The scope is the topic for practice and the subject for the other modes. Without a subject,
  // mistakes uses "__all__" while the rest use an empty text.
  if (s.mode == "practice") {
    scope = s.topic_id.value_or("");
  } else if (s.mode == "mistakes") {
    scope = s.subject_id.value_or("__all__");
  } else {
    scope = s.subject_id.value_or("");
  }
  std::int64_t progress = 0;
  // Counts answers that have picks; a question revealed without a pick does not add to the
  // progress.
  for (const auto& a : s.answers) progress += a.has_picks() ? 1 : 0;
  // The origin of a stored document is carried over, so a session begun elsewhere keeps it when
  // this device writes; "desktop" is used when there is none.
  const Json* origin = stored ? progress_member(*stored, "origin") : nullptr;
  Json d = Json::object();
  d["sessionId"] = in_progress_doc_id(s);
  d["mode"] = s.mode;
  d["scopeId"] = scope;
  d["examId"] = s.exam_id;
  // The payload is embedded as JSON text, so a reader of the document has to parse it a second
  // time.
  d["payloadJson"] = payload->dump();
  d["progressCurrent"] = progress;
  d["progressTotal"] = s.question_ids.size();
  d["claimDeviceId"] = lane;
  d["origin"] = origin != nullptr && origin->is_string() ? *origin : Json("desktop");
  d["updatedAt"] = stamp;
  d["deletedAt"] = nullptr;
  return d;
}

common::Result<std::optional<Json>, store::StoreError> read_in_progress_doc(store::Connection& conn,
                                                                            std::string_view id) {
  auto row = store::rows_get(conn, "inProgressSession", id);
  if (!row) return common::fail(std::move(row.error()));
  // A row whose data is not an object counts as no document, and projecting then writes a fresh
  // one.
  if (!*row || !(*row)->data.is_object()) return std::optional<Json>{};
  return std::optional<Json>(std::move((*row)->data));
}

bool in_progress_claim_lost(std::optional<std::int64_t> projected_at, const std::optional<Json>& copy,
                            const std::optional<std::string>& lane) {
  if (!copy) return false;
  // A copy no newer than this device's last write cannot have taken the claim, whatever it
  // contains. With projected_at 5,000, a copy stamped 5,000 is still ours; one stamped 6,000 is
  // lost if it is deleted or names another lane, and kept if it names this one. A session never
  // projected counts as 0.
  if (in_progress_updated_at(*copy).value_or(0) <= projected_at.value_or(0)) return false;
  if (deleted(*copy)) return true;
  const Json* claim = progress_member(*copy, "claimDeviceId");
  const std::optional<std::string> claimed =
      claim != nullptr && claim->is_string() ? std::optional<std::string>(claim->get<std::string>()) : std::nullopt;
  // Two empty values are equal, so a copy without a claim is not lost to a device that has no
  // lane.
  return claimed != lane;
}

common::Result<void, store::StoreError> project_in_progress_session(store::Connection& conn, Session& s,
                                                                    std::int64_t now) {
  if (!has_in_progress_copy(s)) return {};
  auto lane = ledger_lane(conn);
  if (!lane) return common::fail(std::move(lane.error()));
  const std::string id = in_progress_doc_id(s);
  auto stored = read_in_progress_doc(conn, id);
  if (!stored) return common::fail(std::move(stored.error()));
  // The claim check lets a deletion pass when its stamp is not newer than projected_at. Without
  // this test such a document would be written again with a null deletedAt and come back to life.
  if (*stored && deleted(**stored)) return {};
  if (in_progress_claim_lost(s.projected_at, *stored, *lane)) return {};
  const std::int64_t stamp = in_progress_write_stamp(now, *stored);
  auto doc = portable_session_json(conn, s, *lane, stamp, now, *stored);
  if (!doc) return common::fail(std::move(doc.error()));
  if (auto w = store::rows_put_merged(conn, "inProgressSession", id, std::move(*doc)); !w) return w;
  // Set only after the write has succeeded, so a failed write leaves the earlier stamp in place.
  s.projected_at = stamp;
  return {};
}

common::Result<void, store::StoreError> withdraw_in_progress_session(store::Connection& conn, const Session& s,
                                                                     std::int64_t now) {
  // The status is not tested, unlike in has_in_progress_copy, so the withdrawal does not depend on
  // whether the caller has already changed it.
  if (!copied_mode(s.mode) || s.config.source) return {};
  // Reads the setting directly because ledger_lane would create one, and a withdrawal has no need
  // of a new lane.
  auto lane = store::device_setting_get(conn, "ledgerLane");
  if (!lane) return common::fail(std::move(lane.error()));
  const std::string id = in_progress_doc_id(s);
  auto stored = read_in_progress_doc(conn, id);
  if (!stored) return common::fail(std::move(stored.error()));
  // A lost claim is reported as success: the other device's document stays as it is, and the
  // caller can still end its own session.
  if (!*stored || deleted(**stored) || in_progress_claim_lost(s.projected_at, *stored, *lane)) return {};
  const std::int64_t stamp = in_progress_write_stamp(now, *stored);
  // Starts from the stored document, so the payload and progress remain those of the last
  // projection and only the claim and the two stamps change.
  Json doc = std::move(**stored);
  doc["claimDeviceId"] = *lane ? Json(**lane) : Json(nullptr);
  doc["updatedAt"] = stamp;
  doc["deletedAt"] = stamp;
  return store::rows_put_merged(conn, "inProgressSession", id, std::move(doc));
}

}  // namespace telv::study
