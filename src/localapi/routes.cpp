/*
 * Turns a local API path and JSON body into a typed request, and holds the table that says how
 * each route is checked and run. A caller resolves a path with find_route, passes the route and
 * body to check_route, and receives either a CheckedRequest or a ready refusal. Each table entry
 * pairs a reader, which validates the body, with either one database job and a shaper for its
 * outcome, or a handler that does the whole work. The reader and the runner of an entry are built
 * for the same request type, so the arguments must be run by the entry that checked them. The
 * table is built once on first use and then shared read-only, and the lookups scan it from the
 * front.
 */
#include "localapi/routes.h"

#include "localapi/route_ports.h"
#include "localapi/route_replies.h"
#include "localapi/router.h"
#include "localapi/screen_handlers.h"

#include <array>
#include <type_traits>
#include <utility>

namespace telv::localapi {
namespace {

// The count must match the rows. Too many rows fail to compile, but too few leave
// value-initialized pairs with an empty path, which find_tutor_path would match for an empty
// input.
constexpr std::array<std::pair<std::string_view, TutorPath>, 6> kTutorPaths{{
    {"local/tutor", TutorPath::tutor},
    {"local/tutor/conversation", TutorPath::conversation},
    {"/api/telv/tutor/op", TutorPath::op},
    {"/api/telv/tutor/quiz", TutorPath::quiz},
    {"/api/telv/tutor/thread", TutorPath::thread},
    {"/api/telv/tutor/diagram", TutorPath::diagram},
}};

bool starts_with(std::string_view s, std::string_view prefix) {
  // An empty prefix matches every string. With prefix "local/duel", both "local/duel" and
  // "local/duel/x" match, while "local/due" is ruled out by the size test before any characters
  // are compared.
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

// ---- Body readers: each makes the typed request of its routes, or answers their refusal.

template <class Req>
using Read = common::Result<Req, LocalApiReply>;

// Used where a refusal does not say which member was at fault; readers that can name one use
// invalid_field_reply instead.
LocalApiReply invalid_body() { return local_api_error(400, ApiCode::invalid_body); }

// A refusal that names a field, or the route's own reply when it names none.
LocalApiReply refused_field(const BodyRead& read, LocalApiReply without_field) {
  // A by-value parameter inside a conditional expression is not moved implicitly, so without
  // std::move this branch would copy the reply. The caller has already built without_field, even
  // when the named field wins.
  return read.field.empty() ? std::move(without_field) : invalid_field_reply(read.field);
}

// Required text member (1 to 64 bytes), else invalid_field naming it.
Read<std::string> required_text(const Json& body, std::string_view key) {
  // A missing member and an unusable one give the same refusal, because body_str_param reports
  // both as an empty optional.
  auto v = body_str_param(body, key);
  if (!v) return common::fail(invalid_field_reply(key));
  return std::move(*v);
}

// Returns a pointer into body, so it is valid only while body lives unchanged; callers copy the
// text before returning. Null means missing or not a string. Empty text still gives a non-null
// pointer, so a caller that needs content must test for it, as read_quiz_resume does.
const std::string* text_member(const Json& body, std::string_view key) {
  const Json* v = body_member(body, key);
  return (v != nullptr && v->is_string()) ? &v->get_ref<const std::string&>() : nullptr;
}

// A foreign reader's verdict as a check: accepted requests go on, a refusal is the route's reply.
template <class OnRefused>
Read<Json> read_with(const BodyRead& read, OnRefused on_refused) {
  // Any kind other than accepted counts as a refusal, so a newly added kind would be refused here
  // rather than let through.
  if (read.kind == BodyRead::Kind::accepted) return read.request;
  return common::fail(on_refused(read));
}

// Wraps the accepted JSON in ReadRequest, giving several routes one request type. The refusal is a
// plain function pointer, so a lambda passed here cannot capture anything.
Read<ReadRequest> read_request(const BodyRead& read, LocalApiReply (*on_refused)(const BodyRead&)) {
  auto req = read_with(read, on_refused);
  if (!req) return common::fail(req.error());
  return ReadRequest{std::move(*req)};
}

// The two stock refusals for read_with and read_request: this one passes on the field named by the
// verdict, the next drops it and answers for the body as a whole.
LocalApiReply refused_as_named(const BodyRead& r) { return invalid_field_reply(r.field); }
LocalApiReply refused_as_body(const BodyRead&) { return invalid_body(); }

// Accepts whatever body arrives without looking at it; the unused parameters keep the signature
// that Reader requires.
Read<NoArgs> read_nothing(const Json&, const CheckContext&) { return NoArgs{}; }

// The exam is optional here: when none is read the request carries an empty optional and the job
// decides what that means. Compare read_active_exam, which refuses.
Read<ExamRequest> read_exam(const Json& body, const CheckContext&) { return ExamRequest{body_str_param(body, "exam")}; }

Read<IdRequest> read_id(const Json& body, const CheckContext&) {
  auto id = required_text(body, "id");
  if (!id) return common::fail(id.error());
  return IdRequest{std::move(*id)};
}

Read<StudyRequest> read_study(const Json& body, const CheckContext&) {
  // This reader never refuses. When no usable "random" is read the value becomes false, so a bare
  // body asks for the non-random form.
  return StudyRequest{body_str_param(body, "exam"), body_bool_param(body, "random").value_or(false)};
}

Read<ReviewRequest> read_review(const Json& body, const CheckContext&) {
  auto kind = body_str_param(body, "kind");
  // The kind is a closed set of two words compared exactly, and it is checked first because the
  // job relies on it. The filters below are optional and cannot cause a refusal.
  if (!kind || (*kind != "mistakes" && *kind != "bookmarks")) return common::fail(invalid_field_reply("kind"));
  // Unlike the other flags read with a default, "full" falls back to true, so a caller has to send
  // false explicitly to turn it off.
  return ReviewRequest{std::move(*kind), body_str_param(body, "exam"), body_str_param(body, "subject"),
                       body_str_param(body, "q"), body_bool_param(body, "full").value_or(true)};
}

// Never refuses: each filter that cannot be read is simply left empty.
Read<HistoryRequest> read_history(const Json& body, const CheckContext&) {
  auto mode = body_str_param(body, "mode");
  // The members are filled by position. "before" is read twice, as an integer and as text, so the
  // job gets both readings of the one member and can use whichever is present.
  return HistoryRequest{body_str_param(body, "exam"),           mode ? is_quiz_mode(*mode) : std::nullopt,
                        body_bool_param(body, "starred").value_or(false), body_int_param(body, "before"),
                        body_str_param(body, "before"),         body_str_param(body, "id")};
}

Read<ActiveExamRequest> read_active_exam(const Json& body, const CheckContext&) {
  auto exam = body_str_param(body, "exam");
  // With exam as the one member of this request, its absence is answered as an invalid body and
  // not as a named field.
  if (!exam) return common::fail(invalid_body());
  return ActiveExamRequest{std::move(*exam)};
}

Read<ReadRequest> read_ask_question(const Json& body, const CheckContext& ctx) {
  // Every refusal becomes a not-found reply, whatever field the verdict names, since this request
  // opens a screen and is not a form to correct.
  return read_request(ctx.ports.quiz->read_ask_question_request(body), [](const BodyRead&) { return not_found_reply(); });
}

// Never refuses. An unknown shelf falls back to "tests", and a selection that is not a deck is
// dropped, so a stale link still opens the library.
Read<LibraryRequest> read_library(const Json& body, const CheckContext& ctx) {
  const std::string* shelf = text_member(body, "shelf");
  const Json* sel = body_member(body, "sel");
  // "sel" is put under the "deck" key so that the shared scope parser judges it. For example,
  // {"sel": "x"} is parsed as {"deck": "x"}, and a missing "sel" is parsed as {"deck": null}.
  const ScopeRead scope = ctx.ports.library->flashcards_parse_scope(Json{{"deck", sel ? *sel : Json(nullptr)}});
  std::optional<std::string> selected;
  // Acceptance alone is not enough: the parser can also accept a scope of another kind, and
  // scope.id is taken as a deck id only when the kind says deck.
  if (scope.kind == ScopeRead::Kind::accepted && scope.scope.kind == FlashcardScope::Kind::deck) {
    selected = scope.scope.id;
  }
  return LibraryRequest{(shelf && *shelf == "decks") ? "decks" : "tests", std::move(selected)};
}

Read<ScopeRequest> read_review_scope(const Json& body, const CheckContext& ctx) {
  const ScopeRead scope = ctx.ports.library->flashcards_parse_scope(body);
  // A scope covering all cards is allowed for a review, unlike in the two cram readers, which need
  // one deck or folder.
  if (scope.kind == ScopeRead::Kind::refused) return common::fail(invalid_field_reply("scope"));
  return ScopeRequest{scope.scope};
}

Read<CramScreenRequest> read_cram_screen(const Json& body, const CheckContext& ctx) {
  const ScopeRead scope = ctx.ports.library->flashcards_parse_scope(body);
  // The kind of the scope is looked at only once the parse was not refused. A scope of all cards
  // is turned away too, because cramming works on a chosen set.
  if (scope.kind == ScopeRead::Kind::refused || scope.scope.kind == FlashcardScope::Kind::all) {
    return common::fail(not_found_reply());
  }
  // The seed and the position come from helpers that read the same body; neither can make this
  // reader refuse.
  return CramScreenRequest{scope.scope, cram_seed_param(body), cram_after_param(body)};
}

// This reader and read_notes differ only in the trailing flag. Both routes run
// handouts_list_screen_job, which tells the two lists apart by that flag.
Read<HandoutsRequest> read_handouts(const Json& body, const CheckContext&) {
  return HandoutsRequest{body_str_param(body, "exam"), false};
}
Read<HandoutsRequest> read_notes(const Json& body, const CheckContext&) {
  return HandoutsRequest{body_str_param(body, "exam"), true};
}

Read<SubjectRequest> read_subject(const Json& body, const CheckContext&) {
  // The text is required, so a body without it is answered with invalid_field naming "subject"
  // before any job is queued.
  auto subject = required_text(body, "subject");
  if (!subject) return common::fail(subject.error());
  return SubjectRequest{std::move(*subject)};
}

Read<ReadRequest> read_quiz_start(const Json& body, const CheckContext& ctx) {
  // The quiz port owns the rules for this body. Its verdict names the offending field, and that
  // name goes into the reply.
  return read_request(ctx.ports.quiz->read_quiz_start_request(body), refused_as_named);
}
Read<ReadRequest> read_quiz_answer(const Json& body, const CheckContext& ctx) {
  return read_request(ctx.ports.quiz->read_quiz_answer_request(body), refused_as_named);
}
Read<ReadRequest> read_tutor_ask(const Json& body, const CheckContext& ctx) {
  // The reply names "source" for every refusal, whichever part of the body the quiz port objected
  // to.
  return read_request(ctx.ports.quiz->read_tutor_ask_request(body),
                      [](const BodyRead&) { return invalid_field_reply("source"); });
}

Read<QuizFinishRequest> read_quiz_finish(const Json& body, const CheckContext&) {
  auto id = required_text(body, "id");
  if (!id) return common::fail(id.error());
  // The time zone is optional: a missing or non-text "tz" gives an empty optional and the quiz can
  // still be finished. The text is copied because the pointer refers into body.
  const std::string* tz = text_member(body, "tz");
  return QuizFinishRequest{std::move(*id), tz ? std::optional<std::string>(*tz) : std::nullopt};
}

Read<QuizResumeRequest> read_quiz_resume(const Json& body, const CheckContext&) {
  const std::string* sid = text_member(body, "sessionId");
  // Accepts 1 to 160 bytes: a text of 160 passes and one of 161 is refused. This limit is separate
  // from the 64 bytes of required_text, which is why the member is read through text_member.
  if (sid == nullptr || sid->empty() || sid->size() > 160) return common::fail(invalid_body());
  bool replace = false;
  if (const Json* rep = body_member(body, "replace")) {
    // A "replace" that is present but not a boolean is refused rather than read as false, so a
    // malformed request cannot quietly take the default.
    if (!rep->is_boolean()) return common::fail(invalid_body());
    replace = rep->get<bool>();
  }
  return QuizResumeRequest{*sid, replace};
}

// Shared by bookmark and star, which differ only in the key that carries the id. The id is checked
// first, so a body lacking both members is refused for the id.
Read<ToggleRequest> read_toggle(const Json& body, std::string_view id_key) {
  auto id = required_text(body, id_key);
  if (!id) return common::fail(id.error());
  auto on = body_bool_param(body, "on");
  // There is no default for "on": the request states the wanted state instead of flipping the
  // current one, so sending it twice asks for the same result.
  if (!on) return common::fail(invalid_field_reply("on"));
  return ToggleRequest{std::move(*id), *on};
}
Read<ToggleRequest> read_bookmark(const Json& body, const CheckContext&) { return read_toggle(body, "questionId"); }
Read<ToggleRequest> read_star(const Json& body, const CheckContext&) { return read_toggle(body, "id"); }

// Accepts a settings change, a progress reset, or both in one request. An empty object stands for
// no change until "fields" is read.
Read<SettingsWriteRequest> read_settings(const Json& body, const CheckContext& ctx) {
  SettingsWriteRequest req{Json::object(), false};
  if (const Json* fields = body_member(body, "fields")) {
    auto change = read_with(ctx.ports.handouts->validate_settings_fields(*fields),
                            [](const BodyRead& r) { return refused_field(r, invalid_body()); });
    if (!change) return common::fail(change.error());
    // The later test with empty() and the handler expect an object of settings, so an accepted
    // value of another JSON type is refused here.
    if (!change->is_object()) return common::fail(invalid_body());
    req.change = std::move(*change);
  }
  if (const Json* reset = body_member(body, "reset_progress")) {
    // Only the literal true is accepted. False is refused instead of ignored, so the member's
    // presence always means a reset.
    if (!reset->is_boolean() || !reset->get<bool>()) return common::fail(invalid_body());
    req.reset = true;
  }
  // A request must do something: {"fields": {}} alone can be refused here as empty, while the same
  // body with "reset_progress": true passes.
  if (req.change.empty() && !req.reset) return common::fail(invalid_body());
  return req;
}

Read<NoArgs> read_delete_confirm(const Json& body, const CheckContext&) {
  const std::string* confirm = text_member(body, "confirm");
  // The word must match exactly, case included. It serves only as a gate, so nothing of it is
  // handed on and the route receives NoArgs.
  if (confirm == nullptr || *confirm != "confirm") return common::fail(invalid_body());
  return NoArgs{};
}

// Leaves the checking of the members to the job, whose shaper then also answers for a malformed
// body.
Read<BodyRequest> read_whole(const Json& body, const CheckContext&) { return BodyRequest{body}; }

Read<LibraryPictureRequest> read_picture(const Json& body, const CheckContext&) {
  return read_library_picture_request(body);
}

Read<GradeRequest> read_grade(const Json& body, const CheckContext&) {
  const std::string* id_text = text_member(body, "id");
  // A missing or non-text id is passed on as an empty optional, so flashcard_id_param makes the
  // one decision on what counts as a card id.
  auto id = flashcard_id_param(id_text ? std::optional<std::string_view>(*id_text) : std::nullopt);
  if (!id) return common::fail(invalid_field_reply("id"));
  auto rating = body_int_param(body, "rating");
  // Ratings run from 1 to 4 inclusive: 0 and 5 are both refused. The test for an empty optional
  // must come first, since the comparisons dereference it.
  if (!rating || *rating < 1 || *rating > 4) return common::fail(invalid_field_reply("rating"));
  std::optional<std::int64_t> last_review;
  // The review screen shows null for a card never graded and sends it back as loaded.
  if (const Json* lr = body_member(body, "lastReview"); lr != nullptr && !lr->is_null()) {
    // By now the member is known to be present and not null, so an empty result means a value of
    // the wrong form. It is refused, because dropping it would look like a card never graded.
    last_review = body_int_param(body, "lastReview");
    if (!last_review) return common::fail(invalid_field_reply("lastReview"));
  }
  return GradeRequest{std::move(*id), *rating, last_review};
}

Read<CramResultRequest> read_cram_result(const Json& body, const CheckContext& ctx) {
  // The quiz port checks the activity itself; the deck or folder is checked separately below, and
  // both parts must pass.
  auto result = read_with(ctx.ports.quiz->read_cram_result_request(body), refused_as_body);
  if (!result) return common::fail(result.error());
  const std::string* deck = text_member(body, "deckId");
  const std::string* folder = text_member(body, "folderId");
  // Exactly one of the two must be given as text. Both missing makes the sides true and true, both
  // present makes them false and false; either way they are equal and the body is refused.
  if ((deck == nullptr) == (folder == nullptr)) return common::fail(invalid_body());
  // The body uses "deckId" and "folderId" while the scope parser reads "deck" and "folder", so a
  // small body with the parser's keys is built from the one that was given.
  const Json scope_body = deck != nullptr ? Json{{"deck", *deck}} : Json{{"folder", *folder}};
  const ScopeRead scope = ctx.ports.library->flashcards_parse_scope(scope_body);
  // The id may still be turned down by the parser, so its verdict is checked again. The test for
  // all cards keeps a result tied to one deck or folder.
  if (scope.kind != ScopeRead::Kind::accepted || scope.scope.kind == FlashcardScope::Kind::all) {
    return common::fail(invalid_body());
  }
  return CramResultRequest{std::move(*result), scope.scope};
}

// The handout writes refuse once their body is read when the content store is not open.
LocalApiReply content_store_closed() { return local_api_error(503, ApiCode::store_unavailable); }

Read<HandoutMarkRequest> read_handout_mark(const Json& body, const CheckContext& ctx) {
  auto handout_id = body_str_param(body, "handoutId");
  // The null test guards the dereference, and the id must have the form of a UUID. Whether such a
  // handout exists is not asked here.
  if (!handout_id || !is_uuid_text(*handout_id)) return common::fail(invalid_field_reply("handoutId"));
  auto read = body_bool_param(body, "read");
  if (!read) return common::fail(invalid_field_reply("read"));
  std::optional<std::string> last_block;
  // Missing and null both mean that no block is given and leave last_block empty. Any other value
  // has to be a text of 1 to 16 bytes: 16 passes, 17 is refused.
  if (const Json* lb = body_member(body, "lastBlockId"); lb != nullptr && !lb->is_null()) {
    if (!lb->is_string()) return common::fail(invalid_field_reply("lastBlockId"));
    const auto& t = lb->get_ref<const std::string&>();
    if (t.empty() || t.size() > 16) return common::fail(invalid_field_reply("lastBlockId"));
    last_block = t;
  }
  // This comes after the field checks, so a malformed body gets its 400-style field refusal even
  // while the store is closed, and only a well-formed one is told that the store is unavailable.
  if (!ctx.content_store_open) return common::fail(content_store_closed());
  return HandoutMarkRequest{std::move(*handout_id), *read, std::move(last_block)};
}

Read<HandoutReadingRequest> read_handout_reading(const Json& body, const CheckContext& ctx) {
  auto handout_id = body_str_param(body, "handoutId");
  if (!handout_id || !is_uuid_text(*handout_id)) return common::fail(invalid_field_reply("handoutId"));
  auto last_block = body_str_param(body, "lastBlockId");
  // Here the block is required, whereas read_handout_mark lets it be missing or null.
  if (!last_block) return common::fail(invalid_field_reply("lastBlockId"));
  if (!ctx.content_store_open) return common::fail(content_store_closed());
  return HandoutReadingRequest{std::move(*handout_id), std::move(*last_block)};
}

Read<BodyRequest> read_handout_body(const Json& body, const CheckContext& ctx) {
  // The store is the only condition tested; the members of the body are left to the job, which
  // receives it whole.
  if (!ctx.content_store_open) return common::fail(content_store_closed());
  return BodyRequest{body};
}

Read<ReadRequest> read_question_report(const Json& body, const CheckContext& ctx) {
  // Both report readers ask the online port for the verdict and reduce a refusal to a general
  // invalid body, without the field name.
  return read_request(ctx.ports.online->question_report_body(body), refused_as_body);
}
Read<ReadRequest> read_handout_report(const Json& body, const CheckContext& ctx) {
  return read_request(ctx.ports.online->handout_report_body(body), refused_as_body);
}

// ---- Entries: a reader, then one job and the shaper of its outcome, or a handler.

// What a route's job has besides the connection: the ports, its checked request, and the call's
// user and content store (taken before the job leaves for the database).
template <class Req>
struct JobInput {
  RoutePorts ports;
  Req req;
  // Held as the job's own string, so the job does not have to reach back into the RouteCall while
  // it runs on a database connection.
  std::string user_id;
  ContentHandle content;
};

// Readers, jobs and shapers are plain function pointers, so they keep no state between calls; what
// they need arrives through their parameters.
template <class Req>
using Reader = Read<Req> (*)(const Json&, const CheckContext&);
// The input is const, so a job that is run a second time starts from the same request as the first
// run.
template <class Req, class T>
using Job = JobAnswer<T> (*)(Conn&, const JobInput<Req>&);
template <class T>
using Shaper = LocalApiReply (*)(const JobAnswer<T>&);
// A handler gets the live RouteCall and owns its request, and it arranges any database work
// itself.
template <class Req>
using Handler = RouteAnswer (*)(RouteCall&, Req);

// Hides the request type of a reader behind one common signature, so entries with different
// requests fit in one table. The typed result goes into RouteArgs and is taken out again by the
// runner of the same entry.
template <class Req>
auto checked_by(Reader<Req> read) {
  return [read](const Json& body, const CheckContext& ctx) -> common::Result<RouteArgs, LocalApiReply> {
    auto req = read(body, ctx);
    if (!req) return common::fail(std::move(req.error()));
    return RouteArgs{std::move(*req)};
  };
}

// A coroutine: it suspends while the job runs and then shapes the outcome. The call is held by
// reference and must outlive the suspension; the request is taken by value and moved into the
// job's input.
template <class Req, class T>
RouteAnswer run_job(RouteCall& call, Req req, Job<Req, T> job, Shaper<T> shape, JobAccess access) {
  auto pending = db_call<T>(
      call,
      [job, in = JobInput<Req>{call.ports, std::move(req), call.user_id, call.env.managed_store_handle()}](Conn& c) {
        return job(c, in);
      },
      access);
  auto out = co_await std::move(pending);
  // The shaper runs after the await, outside the job, and sees success and failure alike, so it
  // has to answer for both.
  co_return shape(out);
}

// Req is deduced from the reader and T from the shaper. The job sits in type_identity_t, which
// keeps it out of deduction; otherwise a lambda would not match a function pointer type and the
// table rows would not compile.
template <class Req, class T>
RouteEntry job_route(Route route, std::string_view path, JobAccess access, Reader<Req> read,
                     std::type_identity_t<Job<Req, T>> job, Shaper<T> shape) {
  // The access is stored in the entry and also captured for the run, so what the table states and
  // what db_call receives cannot differ. std::get<Req> finds its type because checked_by stored a
  // Req from this same reader.
  return {route, path, access, checked_by(read), [job, shape, access](RouteCall& call, RouteArgs args) {
            return run_job<Req, T>(call, std::move(std::get<Req>(args)), job, shape, access);
          }};
}

// A route that only reads: its job runs on a reading connection.
template <class Req, class T>
RouteEntry reads(Route route, std::string_view path, Reader<Req> read, std::type_identity_t<Job<Req, T>> job,
                 Shaper<T> shape) {
  return job_route<Req, T>(route, path, JobAccess::read, read, job, shape);
}

// A route that changes the account's data: its job runs on the writing worker.
template <class Req, class T>
RouteEntry writes(Route route, std::string_view path, Reader<Req> read, std::type_identity_t<Job<Req, T>> job,
                  Shaper<T> shape) {
  return job_route<Req, T>(route, path, JobAccess::write, read, job, shape);
}

template <class Req>
RouteEntry handled(Route route, std::string_view path, Reader<Req> read, std::type_identity_t<Handler<Req>> handler) {
  // The access is empty because no single job stands behind the route. As in job_route, the reader
  // and handler share Req, which keeps std::get<Req> matched to what was stored.
  return {route, path, std::nullopt, checked_by(read), [handler](RouteCall& call, RouteArgs args) {
            return handler(call, std::move(std::get<Req>(args)));
          }};
}

// Fixes the member name and the job's result type, which gives wrapped_value the one-argument form
// a Shaper needs and lets T be deduced. The next function does the same for an optional book.
LocalApiReply settings_reply(const JobAnswer<Json>& a) { return wrapped_value(a, "settings"); }
LocalApiReply book_reply(const JobAnswer<std::optional<Json>>& a) { return wrapped_found(a, "book"); }

// A route is its value in `Route` and its entry here, in the same order. A job reads its request
// as `in.req`; a read's job may run twice (again on the writer when it tried to write after all).
std::vector<RouteEntry> make_route_table() {
  using R = Route;
  // The vector is filled by copying from an initializer list, so whatever an entry captures must
  // be copyable. Choosing reads or writes for a row decides the connection its job gets, and the
  // lambda's "in" takes its type from the row's reader.
  return {
      reads(R::home, "local/home", read_exam,
            [](Conn& c, const auto& in) { return in.ports.screens->screens_home_job(c, in.req); }, value_or_failure),
      reads(R::study, "local/study", read_study,
            [](Conn& c, const auto& in) { return in.ports.quiz->study_screen_job(c, today_local_date(), in.req); },
            value_or_failure),
      reads(R::review, "local/review", read_review,
            [](Conn& c, const auto& in) { return in.ports.results->review_screen_job(c, in.req); }, value_or_failure),
      reads(R::history, "local/history", read_history,
            [](Conn& c, const auto& in) { return in.ports.results->history_screen_job(c, in.req); }, value_or_failure),
      reads(R::session, "local/session", read_id,
            [](Conn& c, const auto& in) { return in.ports.results->session_detail_job(c, in.req.id); }, found_or_not),
      reads(R::analytics, "local/analytics", read_exam,
            [](Conn& c, const auto& in) { return in.ports.results->analytics_screen_job(c, in.req); }, value_or_failure),
      reads(R::settings, "local/settings", read_nothing,
            [](Conn& c, const auto& in) { return in.ports.screens->screens_settings_job(c); }, settings_reply),
      reads(R::first_run, "local/first-run", read_nothing,
            [](Conn& c, const auto& in) { return in.ports.screens->screens_first_run_job(c); }, first_run_reply),
      writes(R::first_run_done, "local/first-run-done", read_nothing,
             [](Conn& c, const auto& in) { return in.ports.screens->screens_first_run_done_job(c); }, done_ok),
      writes(R::setup_done, "local/setup-done", read_nothing,
             [](Conn& c, const auto& in) { return in.ports.screens->screens_setup_done_job(c); }, done_ok),
      writes(R::active_exam, "local/active-exam", read_active_exam,
             [](Conn& c, const auto& in) { return in.ports.screens->screens_active_exam_job(c, in.req.exam); },
             flag_ok_or_not_found),
      handled(R::quiz, "local/quiz", read_id, quiz_screen),
      handled(R::ask_question, "local/ask/question", read_ask_question, ask_question),
      reads(R::library, "local/library", read_library,
            [](Conn& c, const auto& in) { return in.ports.library->library_screen_job(c, in.req); }, value_or_failure),
      reads(R::library_test, "local/library/test", read_id,
            [](Conn& c, const auto& in) { return in.ports.library->library_test_screen_job(c, in.req.id); },
            found_or_not),
      reads(R::flashcards_review, "local/flashcards/review", read_review_scope,
            [](Conn& c, const auto& in) { return in.ports.library->flashcards_review_screen_job(c, in.req.scope); },
            found_or_not),
      reads(R::flashcards_cram, "local/flashcards/cram", read_cram_screen,
            [](Conn& c, const auto& in) {
              // The seed is worked out inside the job, from the optional value that
              // read_cram_screen took from the body.
              return in.ports.library->flashcards_cram_screen_job(c, in.req.scope, cram_seed(in.req.seed), in.req.after);
            },
            found_or_not),
      reads(R::handouts, "local/handouts", read_handouts,
            [](Conn& c, const auto& in) { return in.ports.handouts->handouts_list_screen_job(c, in.req); },
            value_or_failure),
      reads(R::handouts_notes, "local/handouts/notes", read_notes,
            [](Conn& c, const auto& in) { return in.ports.handouts->handouts_list_screen_job(c, in.req); },
            value_or_failure),
      reads(R::handouts_book, "local/handouts/book", read_subject,
            [](Conn& c, const auto& in) { return in.ports.handouts->handouts_book_screen_job(c, in.req.subject); },
            book_reply),
      handled(R::handout, "local/handout", read_id, handout_screen),
      handled(R::handout_active, "local/handout-active", read_nothing, handout_active),
      handled(R::handout_audio_index, "local/handout-audio-index", read_nothing, audio_index),
      handled(R::announcements, "local/announcements", read_nothing,
              [](RouteCall& call, NoArgs) { return forward_to_backend(call.env, "/v1/announcements", std::nullopt); }),
      handled(R::credits, "local/credits", read_nothing, credits),
      writes(R::quiz_start, "/api/telv/quiz/start", read_quiz_start,
             [](Conn& c, const auto& in) { return in.ports.quiz->quiz_start_job(c, in.req.request); }, quiz_start_reply),
      handled(R::quiz_answer, "/api/telv/quiz/answer", read_quiz_answer, quiz_answer),
      handled(R::quiz_finish, "/api/telv/quiz/finish", read_quiz_finish, quiz_finish),
      writes(R::quiz_resume, "/api/telv/quiz/resume", read_quiz_resume,
             [](Conn& c, const auto& in) { return in.ports.quiz->quiz_resume_job(c, in.req); }, quiz_resume_reply),
      handled(R::quiz_abandon, "/api/telv/quiz/abandon", read_id, quiz_abandon),
      writes(R::bookmark, "/api/telv/bookmark", read_bookmark,
             [](Conn& c, const auto& in) { return in.ports.quiz->bookmark_toggle_job(c, in.req); },
             flag_ok_or_not_found),
      writes(R::session_star, "/api/telv/session-star", read_star,
             [](Conn& c, const auto& in) { return in.ports.screens->screens_session_star_job(c, in.req); },
             flag_ok_or_not_found),
      handled(R::settings_write, "/api/telv/settings", read_settings, settings_write),
      handled(R::delete_account, "/api/telv/delete-account", read_delete_confirm,
              [](RouteCall& call, NoArgs) { return delete_account_route(call); }),
      writes(R::library_op, "/api/telv/library/op", read_whole,
             [](Conn& c, const auto& in) { return in.ports.library->library_apply_op_job(c, in.req.body); },
             library_op_reply),
      writes(R::library_test_finish, "/api/telv/library/test-finish", read_whole,
             [](Conn& c, const auto& in) { return in.ports.library->library_test_finish_job(c, in.req.body); },
             library_test_finish_reply),
      handled(R::library_image, "/api/telv/library/image", read_picture, library_picture),
      writes(R::flashcards_grade, "/api/telv/flashcards/grade", read_grade,
             [](Conn& c, const auto& in) { return in.ports.library->flashcards_grade_job(c, in.req); }, grade_reply),
      writes(R::cram_result, "/api/telv/flashcards/cram", read_cram_result,
             [](Conn& c, const auto& in) { return in.ports.quiz->cram_activity_job(c, in.req, today_local_date()); },
             cram_activity_reply),
      writes(R::handout_mark, "/api/telv/handout-mark", read_handout_mark,
             [](Conn& c, const auto& in) {
               // The store handle and user come from the input captured with the call. The reader
               // has already refused the request if the store was reported closed at check time.
               return in.ports.handouts->handout_mark_read_job(c, in.req, in.content, in.user_id);
             },
             screens_error_reply),
      writes(R::handout_reading, "/api/telv/handout-reading", read_handout_reading,
             [](Conn& c, const auto& in) {
               return in.ports.handouts->handout_reading_job(c, in.req, in.content, in.user_id);
             },
             screens_error_reply),
      writes(R::handout_marks, "/api/telv/handout-marks", read_handout_body,
             [](Conn& c, const auto& in) {
               return in.ports.handouts->handout_marks_job(c, in.req.body, in.content, in.user_id);
             },
             study_write_body_reply),
      writes(R::handout_bookmark, "/api/telv/handout-bookmark", read_handout_body,
             [](Conn& c, const auto& in) {
               return in.ports.handouts->handout_bookmark_job(c, in.req.body, in.content, in.user_id);
             },
             study_write_body_reply),
      handled(R::report, "/api/telv/report", read_question_report,
              [](RouteCall& call, ReadRequest req) {
                // Both report rows share report_route, so each must pass its own route value to
                // tell the two kinds apart.
                return call.ports.online->report_route(call, Route::report, std::move(req.request));
              }),
      handled(R::report_handout, "/api/telv/report-handout", read_handout_report,
              [](RouteCall& call, ReadRequest req) {
                return call.ports.online->report_route(call, Route::report_handout, std::move(req.request));
              }),
      handled(R::tutor_ask, "/api/telv/tutor/ask", read_tutor_ask, tutor_ask),
  };
}

}  // namespace

const std::vector<RouteEntry>& route_table() {
  // Initialization of a function-local static happens once even with concurrent first calls. The
  // table is never changed afterwards, so references and pointers to its entries stay good until
  // the program ends.
  static const std::vector<RouteEntry> table = make_route_table();
  return table;
}

const RouteEntry* find_route_entry(std::string_view path) {
  for (const RouteEntry& e : route_table()) {
    // The whole path must match, byte for byte: a trailing slash or a query string makes it a
    // different path. The sizes are compared first, which skips most rows cheaply.
    if (e.path.size() == path.size() && e.path == path) return &e;
  }
  return nullptr;
}

// The reverse of find_route. A route without an entry gives an empty view, which a caller can tell
// from a real path by its length.
std::string_view route_path(Route r) {
  for (const RouteEntry& e : route_table()) {
    if (e.route == r) return e.path;
  }
  return {};
}

std::optional<Route> find_route(std::string_view path) {
  const RouteEntry* e = find_route_entry(path);
  return e ? std::optional<Route>(e->route) : std::nullopt;
}

// Tests the group only, so a path can belong to it without being known. "/api/telv/tutor/ask" is
// in the group and has a table entry, yet find_tutor_path returns nothing for it.
bool in_tutor_group(std::string_view path) {
  return starts_with(path, "local/tutor") || starts_with(path, "/api/telv/tutor/");
}
bool in_duel_group(std::string_view path) {
  return starts_with(path, "local/duel") || starts_with(path, "/api/telv/duel/");
}
bool in_bayanihan_group(std::string_view path) {
  return starts_with(path, "local/bayanihan") || starts_with(path, "/api/telv/bayanihan/");
}

// Exact match against the fixed list: "local/tutor/conversation" gives TutorPath::conversation,
// while a longer path below it gives an empty optional.
std::optional<TutorPath> find_tutor_path(std::string_view path) {
  for (const auto& [p, t] : kTutorPaths) {
    if (p.size() == path.size() && p == path) return t;
  }
  return std::nullopt;
}

// Runs only the reader of the route; no job or handler starts here. The context supplies the ports
// and the store state that some readers need, so it must be filled before the call.
common::Result<CheckedRequest, LocalApiReply> check_route(Route route, const Json& body, const CheckContext& ctx) {
  for (const RouteEntry& e : route_table()) {
    if (e.route != route) continue;
    auto args = e.check(body, ctx);
    if (!args) return common::fail(std::move(args.error()));
    // The route travels with its arguments so that the caller can later pick the same entry to run
    // them, which the typed std::get in the runner depends on.
    return CheckedRequest{route, std::move(*args)};
  }
  // Reached only when no entry carries this route value. It answers with a reply instead of
  // failing hard, so a route value without a row is still handled.
  return common::fail(unavailable_reply());
}

}  // namespace telv::localapi
