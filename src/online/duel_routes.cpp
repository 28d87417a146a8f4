/*
 * Matches a path to a duel handler, which relays a request to the backend and adapts the reply.
 * The hub and ladder reads need the exam first, because its id goes into the query; a question
 * asks for it only after a 200, to rewrite links. Replies with another status are passed on as
 * relayed.
 */
#include "online/duel_routes.h"

#include "common/url.h"
#include "online/guided_quiz.h"
#include "study/handouts/exam_choice.h"

namespace telv::online {
namespace {

// Gives null for a missing key or a body that is not an object, so a question request carries both
// its members whatever the page sent.
Json member_or_null(const Json& body, std::string_view key) {
  if (!body.is_object()) return nullptr;
  const auto it = body.find(key);
  return it == body.end() ? Json(nullptr) : *it;
}

asio::awaitable<OnlineReply> duel_read(std::string_view backend_path, BackendCall& backend, DuelSeams& seams) {
  auto finding = seams.duel_exam();
  const DuelExamAnswer exam = co_await std::move(finding);
  // The answer has two layers: a failed job gives 500, while a job that ran but found no exam with
  // duels gives 404. Either ends the call before the backend is asked.
  if (!exam) co_return error_reply(500, "failed");
  if (!*exam) co_return error_reply(404, "not_found");
  const DuelExam& e = **exam;
  auto getting = backend(std::string(backend_path) + "?" + common::form_urlencode("exam") + "=" + common::form_urlencode(e.id),
                         std::nullopt);
  OnlineReply reply = relay_reply(co_await std::move(getting));
  if (reply.status != 200) co_return reply;
  co_return OnlineReply{200, Json{{"exam", {{"id", e.id}, {"shortName", e.short_name}}}, {"data", std::move(reply.body)}}};
}

asio::awaitable<OnlineReply> duel_question(const Json& body, BackendCall& backend, DuelSeams& seams) {
  auto posting = backend("/v1/web-pvp-question",
                         Json{{"match_id", member_or_null(body, "match_id")}, {"index", member_or_null(body, "index")}});
  OnlineReply reply = relay_reply(co_await std::move(posting));
  if (reply.status != 200) co_return reply;
  // After the relay, so that a failed relay never touches the database; a failed job keeps the
  // backend's links.
  auto finding = seams.duel_exam();
  const DuelExamAnswer exam = co_await std::move(finding);
  if (exam && *exam) signed_content_asset_url(reply.body, (*exam)->code);
  co_return reply;
}

asio::awaitable<OnlineReply> duel_action(const Json& body, BackendCall& backend, DuelSeams& seams) {
  auto posting = backend("/v1/web-pvp-action", forwarded_duel_action(body));
  OnlineReply reply = relay_reply(co_await std::move(posting));
  const Json action = member_or_null(body, "action");
  // A refused or failed record starts no pass, and an unset seam skips it.
  if (reply.status == 200 && action.is_string() && action.get_ref<const std::string&>() == "record" &&
      seams.background_sync_pass) {
    seams.background_sync_pass();
  }
  co_return reply;
}

}  // namespace

common::Result<std::optional<DuelExam>, store::StoreError> duel_exam_job(store::Connection& conn) {
  auto exam = study::resolve_exam(conn, std::nullopt);
  if (!exam) return common::fail(std::move(exam.error()));
  if (!*exam || !(*exam)->pvp_enabled) return std::optional<DuelExam>();
  const study::InstalledExam& e = **exam;
  return std::optional<DuelExam>(DuelExam{e.id, e.short_name, e.code});
}

Json forwarded_duel_action(const Json& body) {
  Json out = Json::object();
  if (!body.is_object()) return out;
  // Walking the key list instead of the body fixes the order and drops unlisted members. A listed
  // key the page left out stays out, unlike in `member_or_null`.
  for (std::string_view key : kDuelActionKeys) {
    const auto it = body.find(key);
    if (it != body.end()) out[std::string(key)] = *it;
  }
  return out;
}

asio::awaitable<std::optional<OnlineReply>> duel_route(std::string path, Json body, BackendCall backend,
                                                       DuelSeams seams) {
  // The handlers hold references to `body`, `backend` and `seams`; awaiting them here keeps this
  // coroutine's own copies alive until they finish.
  if (path == "local/duel") co_return co_await duel_read("/v1/web-pvp", backend, seams);
  if (path == "local/duel/ladder") co_return co_await duel_read("/v1/web-pvp-ladder", backend, seams);
  if (path == "/api/telv/duel/question") co_return co_await duel_question(body, backend, seams);
  if (path == "/api/telv/duel/action") co_return co_await duel_action(body, backend, seams);
  co_return std::nullopt;
}

}  // namespace telv::online
