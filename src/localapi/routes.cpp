#include "localapi/routes.h"

#include "localapi/route_ports.h"

#include <array>
#include <utility>

namespace telv::localapi {
namespace {

constexpr std::array<std::pair<std::string_view, Route>, 46> kRoutes{{
    {"local/home", Route::home},
    {"local/study", Route::study},
    {"local/review", Route::review},
    {"local/history", Route::history},
    {"local/session", Route::session},
    {"local/analytics", Route::analytics},
    {"local/settings", Route::settings},
    {"local/first-run", Route::first_run},
    {"local/first-run-done", Route::first_run_done},
    {"local/setup-done", Route::setup_done},
    {"local/active-exam", Route::active_exam},
    {"local/quiz", Route::quiz},
    {"local/ask/question", Route::ask_question},
    {"local/library", Route::library},
    {"local/library/test", Route::library_test},
    {"local/flashcards/review", Route::flashcards_review},
    {"local/flashcards/cram", Route::flashcards_cram},
    {"local/handouts", Route::handouts},
    {"local/handouts/notes", Route::handouts_notes},
    {"local/handouts/book", Route::handouts_book},
    {"local/handout", Route::handout},
    {"local/handout-active", Route::handout_active},
    {"local/handout-audio-index", Route::handout_audio_index},
    {"local/announcements", Route::announcements},
    {"local/credits", Route::credits},
    {"/api/telv/quiz/start", Route::quiz_start},
    {"/api/telv/quiz/answer", Route::quiz_answer},
    {"/api/telv/quiz/finish", Route::quiz_finish},
    {"/api/telv/quiz/resume", Route::quiz_resume},
    {"/api/telv/quiz/abandon", Route::quiz_abandon},
    {"/api/telv/bookmark", Route::bookmark},
    {"/api/telv/session-star", Route::session_star},
    {"/api/telv/settings", Route::settings_write},
    {"/api/telv/delete-account", Route::delete_account},
    {"/api/telv/library/op", Route::library_op},
    {"/api/telv/library/test-finish", Route::library_test_finish},
    {"/api/telv/library/image", Route::library_image},
    {"/api/telv/flashcards/grade", Route::flashcards_grade},
    {"/api/telv/flashcards/cram", Route::cram_result},
    {"/api/telv/handout-mark", Route::handout_mark},
    {"/api/telv/handout-reading", Route::handout_reading},
    {"/api/telv/handout-marks", Route::handout_marks},
    {"/api/telv/handout-bookmark", Route::handout_bookmark},
    {"/api/telv/report", Route::report},
    {"/api/telv/report-handout", Route::report_handout},
    {"/api/telv/tutor/ask", Route::tutor_ask},
}};

constexpr std::array<std::pair<std::string_view, TutorPath>, 6> kTutorPaths{{
    {"local/tutor", TutorPath::tutor},
    {"local/tutor/conversation", TutorPath::conversation},
    {"/api/telv/tutor/op", TutorPath::op},
    {"/api/telv/tutor/quiz", TutorPath::quiz},
    {"/api/telv/tutor/thread", TutorPath::thread},
    {"/api/telv/tutor/diagram", TutorPath::diagram},
}};

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

using Check = common::Result<CheckedRequest, LocalApiReply>;

LocalApiReply invalid_body() { return local_api_error(400, ApiCode::invalid_body); }

Check accept(Route r, RouteArgs args) { return CheckedRequest{r, std::move(args)}; }

// A refusal that names a field, or the route's own reply when it names none.
LocalApiReply refused_field(const BodyRead& read, LocalApiReply without_field) {
  return read.field.empty() ? std::move(without_field) : invalid_field_reply(read.field);
}

// Required text member (1 to 64 bytes), else invalid_field naming it.
common::Result<std::string, LocalApiReply> required_text(const Json& body, std::string_view key) {
  auto v = body_str_param(body, key);
  if (!v) return common::fail(invalid_field_reply(key));
  return std::move(*v);
}

const std::string* text_member(const Json& body, std::string_view key) {
  const Json* v = body_member(body, key);
  return (v != nullptr && v->is_string()) ? &v->get_ref<const std::string&>() : nullptr;
}

// A foreign reader's verdict as a check: accepted requests go on; "unavailable" is the route's
// 501 while the owning subsystem is missing.
template <class OnRefused>
common::Result<Json, LocalApiReply> read_with(const BodyRead& read, OnRefused on_refused) {
  switch (read.kind) {
    case BodyRead::Kind::accepted: return read.request;
    case BodyRead::Kind::refused: return common::fail(on_refused(read));
    case BodyRead::Kind::unavailable: break;
  }
  return common::fail(unavailable_reply());
}

Check check_id_route(Route r, const Json& body) {
  auto id = required_text(body, "id");
  if (!id) return common::fail(id.error());
  return accept(r, IdRequest{std::move(*id)});
}

Check check_toggle(Route r, const Json& body, std::string_view id_key) {
  auto id = required_text(body, id_key);
  if (!id) return common::fail(id.error());
  auto on = body_bool_param(body, "on");
  if (!on) return common::fail(invalid_field_reply("on"));
  return accept(r, ToggleRequest{std::move(*id), *on});
}

Check check_settings(const Json& body, const CheckContext& ctx) {
  SettingsWriteRequest req{Json::object(), false};
  if (const Json* fields = body_member(body, "fields")) {
    auto change = read_with(ctx.ports.handouts->validate_settings_fields(*fields),
                            [](const BodyRead& r) { return refused_field(r, invalid_body()); });
    if (!change) return common::fail(change.error());
    if (!change->is_object()) return common::fail(invalid_body());
    req.change = std::move(*change);
  }
  if (const Json* reset = body_member(body, "reset_progress")) {
    if (!reset->is_boolean() || !reset->get<bool>()) return common::fail(invalid_body());
    req.reset = true;
  }
  if (req.change.empty() && !req.reset) return common::fail(invalid_body());
  return accept(Route::settings_write, std::move(req));
}

Check check_grade(const Json& body) {
  const std::string* id_text = text_member(body, "id");
  auto id = flashcard_id_param(id_text ? std::optional<std::string_view>(*id_text) : std::nullopt);
  if (!id) return common::fail(invalid_field_reply("id"));
  auto rating = body_int_param(body, "rating");
  if (!rating || *rating < 1 || *rating > 4) return common::fail(invalid_field_reply("rating"));
  std::optional<std::int64_t> last_review;
  // The review screen shows null for a card never graded and sends it back as loaded.
  if (const Json* lr = body_member(body, "lastReview"); lr != nullptr && !lr->is_null()) {
    last_review = body_int_param(body, "lastReview");
    if (!last_review) return common::fail(invalid_field_reply("lastReview"));
  }
  return accept(Route::flashcards_grade, GradeRequest{std::move(*id), *rating, last_review});
}

Check check_cram_result(const Json& body, const CheckContext& ctx) {
  auto result = read_with(ctx.ports.quiz->read_cram_result_request(body), [](const BodyRead&) { return invalid_body(); });
  if (!result) return common::fail(result.error());
  const std::string* deck = text_member(body, "deckId");
  const std::string* folder = text_member(body, "folderId");
  if ((deck == nullptr) == (folder == nullptr)) return common::fail(invalid_body());
  const Json scope_body = deck != nullptr ? Json{{"deck", *deck}} : Json{{"folder", *folder}};
  const ScopeRead scope = ctx.ports.library->flashcards_parse_scope(scope_body);
  if (scope.kind == ScopeRead::Kind::unavailable) return common::fail(unavailable_reply());
  if (scope.kind != ScopeRead::Kind::accepted || scope.scope.kind == FlashcardScope::Kind::all) {
    return common::fail(invalid_body());
  }
  return accept(Route::cram_result, CramResultRequest{std::move(*result), scope.scope});
}

Check check_handout_mark(const Json& body, const CheckContext& ctx) {
  auto handout_id = body_str_param(body, "handoutId");
  if (!handout_id || !is_uuid_text(*handout_id)) return common::fail(invalid_field_reply("handoutId"));
  auto read = body_bool_param(body, "read");
  if (!read) return common::fail(invalid_field_reply("read"));
  std::optional<std::string> last_block;
  if (const Json* lb = body_member(body, "lastBlockId"); lb != nullptr && !lb->is_null()) {
    if (!lb->is_string()) return common::fail(invalid_field_reply("lastBlockId"));
    const auto& t = lb->get_ref<const std::string&>();
    if (t.empty() || t.size() > 16) return common::fail(invalid_field_reply("lastBlockId"));
    last_block = t;
  }
  if (!ctx.content_store_open) return common::fail(local_api_error(503, ApiCode::store_unavailable));
  return accept(Route::handout_mark, HandoutMarkRequest{std::move(*handout_id), *read, std::move(last_block)});
}

Check check_handout_reading(const Json& body, const CheckContext& ctx) {
  auto handout_id = body_str_param(body, "handoutId");
  if (!handout_id || !is_uuid_text(*handout_id)) return common::fail(invalid_field_reply("handoutId"));
  auto last_block = body_str_param(body, "lastBlockId");
  if (!last_block) return common::fail(invalid_field_reply("lastBlockId"));
  if (!ctx.content_store_open) return common::fail(local_api_error(503, ApiCode::store_unavailable));
  return accept(Route::handout_reading, HandoutReadingRequest{std::move(*handout_id), std::move(*last_block)});
}

}  // namespace

std::string_view route_path(Route r) {
  for (const auto& [path, route] : kRoutes) {
    if (route == r) return path;
  }
  return {};
}

std::optional<Route> find_route(std::string_view path) {
  for (const auto& [p, route] : kRoutes) {
    if (p.size() == path.size() && p == path) return route;
  }
  return std::nullopt;
}

bool in_tutor_group(std::string_view path) {
  return starts_with(path, "local/tutor") || starts_with(path, "/api/telv/tutor/");
}
bool in_duel_group(std::string_view path) {
  return starts_with(path, "local/duel") || starts_with(path, "/api/telv/duel/");
}
bool in_bayanihan_group(std::string_view path) {
  return starts_with(path, "local/bayanihan") || starts_with(path, "/api/telv/bayanihan/");
}

std::optional<TutorPath> find_tutor_path(std::string_view path) {
  for (const auto& [p, t] : kTutorPaths) {
    if (p.size() == path.size() && p == path) return t;
  }
  return std::nullopt;
}

common::Result<CheckedRequest, LocalApiReply> check_route(Route route, const Json& body, const CheckContext& ctx) {
  const RoutePorts& ports = ctx.ports;
  switch (route) {
    case Route::home:
    case Route::analytics:
      return accept(route, ExamRequest{body_str_param(body, "exam")});
    case Route::study:
      return accept(route, StudyRequest{body_str_param(body, "exam"), body_bool_param(body, "random").value_or(false)});
    case Route::review: {
      auto kind = body_str_param(body, "kind");
      if (!kind || (*kind != "mistakes" && *kind != "bookmarks")) return common::fail(invalid_field_reply("kind"));
      return accept(route, ReviewRequest{std::move(*kind), body_str_param(body, "exam"), body_str_param(body, "subject"),
                                         body_str_param(body, "q"), body_bool_param(body, "full").value_or(true)});
    }
    case Route::history: {
      auto mode = body_str_param(body, "mode");
      return accept(route, HistoryRequest{body_str_param(body, "exam"), mode ? is_quiz_mode(*mode) : std::nullopt,
                                          body_bool_param(body, "starred").value_or(false),
                                          body_int_param(body, "before"), body_str_param(body, "before"),
                                          body_str_param(body, "id")});
    }
    case Route::session:
    case Route::quiz:
    case Route::library_test:
    case Route::handout:
    case Route::quiz_abandon:
      return check_id_route(route, body);
    case Route::settings:
    case Route::first_run:
    case Route::first_run_done:
    case Route::setup_done:
    case Route::handout_active:
    case Route::handout_audio_index:
    case Route::announcements:
    case Route::credits:
      return accept(route, NoArgs{});
    case Route::active_exam: {
      auto exam = body_str_param(body, "exam");
      if (!exam) return common::fail(invalid_body());
      return accept(route, ActiveExamRequest{std::move(*exam)});
    }
    case Route::ask_question: {
      auto req = read_with(ports.quiz->read_ask_question_request(body), [](const BodyRead&) { return not_found_reply(); });
      if (!req) return common::fail(req.error());
      return accept(route, ReadRequest{std::move(*req)});
    }
    case Route::library: {
      const std::string* shelf = text_member(body, "shelf");
      const Json* sel = body_member(body, "sel");
      const ScopeRead scope = ports.library->flashcards_parse_scope(Json{{"deck", sel ? *sel : Json(nullptr)}});
      if (scope.kind == ScopeRead::Kind::unavailable) return common::fail(unavailable_reply());
      std::optional<std::string> selected;
      if (scope.kind == ScopeRead::Kind::accepted && scope.scope.kind == FlashcardScope::Kind::deck) {
        selected = scope.scope.id;
      }
      return accept(route, LibraryRequest{(shelf && *shelf == "decks") ? "decks" : "tests", std::move(selected)});
    }
    case Route::flashcards_review: {
      const ScopeRead scope = ports.library->flashcards_parse_scope(body);
      if (scope.kind == ScopeRead::Kind::unavailable) return common::fail(unavailable_reply());
      if (scope.kind == ScopeRead::Kind::refused) return common::fail(invalid_field_reply("scope"));
      return accept(route, ScopeRequest{scope.scope});
    }
    case Route::flashcards_cram: {
      const ScopeRead scope = ports.library->flashcards_parse_scope(body);
      if (scope.kind == ScopeRead::Kind::unavailable) return common::fail(unavailable_reply());
      if (scope.kind == ScopeRead::Kind::refused || scope.scope.kind == FlashcardScope::Kind::all) {
        return common::fail(not_found_reply());
      }
      return accept(route, CramScreenRequest{scope.scope, cram_seed_param(body), cram_after_param(body)});
    }
    case Route::handouts:
    case Route::handouts_notes:
      return accept(route, HandoutsRequest{body_str_param(body, "exam"), route == Route::handouts_notes});
    case Route::handouts_book: {
      auto subject = required_text(body, "subject");
      if (!subject) return common::fail(subject.error());
      return accept(route, SubjectRequest{std::move(*subject)});
    }
    case Route::quiz_start:
    case Route::quiz_answer:
    case Route::tutor_ask: {
      const BodyRead read = route == Route::quiz_start    ? ports.quiz->read_quiz_start_request(body)
                            : route == Route::quiz_answer ? ports.quiz->read_quiz_answer_request(body)
                                                          : ports.quiz->read_tutor_ask_request(body);
      auto req = read_with(read, [route](const BodyRead& r) {
        return invalid_field_reply(route == Route::tutor_ask ? std::string("source") : r.field);
      });
      if (!req) return common::fail(req.error());
      return accept(route, ReadRequest{std::move(*req)});
    }
    case Route::quiz_finish: {
      auto id = required_text(body, "id");
      if (!id) return common::fail(id.error());
      const std::string* tz = text_member(body, "tz");
      return accept(route, QuizFinishRequest{std::move(*id), tz ? std::optional<std::string>(*tz) : std::nullopt});
    }
    case Route::quiz_resume: {
      const std::string* sid = text_member(body, "sessionId");
      if (sid == nullptr || sid->empty() || sid->size() > 160) return common::fail(invalid_body());
      bool replace = false;
      if (const Json* rep = body_member(body, "replace")) {
        if (!rep->is_boolean()) return common::fail(invalid_body());
        replace = rep->get<bool>();
      }
      return accept(route, QuizResumeRequest{*sid, replace});
    }
    case Route::bookmark:
      return check_toggle(route, body, "questionId");
    case Route::session_star:
      return check_toggle(route, body, "id");
    case Route::settings_write:
      return check_settings(body, ctx);
    case Route::delete_account: {
      const std::string* confirm = text_member(body, "confirm");
      if (confirm == nullptr || *confirm != "confirm") return common::fail(invalid_body());
      return accept(route, NoArgs{});
    }
    case Route::library_op:
    case Route::library_test_finish:
      return accept(route, BodyRequest{body});
    case Route::library_image: {
      auto req = read_library_picture_request(body);
      if (!req) return common::fail(req.error());
      return accept(route, std::move(*req));
    }
    case Route::flashcards_grade:
      return check_grade(body);
    case Route::cram_result:
      return check_cram_result(body, ctx);
    case Route::handout_mark:
      return check_handout_mark(body, ctx);
    case Route::handout_reading:
      return check_handout_reading(body, ctx);
    case Route::handout_marks:
    case Route::handout_bookmark:
      if (!ctx.content_store_open) return common::fail(local_api_error(503, ApiCode::store_unavailable));
      return accept(route, BodyRequest{body});
    case Route::report:
    case Route::report_handout: {
      const BodyRead read =
          route == Route::report ? ports.online->question_report_body(body) : ports.online->handout_report_body(body);
      auto req = read_with(read, [](const BodyRead&) { return invalid_body(); });
      if (!req) return common::fail(req.error());
      return accept(route, ReadRequest{std::move(*req)});
    }
  }
  return common::fail(unavailable_reply());
}

}  // namespace telv::localapi
