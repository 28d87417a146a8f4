/*
 * Runs the routes that take more than one database job to answer. The handlers await their steps
 * one after another and usually return at the first one that fails. Database work goes through
 * db_read or db_call, while relays, files, narration and sync go through call.ports and call.env.
 * A request value is copied into a job when a later step still needs it and moved in when none
 * does, so adding a step after a job means checking what that job took away.
 */
#include "localapi/screen_handlers.h"

#include "common/uuid.h"
#include "localapi/route_replies.h"
#include "localapi/validators.h"

#include <fmt/format.h>

namespace telv::localapi {

// Every job is built into a named awaitable before it is awaited: GCC 12 destroys a lambda
// temporary that sits inside a co_await expression twice.

RouteAnswer library_picture(RouteCall& call, LibraryPictureRequest req) {
  // This lookup comes before the bytes are handed on, so a picture for an unknown id is never
  // registered. Both kind and id are copied into the job because they are read again below.
  auto item_pending = db_call<std::optional<Json>>(
      call, [lib = call.ports.library, kind = req.kind, id = req.id](Conn& c) { return lib->library_item_detail_job(c, kind, id); });
  auto item = co_await std::move(item_pending);
  // Whether the test or deck exists is all that matters; a failed lookup is "not found" too.
  if (!item || !*item) co_return not_found_reply();
  // A fresh UUID keeps several pictures of one item apart: id "d1" with ext "png" gives "d1/", the
  // UUID, then ".png".
  std::string file_name = fmt::format("{}/{}.{}", req.id, common::uuid_v4(), req.ext);
  // Only "test" becomes "quiz"; whatever other kind passed the checks is filed under "deck".
  const std::string owner = req.kind == "test" ? "quiz" : "deck";
  // The bytes are moved since nothing reads them again, but file_name goes in as a copy: the reply
  // returns it as "path" beside the hash.
  auto sha = co_await call.ports.sync->register_picture_file(call, std::move(req.bytes), file_name, owner);
  if (!sha) co_return failed_reply();
  LocalApiReply r{200, Json::object()};
  r.body["path"] = std::move(file_name);
  r.body["sha256"] = std::move(*sha);
  co_return r;
}

RouteAnswer settings_write(RouteCall& call, SettingsWriteRequest req) {
  // Only a reset needs the fresh re-authentication; for other changes the && stops before the
  // co_await. The test has to precede the job, which moves req away.
  if (req.reset && !co_await call.env.account_reauth_is_fresh()) co_return local_api_error(403, ApiCode::reauth_required);
  auto done_pending = db_call<Done>(
      call, [s = call.ports.screens, req = std::move(req)](Conn& c) { return s->screens_settings_write_job(c, req); });
  auto done = co_await std::move(done_pending);
  if (!done) co_return job_failure_reply(done.error());
  // Reached only once the save has succeeded, so the pass started here has the change to work on.
  // It gives nothing to await, and the reply does not depend on it.
  call.ports.sync->screens_spawn_sync(call);
  co_return ok_reply();
}

RouteAnswer quiz_screen(RouteCall& call, IdRequest req) {
  std::string id = std::move(req.id);
  auto found_pending = db_read<std::optional<Json>>(call, [q = call.ports.quiz, id](Conn& c) { return q->quiz_screen_job(c, id); });
  auto found = co_await std::move(found_pending);
  // Any reply made here ends the route. Only when there is none does the search go on to the
  // backend, which is why the job got a copy of id.
  if (auto reply = quiz_screen_reply(found)) co_return std::move(*reply);
  // No local session: maybe a guided quiz of the backend, if the id can name one.
  auto codes_pending = db_read<std::vector<std::string>>(
      call, [s = call.ports.screens](Conn& c) { return s->installed_exam_codes_job(c); });
  // A failed read of the codes does not fail the request: it counts as an empty list of installed
  // exams.
  auto codes = co_await std::move(codes_pending);
  std::vector<std::string> installed = codes ? std::move(*codes) : std::vector<std::string>{};
  // An id that is not UUID text is answered as not found here, without asking the backend.
  if (!is_uuid_text(id)) co_return not_found_reply();
  co_return co_await call.ports.online->guided_quiz_lookup(call, std::move(id), std::move(installed));
}

RouteAnswer ask_question(RouteCall& call, ReadRequest req) {
  // Worked out before the job is built, because the job moves req.request away and the reply still
  // needs the way back.
  const std::string back = call.ports.quiz->ask_question_back_path(req.request);
  auto pending = db_read<std::optional<Json>>(
      call, [x = call.ports.results, r = std::move(req.request)](Conn& c) { return x->ask_question_job(c, r); });
  auto out = co_await std::move(pending);
  co_return ask_question_reply(out, back);
}

RouteAnswer handout_screen(RouteCall& call, IdRequest req) {
  // The handle is taken once and captured by the job, so the store tested here is the same one the
  // reader uses after the awaits in between.
  ContentHandle content = call.env.managed_store_handle();
  if (!content) co_return local_api_error(503, ApiCode::store_unavailable);
  // Has to finish before the reader job is built: a failure here ends the route, and req.id is
  // moved into that job afterwards.
  auto ready = co_await call.ports.content->handout_route(call, req.id);
  if (!ready) co_return handout_route_failure_reply(ready.error());
  auto found_pending = db_read<std::optional<Json>>(
      call, [h = call.ports.handouts, id = std::move(req.id), user = call.user_id, content](Conn& c) {
        return h->handout_reader_job(c, id, user, content);
      });
  auto found = co_await std::move(found_pending);
  co_return wrapped_found(found, "handout");
}

RouteAnswer handout_active(RouteCall& call, NoArgs) {
  // There is no job and no failure path here: the mark returns nothing to check, so the answer is
  // ok each time.
  call.ports.narration->mark_handout_activity(call.user_id);
  co_return ok_reply();
}

RouteAnswer audio_index(RouteCall& call, NoArgs) {
  if (!call.env.managed_store_handle()) co_return local_api_error(503, ApiCode::store_unavailable);
  auto index = co_await call.ports.content->handout_audio_index_route(call);
  co_return wrapped_value(index, "audio");
}

RouteAnswer credits(RouteCall& call, NoArgs) {
  co_return credits_reply(co_await forward_to_backend(call.env, "/v1/ai-credits", std::nullopt));
}

// Answer, finish and abandon go on to the guided quiz of the backend when the session is not a
// local one.
RouteAnswer quiz_answer(RouteCall& call, ReadRequest req) {
  auto out_pending = db_call<QuizAnswerOutcome>(
      call, [q = call.ports.quiz, r = req.request](Conn& c) { return q->quiz_answer_job(c, r); });
  auto out = co_await std::move(out_pending);
  // Testing out first keeps a failed job from being relayed: it falls through to the local reply.
  // The job worked on a copy, so the request is still whole for the backend.
  if (out && std::holds_alternative<NotLocal>(*out)) co_return co_await call.ports.online->guided_quiz_answer(call, std::move(req.request));
  co_return quiz_answer_reply(out);
}

RouteAnswer quiz_finish(RouteCall& call, QuizFinishRequest req) {
  // The date is fixed when the job is built, not when the worker gets to it, so a job queued just
  // before midnight still counts for the day of the request. The time zone is used only by the
  // guided quiz below.
  auto out_pending = db_call<QuizFinishOutcome>(
      call, [q = call.ports.quiz, id = req.id, today = today_local_date()](Conn& c) { return q->quiz_finish_job(c, id, today); });
  auto out = co_await std::move(out_pending);
  if (out && std::holds_alternative<NotLocal>(*out)) {
    co_return co_await call.ports.online->guided_quiz_finish(call, std::move(req.id), std::move(req.tz));
  }
  co_return quiz_finish_reply(out);
}

RouteAnswer quiz_abandon(RouteCall& call, IdRequest req) {
  auto out_pending = db_call<QuizAbandonOutcome>(call, [q = call.ports.quiz, id = req.id](Conn& c) { return q->quiz_abandon_job(c, id); });
  auto out = co_await std::move(out_pending);
  if (out && std::holds_alternative<NotLocal>(*out)) co_return co_await call.ports.online->guided_quiz_abandon(call, std::move(req.id));
  co_return quiz_abandon_reply(out);
}

RouteAnswer tutor_ask(RouteCall& call, ReadRequest req) {
  auto conv_pending = db_call<std::optional<std::string>>(
      call, [q = call.ports.online, r = std::move(req.request)](Conn& c) { return q->tutor_ask_question_job(c, r); });
  auto conv = co_await std::move(conv_pending);
  // Two layers are unpacked in turn: a failed job gives the failure reply, a job that ran but
  // yielded no value gives not found, and only a real value is carried on to tutor_ask_continue.
  if (!conv) co_return job_failure_reply(conv.error());
  if (!*conv) co_return not_found_reply();
  co_return co_await call.ports.online->tutor_ask_continue(call, std::move(**conv));
}

RouteAnswer delete_account_route(RouteCall& call) {
  if (!co_await call.env.account_reauth_is_fresh()) co_return local_api_error(403, ApiCode::reauth_required);
  LocalApiReply relayed = co_await forward_to_backend(call.env, "/v1/delete-account", Json::object());
  // Any status from 300 up is passed on unchanged with nothing local touched, so a 503 leaves the
  // account usable on this device, while a 200 or 204 goes on to the cleanup.
  if (relayed.status >= 300) co_return relayed;
  // The backend has deleted the account: close everything local that belongs to it. Narration
  // stops and its listening time is written first, as every flow that ends a session does.
  co_await call.ports.narration->stop_narration();
  co_await call.ports.narration->flush_listening_time();
  // Drops this call's hold on the account's database before the store is forgotten below. No job
  // can run through this call afterwards, so anything that writes belongs above this line.
  call.store.reset();
  // A failed sign-out is only logged. The backend account is already gone, so the remaining
  // cleanup still runs and the reply stays ok.
  if (!co_await call.env.account_sign_out_session()) {
    fmt::print(stderr, "[telv-localapi] account deleted; ending the local session failed\n");
  }
  co_await call.ports.sync->forget_account_store(call);
  account_dir_path(call.env.data_dir(), call.user_id);
  co_return ok_reply();
}

}  // namespace telv::localapi
