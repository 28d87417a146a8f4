/*
 * Carries the tutor, duel, community, guided quiz and report routes to the online subsystem.
 * Routes that need the account core or the store cache check the Slot's content first and answer
 * 503 when it is absent; the duel and guided quiz routes reach the backend through the call's own
 * environment. Database reads made inside a route go through db_read, and sync work is passed in
 * as callables.
 */
#include "localapi/online_jobs.h"

#include "localapi/router.h"
#include "online/community.h"
#include "online/duel_routes.h"
#include "online/guided_quiz.h"
#include "online/question_help.h"
#include "online/report_bodies.h"
#include "online/reports.h"
#include "store/store_cache.h"

namespace telv::localapi {
namespace {

// The mapping is spelled out case by case, so it does not depend on the two enums sharing an
// order; the return after the switch covers a value outside the named ones.
online::TutorRoute online_route(TutorPath p) {
  switch (p) {
    case TutorPath::tutor: return online::TutorRoute::tutor;
    case TutorPath::conversation: return online::TutorRoute::conversation;
    case TutorPath::op: return online::TutorRoute::op;
    case TutorPath::quiz: return online::TutorRoute::quiz;
    case TutorPath::thread: return online::TutorRoute::thread;
    case TutorPath::diagram: return online::TutorRoute::diagram;
  }
  return online::TutorRoute::tutor;
}

// The router's own authenticated request, which the call's environment makes.
online::BackendCall router_backend_call(RouteCall& call) {
  // The returned callable holds a reference to the call's environment, so it must not be used
  // after the call has ended.
  return [&env = call.env](std::string path, std::optional<Json> body) {
    return env.account_api_call(std::move(path), std::move(body));
  };
}

// Looks up the duel's exam in a database job. An empty optional is passed on as an answer, while a
// failed read becomes DuelExamFailure, the error type the duel code expects.
asio::awaitable<online::DuelExamAnswer> duel_exam_answer(RouteCall& call) {
  auto finding = db_read<std::optional<online::DuelExam>>(call, [](Conn& c) -> JobAnswer<std::optional<online::DuelExam>> {
    auto exam = online::duel_exam_job(c.connection());
    if (!exam) return common::fail(JobFailure::failed);
    return std::move(*exam);
  });
  auto exam = co_await std::move(finding);
  if (!exam) co_return common::fail(online::DuelExamFailure::failed);
  co_return std::move(*exam);
}

}  // namespace

JobAnswer<std::optional<std::string>> OnlineJobs::tutor_exam_id_job(Conn& c) {
  auto id = online::tutor_exam_id(c.connection());
  if (!id) return common::fail(JobFailure::failed);
  return std::move(*id);
}

JobAnswer<std::optional<std::string>> OnlineJobs::tutor_ask_question_job(Conn& c, const Json& request) {
  auto id = online::tutor_ask_question_job(c.connection(), request, common::system_clock().now_millis());
  if (!id) return common::fail(JobFailure::failed);
  return std::move(*id);
}

asio::awaitable<LocalApiReply> OnlineJobs::tutor_route(RouteCall& call, TutorPath path,
                                                       std::optional<std::string> exam_id) {
  if (!content_ || !content_->account) co_return local_api_error(503, ApiCode::keychain_unavailable);
  auto routing = online::tutor_route(*content_->account, online_route(path), call.body, std::move(exam_id),
                                     online::TutorRouteSeams{seams_.background_sync_pass});
  co_return co_await std::move(routing);
}

// Works from the conversation id and the account alone, so the RouteCall stays unnamed. It is
// given the waiting sync pass, where tutor_route gets the background one.
asio::awaitable<LocalApiReply> OnlineJobs::tutor_ask_continue(RouteCall&, std::string conversation_id) {
  if (!content_ || !content_->account) co_return local_api_error(503, ApiCode::keychain_unavailable);
  auto continuing = online::tutor_ask_continue(*content_->account, std::move(conversation_id), seams_.sync_pass_waiting);
  co_return co_await std::move(continuing);
}

asio::awaitable<std::optional<LocalApiReply>> OnlineJobs::duel_route(RouteCall& call) {
  // The exam lookup is passed as a callable, so this method does not read the database itself. The
  // callable refers to the call by reference, so the call must outlive the route, which this
  // coroutine awaits.
  online::DuelSeams seams{[&call] { return duel_exam_answer(call); }, seams_.background_sync_pass};
  auto routing = online::duel_route(call.path, call.body, router_backend_call(call), std::move(seams));
  co_return co_await std::move(routing);
}
asio::awaitable<std::optional<LocalApiReply>> OnlineJobs::bayanihan_route(RouteCall& call) {
  const auto which = online::community_path(call.path);
  // A path that is not a community path gives an empty optional, and this comes before the account
  // check so that such a path is not answered with 503.
  if (!which) co_return std::nullopt;
  if (!content_ || !content_->account) co_return local_api_error(503, ApiCode::keychain_unavailable);
  online::CommunitySeams seams{online::community_account_call(*content_->account), seams_.sync_pass_waiting};
  // Only the screen needs local data; each other community path goes straight to community_call.
  if (*which != online::CommunityPath::screen) {
    auto calling = online::community_call(*which, call.body, std::move(seams));
    co_return co_await std::move(calling);
  }
  auto reading = db_read<online::CommunitySources>(call, [](Conn& c) -> JobAnswer<online::CommunitySources> {
    auto read = online::community_sources_job(c.connection());
    if (!read) return common::fail(JobFailure::failed);
    return std::move(*read);
  });
  auto sources = co_await std::move(reading);
  if (!sources) co_return local_api_error(500, ApiCode::failed);
  auto screen = online::community_screen(std::move(*sources), call.body, std::move(seams));
  co_return co_await std::move(screen);
}
asio::awaitable<LocalApiReply> OnlineJobs::guided_quiz_lookup(RouteCall& call, std::string id,
                                                              std::vector<std::string> installed_codes) {
  auto loading = online::guided_quiz_load(router_backend_call(call), std::move(id), std::move(installed_codes));
  co_return co_await std::move(loading);
}
asio::awaitable<LocalApiReply> OnlineJobs::guided_quiz_answer(RouteCall& call, Json request) {
  auto answering = online::guided_quiz_answer(router_backend_call(call), std::move(request));
  co_return co_await std::move(answering);
}
asio::awaitable<LocalApiReply> OnlineJobs::guided_quiz_finish(RouteCall& call, std::string id,
                                                              std::optional<std::string> tz) {
  // Among the guided quiz routes here, only the finish is given a sync pass.
  auto finishing =
      online::guided_quiz_finish(router_backend_call(call), std::move(id), std::move(tz), seams_.background_sync_pass);
  co_return co_await std::move(finishing);
}
asio::awaitable<LocalApiReply> OnlineJobs::guided_quiz_abandon(RouteCall& call, std::string id) {
  auto abandoning = online::guided_quiz_abandon(router_backend_call(call), std::move(id));
  co_return co_await std::move(abandoning);
}
// A body that cannot be built is refused with no field name, whatever the reason was.
BodyRead OnlineJobs::question_report_body(const Json& body) const {
  auto built = online::question_report_body(body);
  return built ? BodyRead::accepted_as(std::move(*built)) : BodyRead::refused_at();
}
BodyRead OnlineJobs::handout_report_body(const Json& body) const {
  auto built = online::handout_report_body(body);
  return built ? BodyRead::accepted_as(std::move(*built)) : BodyRead::refused_at();
}

asio::awaitable<LocalApiReply> OnlineJobs::report_route(RouteCall& call, Route route, Json backend_body) {
  if (!content_ || !content_->account || !content_->store_cache) co_return local_api_error(503, ApiCode::keychain_unavailable);
  // The outbox row and its settling go through the account's own database handle, which the
  // cache hands out again for the signed-in user of this call.
  auto acquiring = store::acquire_account_store(*content_->store_cache, call.runtime, call.user_id);
  std::shared_ptr<store::AccountDb> db = co_await std::move(acquiring);
  // Unlike the missing content above, a store that cannot be acquired is answered with 500.
  if (!db) co_return local_api_error(500, ApiCode::failed);
  // Every route other than report_handout is treated as a question report, so the caller must pass
  // only report routes.
  const auto kind = route == Route::report_handout ? online::ReportKind::handout : online::ReportKind::question;
  // The database handle is moved in, so the reporting coroutine takes over this method's share in
  // the store.
  auto reporting = online::report_route(*content_->account, call.runtime, std::move(db), kind, std::move(backend_body),
                                        common::system_clock().now_millis());
  co_return co_await std::move(reporting);
}

}  // namespace telv::localapi
