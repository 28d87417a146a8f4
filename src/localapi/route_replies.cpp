/*
 * Turns a job's answer into the status and body sent back to the interface. A job that failed gets
 * the common failure reply; one that answered has its value or outcome mapped by the function for
 * its route. map_answer makes that first split and visit_outcome adds the choice by outcome type,
 * so most functions state only what differs. quiz_screen_reply makes the split itself because it
 * may also give no reply, and handout_route_failure_reply starts from a failure text instead of an
 * answer.
 */
#include "localapi/route_replies.h"

#include <type_traits>

namespace telv::localapi {
namespace {

// Inherits the call operators of the lambdas it is given, so overload resolution picks the one
// whose parameter fits the outcome held.
template <class... Fs>
struct Overload : Fs... {
  using Fs::operator()...;
};

// on_value runs at most once and before this returns, so callers may capture their own parameters
// by reference.
template <class T, class F>
LocalApiReply map_answer(const JobAnswer<T>& a, F&& on_value) {
  if (!a) return job_failure_reply(a.error());
  return on_value(*a);
}

// std::visit needs a lambda for every alternative, so an outcome added to a variant without one
// here fails to compile. The lambdas must also share one return type, LocalApiReply.
template <class V, class... Fs>
LocalApiReply visit_outcome(const JobAnswer<V>& a, Fs&&... fs) {
  return map_answer(a, [&](const V& v) { return std::visit(Overload{std::forward<Fs>(fs)...}, v); });
}

LocalApiReply id_reply(const char* key, const std::string& id) { return {200, Json{{key, id}}}; }

}  // namespace

// The reason is not looked at: every JobFailure value gives the same reply.
LocalApiReply job_failure_reply(JobFailure) { return failed_reply(); }

LocalApiReply value_or_failure(const JobAnswer<Json>& a) {
  return map_answer(a, [](const Json& v) { return value_reply(v); });
}

// The test is on the optional, not on the JSON inside it: a found JSON null or false still gives
// 200.
LocalApiReply found_or_not(const JobAnswer<std::optional<Json>>& a) {
  return map_answer(a, [](const std::optional<Json>& v) { return v ? value_reply(*v) : not_found_reply(); });
}

LocalApiReply wrapped_value(const JobAnswer<Json>& a, const char* key) {
  return map_answer(a, [key](const Json& v) { return LocalApiReply{200, Json{{key, v}}}; });
}

LocalApiReply wrapped_found(const JobAnswer<std::optional<Json>>& a, const char* key) {
  return map_answer(a, [key](const std::optional<Json>& v) {
    return v ? LocalApiReply{200, Json{{key, *v}}} : not_found_reply();
  });
}

LocalApiReply flag_ok_or_not_found(const JobAnswer<bool>& a) {
  return map_answer(a, [](bool ok) { return ok ? ok_reply() : not_found_reply(); });
}

LocalApiReply done_ok(const JobAnswer<Done>& a) {
  return map_answer(a, [](const Done&) { return ok_reply(); });
}

// False is an answer here, not a miss: it gives 200 {"done": false}, where flag_ok_or_not_found
// would give 404.
LocalApiReply first_run_reply(const JobAnswer<bool>& a) {
  return map_answer(a, [](bool done) { return LocalApiReply{200, Json{{"done", done}}}; });
}

LocalApiReply ask_question_reply(const JobAnswer<std::optional<Json>>& a, const std::string& back) {
  return map_answer(a, [&](const std::optional<Json>& q) {
    LocalApiReply r{200, Json::object()};
    // No question is still a 200, with an explicit null so that the key is present in both cases.
    r.body["question"] = q ? *q : Json(nullptr);
    r.body["back"] = back;
    return r;
  });
}

// A session already in progress is also a 200; the key tells the two apart, "activeId" instead of
// "id".
LocalApiReply quiz_start_reply(const JobAnswer<QuizStartOutcome>& a) {
  return visit_outcome(
      a, [](const Started& s) { return id_reply("id", s.id); },
      [](const InProgress& p) { return id_reply("activeId", p.id); },
      [](const NotFound&) { return not_found_reply(); },
      [](const EmptyPool&) { return local_api_error(409, ApiCode::empty_pool); });
}

LocalApiReply quiz_resume_reply(const JobAnswer<QuizResumeOutcome>& a) {
  return visit_outcome(
      a, [](const Started& s) { return id_reply("id", s.id); },
      [](const InProgress& p) { return id_reply("activeId", p.id); },
      [](const NotFound&) { return not_found_reply(); },
      [](const EmptyPool&) { return local_api_error(409, ApiCode::empty_pool); },
      [](const TooLarge&) { return local_api_error(409, ApiCode::too_large); });
}

LocalApiReply quiz_answer_reply(const JobAnswer<QuizAnswerOutcome>& a) {
  return visit_outcome(
      a,
      [](const Answered& ans) { return LocalApiReply{200, Json{{"item", ans.item ? *ans.item : Json(nullptr)}}}; },
      // The caller hands a session that is not local to the guided quiz before asking here.
      [](const NotLocal&) { return not_found_reply(); },
      [](const BadField& b) { return invalid_field_reply(b.field); },
      [](const Locked&) { return local_api_error(409, ApiCode::locked); },
      [](const TimeUp&) { return local_api_error(409, ApiCode::time_up); },
      [](const Moved&) { return local_api_error(409, ApiCode::moved); });
}

LocalApiReply quiz_finish_reply(const JobAnswer<QuizFinishOutcome>& a) {
  return visit_outcome(
      a, [](const Finished& f) { return value_reply(f.value); },
      [](const Moved&) { return local_api_error(409, ApiCode::moved); },
      [](const NotLocal&) { return not_found_reply(); });
}

LocalApiReply quiz_abandon_reply(const JobAnswer<QuizAbandonOutcome>& a) {
  return visit_outcome(a, [](const Done&) { return ok_reply(); }, [](const NotLocal&) { return not_found_reply(); });
}

LocalApiReply library_op_reply(const JobAnswer<LibraryOpOutcome>& a) {
  return visit_outcome(
      a, [](const Unreadable&) { return local_api_error(400, ApiCode::invalid_body); },
      [](const Applied& ap) {
        LocalApiReply r = ok_reply();
        // Both keys are added only when the outcome carries them, so an absent value is a missing
        // key and not a null.
        if (ap.id) r.body["id"] = *ap.id;
        if (ap.deleted) r.body["deleted"] = *ap.deleted;
        return r;
      },
      [](const NotFound&) { return not_found_reply(); },
      [](const Refused& ref) {
        LocalApiReply r{400, Json::object()};
        r.body["error"] = "invalid";
        r.body["reason"] = ref.reason;
        return r;
      },
      [](const Changed&) { return local_api_error(409, ApiCode::changed); });
}

LocalApiReply library_test_finish_reply(const JobAnswer<LibraryTestFinishOutcome>& a) {
  return visit_outcome(
      a, [](const Unreadable&) { return local_api_error(400, ApiCode::invalid_body); },
      [](const Finished& f) { return value_reply(f.value); }, [](const NotFound&) { return not_found_reply(); },
      [](const Changed&) { return local_api_error(409, ApiCode::changed); });
}

LocalApiReply grade_reply(const JobAnswer<GradeOutcome>& a) {
  return visit_outcome(
      a, [](const Graded& g) { return value_reply(g.value); }, [](const NotFound&) { return not_found_reply(); },
      [](const Stale& s) {
        // Stale is a 200 with "changed": true, so the caller must read the body and not just the
        // status.
        LocalApiReply r{200, Json::object()};
        r.body["changed"] = true;
        r.body["current"] = s.current ? *s.current : Json(nullptr);
        return r;
      });
}

LocalApiReply cram_activity_reply(const JobAnswer<CramActivityOutcome>& a) {
  return visit_outcome(
      a, [](const Done&) { return ok_reply(); },
      // A cram result refused as too many is a bad request, unlike the study writes' 429.
      [](const TooMany&) { return local_api_error(400, ApiCode::too_many); },
      [](const NotFound&) { return not_found_reply(); });
}

LocalApiReply screens_error_reply(const JobAnswer<StudyWriteOutcome>& a) {
  return visit_outcome(
      a, [](const Done&) { return ok_reply(); },
      [](const DoneWithId& d) {
        LocalApiReply r = ok_reply();
        r.body["id"] = d.id;
        return r;
      },
      [](const NotFound&) { return not_found_reply(); },
      [](const Invalid&) { return local_api_error(400, ApiCode::invalid); },
      [](const TooMany&) { return local_api_error(429, ApiCode::too_many); });
}

// The outcome is a variant inside a variant. The inner one is wrapped again as an answered job, so
// that screens_error_reply stays the one place that gives it a status.
LocalApiReply study_write_body_reply(const JobAnswer<StudyWriteBodyOutcome>& a) {
  return visit_outcome(
      a, [](const Unreadable&) { return local_api_error(400, ApiCode::invalid_body); },
      [](const StudyWriteOutcome& w) { return screens_error_reply(JobAnswer<StudyWriteOutcome>(w)); });
}

std::optional<LocalApiReply> quiz_screen_reply(const JobAnswer<std::optional<Json>>& a) {
  // Both tests must come before `**a` is read. A failure is a reply of its own, while nothing
  // found is handed back for the next stage.
  if (!a) return job_failure_reply(a.error());
  if (!*a) return std::nullopt;
  const Json& v = **a;
  // For example {"moved": true} gives 409, while {"moved": true, "id": "x"}, {"moved": false} and
  // {"moved": "true"} are sent as the screen. is_boolean comes first so that get<bool> meets only
  // a boolean.
  if (v.is_object() && !v.contains("id")) {
    auto moved = v.find("moved");
    if (moved != v.end() && moved->is_boolean() && moved->get<bool>()) return local_api_error(409, ApiCode::moved);
  }
  return value_reply(v);
}

LocalApiReply handout_route_failure_reply(std::string_view failure) {
  if (failure == "handout_gone") return not_found_reply();
  if (failure == "busy") return local_api_error(503, ApiCode::busy);
  if (failure == "offline") return local_api_error(503, ApiCode::offline);
  // Matching is exact, so a text outside the three, such as "unavailable" or "Busy", ends here as
  // 502.
  return local_api_error(502, ApiCode::handout_unavailable);
}

}  // namespace telv::localapi
