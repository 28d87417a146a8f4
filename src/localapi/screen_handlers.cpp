#include "localapi/screen_handlers.h"

#include "common/uuid.h"
#include "localapi/route_replies.h"
#include "localapi/validators.h"

#include <fmt/format.h>

namespace telv::localapi {
namespace {

using Answer = asio::awaitable<LocalApiReply>;

// Every job is built into a named awaitable before it is awaited: GCC 12 destroys a lambda
// temporary that sits inside a co_await expression twice.

Answer library_picture(RouteCall& call, LibraryPictureRequest req) {
  auto item_pending = db_call<std::optional<Json>>(
      call, [lib = call.ports.library, kind = req.kind, id = req.id](Conn& c) { return lib->library_item_detail_job(c, kind, id); });
  auto item = co_await std::move(item_pending);
  // Whether the test or deck exists is all that matters; a failed lookup is "not found" too.
  if (!item || !*item) co_return not_found_reply();
  std::string file_name = fmt::format("{}/{}.{}", req.id, common::uuid_v4(), req.ext);
  const std::string owner = req.kind == "test" ? "quiz" : "deck";
  auto sha = co_await call.ports.sync->register_picture_file(call, std::move(req.bytes), file_name, owner);
  if (!sha) co_return failed_reply();
  LocalApiReply r{200, Json::object()};
  r.body["path"] = std::move(file_name);
  r.body["sha256"] = std::move(*sha);
  co_return r;
}

Answer settings_write(RouteCall& call, SettingsWriteRequest req) {
  if (req.reset && !co_await call.env.account_reauth_is_fresh()) co_return local_api_error(403, ApiCode::reauth_required);
  auto done_pending = db_call<Done>(
      call, [s = call.ports.screens, req = std::move(req)](Conn& c) { return s->screens_settings_write_job(c, req); });
  auto done = co_await std::move(done_pending);
  if (!done) co_return job_failure_reply(done.error());
  call.ports.sync->screens_spawn_sync(call);
  co_return ok_reply();
}

Answer quiz_screen(RouteCall& call, std::string id) {
  auto found_pending = db_read<std::optional<Json>>(call, [q = call.ports.quiz, id](Conn& c) { return q->quiz_screen_job(c, id); });
  auto found = co_await std::move(found_pending);
  if (auto reply = quiz_screen_reply(found)) co_return std::move(*reply);
  // No local session: maybe a guided quiz of the backend, if the id can name one.
  auto codes_pending = db_read<std::vector<std::string>>(
      call, [s = call.ports.screens](Conn& c) { return s->installed_exam_codes_job(c); });
  auto codes = co_await std::move(codes_pending);
  std::vector<std::string> installed = codes ? std::move(*codes) : std::vector<std::string>{};
  if (!is_uuid_text(id)) co_return not_found_reply();
  co_return co_await call.ports.online->guided_quiz_lookup(call, std::move(id), std::move(installed));
}

Answer handout_screen(RouteCall& call, std::string id) {
  ContentHandle content = call.env.managed_store_handle();
  if (!content) co_return local_api_error(503, ApiCode::store_unavailable);
  auto ready = co_await call.ports.content->handout_route(call, id);
  if (!ready) co_return handout_route_failure_reply(ready.error());
  auto found_pending = db_read<std::optional<Json>>(
      call, [h = call.ports.handouts, id, user = call.user_id, content](Conn& c) {
        return h->handout_reader_job(c, id, user, content);
      });
  auto found = co_await std::move(found_pending);
  co_return wrapped_found(found, "handout");
}

Answer audio_index(RouteCall& call) {
  if (!call.env.managed_store_handle()) co_return local_api_error(503, ApiCode::store_unavailable);
  auto index = co_await call.ports.content->handout_audio_index_route(call);
  co_return wrapped_value(index, "audio");
}

}  // namespace

Answer run_route_handler(RouteCall& call, CheckedRequest request) {
  const RoutePorts& p = call.ports;
  RouteArgs& a = request.args;
  switch (request.route) {
    case Route::home:
      {
      auto pending = db_read<Json>(
          call, [s = p.screens, r = std::get<ExamRequest>(a)](Conn& c) { return s->screens_home_job(c, r); });
      auto out = co_await std::move(pending);
      co_return value_or_failure(out);
    }
    case Route::study:
      {
      auto pending = db_read<Json>(
          call, [q = p.quiz, r = std::get<StudyRequest>(a), today = today_local_date()](Conn& c) {
            return q->study_screen_job(c, today, r);
          });
      auto out = co_await std::move(pending);
      co_return value_or_failure(out);
    }
    case Route::review:
      {
      auto pending = db_read<Json>(
          call, [x = p.results, r = std::get<ReviewRequest>(a)](Conn& c) { return x->review_screen_job(c, r); });
      auto out = co_await std::move(pending);
      co_return value_or_failure(out);
    }
    case Route::history:
      {
      auto pending = db_read<Json>(
          call, [x = p.results, r = std::get<HistoryRequest>(a)](Conn& c) { return x->history_screen_job(c, r); });
      auto out = co_await std::move(pending);
      co_return value_or_failure(out);
    }
    case Route::session:
      {
      auto pending = db_read<std::optional<Json>>(
          call, [x = p.results, id = std::get<IdRequest>(a).id](Conn& c) { return x->session_detail_job(c, id); });
      auto out = co_await std::move(pending);
      co_return found_or_not(out);
    }
    case Route::analytics:
      {
      auto pending = db_read<Json>(
          call, [x = p.results, r = std::get<ExamRequest>(a)](Conn& c) { return x->analytics_screen_job(c, r); });
      auto out = co_await std::move(pending);
      co_return value_or_failure(out);
    }
    case Route::active_exam:
      {
      auto pending = db_call<bool>(
          call, [s = p.screens, e = std::get<ActiveExamRequest>(a).exam](Conn& c) { return s->screens_active_exam_job(c, e); });
      auto out = co_await std::move(pending);
      co_return flag_ok_or_not_found(out);
    }
    case Route::settings:
      {
      auto pending = db_read<Json>(call, [s = p.screens](Conn& c) { return s->screens_settings_job(c); });
      auto out = co_await std::move(pending);
      co_return wrapped_value(out,
                              "settings");
    }
    case Route::first_run:
      {
      auto pending = db_read<bool>(call, [s = p.screens](Conn& c) { return s->screens_first_run_job(c); });
      auto out = co_await std::move(pending);
      co_return first_run_reply(out);
    }
    case Route::first_run_done:
      {
      auto pending = db_call<Done>(call, [s = p.screens](Conn& c) { return s->screens_first_run_done_job(c); });
      auto out = co_await std::move(pending);
      co_return done_ok(out);
    }
    case Route::setup_done:
      {
      auto pending = db_call<Done>(call, [s = p.screens](Conn& c) { return s->screens_setup_done_job(c); });
      auto out = co_await std::move(pending);
      co_return done_ok(out);
    }
    case Route::quiz:
      co_return co_await quiz_screen(call, std::move(std::get<IdRequest>(a).id));
    case Route::ask_question: {
      Json req = std::move(std::get<ReadRequest>(a).request);
      const std::string back = p.quiz->ask_question_back_path(req);
      auto pending = db_read<std::optional<Json>>(call, [x = p.results, req](Conn& c) { return x->ask_question_job(c, req); });
      auto out = co_await std::move(pending);
      co_return ask_question_reply(out, back);
    }
    case Route::library:
      {
      auto pending = db_read<Json>(
          call, [l = p.library, r = std::get<LibraryRequest>(a)](Conn& c) { return l->library_screen_job(c, r); });
      auto out = co_await std::move(pending);
      co_return value_or_failure(out);
    }
    case Route::library_test:
      {
      auto pending = db_read<std::optional<Json>>(
          call, [l = p.library, id = std::get<IdRequest>(a).id](Conn& c) { return l->library_test_screen_job(c, id); });
      auto out = co_await std::move(pending);
      co_return found_or_not(out);
    }
    case Route::flashcards_review:
      {
      auto pending = db_read<std::optional<Json>>(
          call, [l = p.library, s = std::get<ScopeRequest>(a).scope](Conn& c) { return l->flashcards_review_screen_job(c, s); });
      auto out = co_await std::move(pending);
      co_return found_or_not(out);
    }
    case Route::flashcards_cram: {
      auto& r = std::get<CramScreenRequest>(a);
      {
      auto pending = db_read<std::optional<Json>>(
          call, [l = p.library, s = r.scope, seed = cram_seed(r.seed), after = r.after](Conn& c) {
            return l->flashcards_cram_screen_job(c, s, seed, after);
          });
      auto out = co_await std::move(pending);
      co_return found_or_not(out);
    }
    }
    case Route::handouts:
    case Route::handouts_notes:
      {
      auto pending = db_read<Json>(
          call, [h = p.handouts, r = std::get<HandoutsRequest>(a)](Conn& c) { return h->handouts_list_screen_job(c, r); });
      auto out = co_await std::move(pending);
      co_return value_or_failure(out);
    }
    case Route::handouts_book:
      {
      auto pending = db_read<std::optional<Json>>(
                                  call, [h = p.handouts, s = std::get<SubjectRequest>(a).subject](Conn& c) {
                                    return h->handouts_book_screen_job(c, s);
                                  });
      auto out = co_await std::move(pending);
      co_return wrapped_found(out,
                              "book");
    }
    case Route::handout:
      co_return co_await handout_screen(call, std::move(std::get<IdRequest>(a).id));
    case Route::handout_active:
      p.narration->mark_handout_activity(call.user_id);
      co_return ok_reply();
    case Route::handout_audio_index:
      co_return co_await audio_index(call);
    case Route::announcements:
      co_return co_await forward_to_backend(call.env, "/v1/announcements", std::nullopt);
    case Route::credits:
      co_return credits_reply(co_await forward_to_backend(call.env, "/v1/ai-credits", std::nullopt));
    case Route::quiz_start:
      {
      auto pending = db_call<QuizStartOutcome>(
          call, [q = p.quiz, r = std::get<ReadRequest>(a).request](Conn& c) { return q->quiz_start_job(c, r); });
      auto out = co_await std::move(pending);
      co_return quiz_start_reply(out);
    }
    case Route::quiz_answer: {
      Json req = std::move(std::get<ReadRequest>(a).request);
      auto out_pending = db_call<QuizAnswerOutcome>(call, [q = p.quiz, req](Conn& c) { return q->quiz_answer_job(c, req); });
      auto out = co_await std::move(out_pending);
      if (out && std::holds_alternative<NotLocal>(*out)) co_return co_await p.online->guided_quiz_answer(call, std::move(req));
      co_return quiz_answer_reply(out);
    }
    case Route::quiz_finish: {
      auto r = std::get<QuizFinishRequest>(a);
      auto out_pending = db_call<QuizFinishOutcome>(
          call, [q = p.quiz, id = r.id, today = today_local_date()](Conn& c) { return q->quiz_finish_job(c, id, today); });
      auto out = co_await std::move(out_pending);
      if (out && std::holds_alternative<NotLocal>(*out)) {
        co_return co_await p.online->guided_quiz_finish(call, std::move(r.id), std::move(r.tz));
      }
      co_return quiz_finish_reply(out);
    }
    case Route::quiz_resume:
      {
      auto pending = db_call<QuizResumeOutcome>(
          call, [q = p.quiz, r = std::get<QuizResumeRequest>(a)](Conn& c) { return q->quiz_resume_job(c, r); });
      auto out = co_await std::move(pending);
      co_return quiz_resume_reply(out);
    }
    case Route::quiz_abandon: {
      std::string id = std::get<IdRequest>(a).id;
      auto out_pending = db_call<QuizAbandonOutcome>(call, [q = p.quiz, id](Conn& c) { return q->quiz_abandon_job(c, id); });
      auto out = co_await std::move(out_pending);
      if (out && std::holds_alternative<NotLocal>(*out)) co_return co_await p.online->guided_quiz_abandon(call, std::move(id));
      co_return quiz_abandon_reply(out);
    }
    case Route::bookmark:
      {
      auto pending = db_call<bool>(
          call, [q = p.quiz, r = std::get<ToggleRequest>(a)](Conn& c) { return q->bookmark_toggle_job(c, r); });
      auto out = co_await std::move(pending);
      co_return flag_ok_or_not_found(out);
    }
    case Route::session_star:
      {
      auto pending = db_call<bool>(
          call, [s = p.screens, r = std::get<ToggleRequest>(a)](Conn& c) { return s->screens_session_star_job(c, r); });
      auto out = co_await std::move(pending);
      co_return flag_ok_or_not_found(out);
    }
    case Route::settings_write:
      co_return co_await settings_write(call, std::move(std::get<SettingsWriteRequest>(a)));
    case Route::delete_account:
      co_return co_await delete_account_route(call);
    case Route::library_op:
      {
      auto pending = db_call<LibraryOpOutcome>(
          call, [l = p.library, b = std::get<BodyRequest>(a).body](Conn& c) { return l->library_apply_op_job(c, b); });
      auto out = co_await std::move(pending);
      co_return library_op_reply(out);
    }
    case Route::library_test_finish:
      {
      auto pending = db_call<LibraryTestFinishOutcome>(
          call, [l = p.library, b = std::get<BodyRequest>(a).body](Conn& c) { return l->library_test_finish_job(c, b); });
      auto out = co_await std::move(pending);
      co_return library_test_finish_reply(out);
    }
    case Route::library_image:
      co_return co_await library_picture(call, std::move(std::get<LibraryPictureRequest>(a)));
    case Route::flashcards_grade:
      {
      auto pending = db_call<GradeOutcome>(
          call, [l = p.library, r = std::get<GradeRequest>(a)](Conn& c) { return l->flashcards_grade_job(c, r); });
      auto out = co_await std::move(pending);
      co_return grade_reply(out);
    }
    case Route::cram_result:
      {
      auto pending = db_call<CramActivityOutcome>(
          call, [q = p.quiz, r = std::get<CramResultRequest>(a), today = today_local_date()](Conn& c) {
            return q->cram_activity_job(c, r, today);
          });
      auto out = co_await std::move(pending);
      co_return cram_activity_reply(out);
    }
    case Route::handout_mark:
      {
      auto pending = db_call<StudyWriteOutcome>(
          call, [h = p.handouts, r = std::get<HandoutMarkRequest>(a), content = call.env.managed_store_handle(),
                 user = call.user_id](Conn& c) { return h->handout_mark_read_job(c, r, content, user); });
      auto out = co_await std::move(pending);
      co_return screens_error_reply(out);
    }
    case Route::handout_reading:
      {
      auto pending = db_call<StudyWriteOutcome>(
          call, [h = p.handouts, r = std::get<HandoutReadingRequest>(a), content = call.env.managed_store_handle(),
                 user = call.user_id](Conn& c) { return h->handout_reading_job(c, r, content, user); });
      auto out = co_await std::move(pending);
      co_return screens_error_reply(out);
    }
    case Route::handout_marks:
      {
      auto pending = db_call<StudyWriteBodyOutcome>(
          call, [h = p.handouts, b = std::get<BodyRequest>(a).body, content = call.env.managed_store_handle(),
                 user = call.user_id](Conn& c) { return h->handout_marks_job(c, b, content, user); });
      auto out = co_await std::move(pending);
      co_return study_write_body_reply(out);
    }
    case Route::handout_bookmark:
      {
      auto pending = db_call<StudyWriteBodyOutcome>(
          call, [h = p.handouts, b = std::get<BodyRequest>(a).body, content = call.env.managed_store_handle(),
                 user = call.user_id](Conn& c) { return h->handout_bookmark_job(c, b, content, user); });
      auto out = co_await std::move(pending);
      co_return study_write_body_reply(out);
    }
    case Route::report:
    case Route::report_handout:
      co_return co_await p.online->report_route(call, request.route, std::move(std::get<ReadRequest>(a).request));
    case Route::tutor_ask: {
      auto conv_pending = db_call<std::optional<std::string>>(
          call, [q = p.online, r = std::get<ReadRequest>(a).request](Conn& c) { return q->tutor_ask_question_job(c, r); });
      auto conv = co_await std::move(conv_pending);
      if (!conv) co_return job_failure_reply(conv.error());
      if (!*conv) co_return not_found_reply();
      co_return co_await p.online->tutor_ask_continue(call, std::move(**conv));
    }
  }
  co_return unavailable_reply();
}

Answer delete_account_route(RouteCall& call) {
  if (!co_await call.env.account_reauth_is_fresh()) co_return local_api_error(403, ApiCode::reauth_required);
  LocalApiReply relayed = co_await forward_to_backend(call.env, "/v1/delete-account", Json::object());
  if (relayed.status >= 300) co_return relayed;
  // The backend has deleted the account: close everything local that belongs to it. Narration
  // stops and its listening time is written first, as every flow that ends a session does.
  co_await call.ports.narration->stop_narration();
  co_await call.ports.narration->flush_listening_time();
  call.store.reset();
  if (!co_await call.env.account_sign_out_session()) {
    fmt::print(stderr, "[telv-localapi] account deleted; ending the local session failed\n");
  }
  co_await call.ports.sync->forget_account_store(call);
  account_dir_path(call.env.data_dir(), call.user_id);
  co_return ok_reply();
}

}  // namespace telv::localapi
