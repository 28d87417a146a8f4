/*
 * Decides who answers one local API call. A missing user ends it with 401 and a missing store with
 * 503, before any route is looked at. One RouteCall is then lent to the group handlers and, if
 * none replies, to the matching table entry, whose check must accept the body before its run
 * starts.
 */
#include "localapi/router.h"

#include "localapi/routes.h"
#include "localapi/validators.h"

namespace telv::localapi {

asio::awaitable<LocalApiReply> forward_to_backend(RouterEnv& env, std::string path, std::optional<Json> body) {
  co_return relay_reply(co_await env.account_api_call(std::move(path), std::move(body)));
}

asio::awaitable<LocalApiReply> route_local_api(std::string path, Json body, RouterEnv& env, RoutePorts ports,
                                               platform::Runtime& runtime) {
  // Only the presence of a user counts; a paused, offline or outdated account still routes.
  std::optional<std::string> user = co_await env.signed_in_user_id();
  if (!user) co_return local_api_error(401, ApiCode::signed_out);
  std::shared_ptr<JobRunner> store = co_await env.acquire_account_store(*user);
  if (!store) co_return local_api_error(503, ApiCode::store_unavailable);

  RouteCall call{std::move(path), std::move(body), std::move(*user), env, ports, std::move(store), runtime};
  // Views call.path because `path` has been moved from; call lives in the coroutine frame, so the
  // view holds across the co_awaits below.
  const std::string_view p = call.path;

  if (in_tutor_group(p)) {
    auto exam_pending = db_read<std::optional<std::string>>(
        call, [online = ports.online](Conn& c) { return online->tutor_exam_id_job(c); });
    auto exam = co_await std::move(exam_pending);
    std::optional<std::string> exam_id;
    // A failed read, no exam or a text that is not a UUID leaves exam_id empty, and the tutor
    // route still runs.
    if (exam && *exam && is_uuid_text(**exam)) exam_id = **exam;
    if (auto tutor = find_tutor_path(p)) co_return co_await ports.online->tutor_route(call, *tutor, std::move(exam_id));
  }
  if (in_duel_group(p)) {
    // An empty answer means declined, and the call goes on to the next step.
    if (auto reply = co_await ports.online->duel_route(call)) co_return std::move(*reply);
  }
  if (in_bayanihan_group(p)) {
    if (auto reply = co_await ports.online->bayanihan_route(call)) co_return std::move(*reply);
  }
  const RouteEntry* route = find_route_entry(p);
  if (!route) co_return unavailable_reply();
  auto args = route->check(call.body, CheckContext{ports, env.managed_store_handle() != nullptr});
  if (!args) co_return std::move(args.error());
  co_return co_await route->run(call, std::move(*args));
}

}  // namespace telv::localapi
