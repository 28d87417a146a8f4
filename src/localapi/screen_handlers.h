#pragma once
// The handlers of the exact routes: each hands its checked arguments to its job (or relay) and
// turns the outcome into the route's reply.
#include "localapi/router.h"
#include "localapi/routes.h"

namespace telv::localapi {

asio::awaitable<LocalApiReply> run_route_handler(RouteCall& call, CheckedRequest request);

// "/api/telv/delete-account", once its body was checked.
asio::awaitable<LocalApiReply> delete_account_route(RouteCall& call);

}  // namespace telv::localapi
