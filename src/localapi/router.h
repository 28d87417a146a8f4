#pragma once
// `route_local_api`: the router behind `app_call`. For one call it checks that a user is signed
// in, obtains that account's database, tries the tutor, duel and community groups, then the
// exact routes (checks first, handler after), and answers 501 "unavailable" for anything else.
#include "localapi/relay_replies.h"
#include "localapi/reply.h"
#include "localapi/route_ports.h"
#include "platform/runtime.h"

#include <asio/awaitable.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace telv::localapi {

// Runs one job of an account on that account's database worker. Called on the blocking pool;
// blocks until the job has run. False when the store could not take the job or never answered.
class JobRunner {
 public:
  virtual ~JobRunner() = default;
  virtual bool run_blocking(const std::function<void(Conn&)>& job) = 0;
};

// What the router needs of the account, store and content subsystems for one call. The shell's
// adapter (account_env.h) implements it over the `Slot`'s content.
class RouterEnv {
 public:
  virtual ~RouterEnv() = default;
  // The signed-in user's id from the account snapshot; nothing while signed out.
  virtual asio::awaitable<std::optional<std::string>> signed_in_user_id() = 0;
  // The account's open database; nothing when it cannot be opened.
  virtual asio::awaitable<std::shared_ptr<JobRunner>> acquire_account_store(std::string user_id) = 0;
  // The content store handle; nothing while it is not open.
  virtual ContentHandle managed_store_handle() = 0;
  // Whether the last re-authentication lies within the last 600,000 ms.
  virtual asio::awaitable<bool> account_reauth_is_fresh() = 0;
  // One authenticated backend request: a POST with `body` when given, else a GET.
  virtual asio::awaitable<common::Result<RelayAnswer, RelayFailure>> account_api_call(std::string path,
                                                                                      std::optional<Json> body) = 0;
  // Ends the session locally and on the authentication service; false when a step failed.
  virtual asio::awaitable<bool> account_sign_out_session() = 0;
  // The application data directory ("accounts/<id>" lies under it).
  virtual std::filesystem::path data_dir() = 0;
};

// One call's context, lent to every handler of the call.
struct RouteCall {
  std::string path;
  Json body;
  std::string user_id;
  RouterEnv& env;
  RoutePorts ports;
  std::shared_ptr<JobRunner> store;
  platform::Runtime& runtime;
};

asio::awaitable<LocalApiReply> route_local_api(std::string path, Json body, RouterEnv& env, RoutePorts ports,
                                               platform::Runtime& runtime);

// Runs `f` on the blocking pool and answers its result, or nothing when it ended by a fault.
template <class F>
asio::awaitable<std::optional<std::invoke_result_t<F>>> screens_run_blocking(platform::Runtime& runtime, F f) {
  using R = std::invoke_result_t<F>;
  try {
    co_return std::optional<R>(co_await runtime.spawn_blocking(std::move(f)));
  } catch (...) {
    co_return std::nullopt;
  }
}

// Runs one job of the call's account (`job`: Conn& -> JobAnswer<T>) through the blocking pool and
// the account's database worker. A store that could not take or answer the job is "failed".
template <class T, class F>
asio::awaitable<JobAnswer<T>> db_call(RouteCall& call, F job) {
  std::shared_ptr<JobRunner> runner = call.store;
  auto out = co_await screens_run_blocking(
      call.runtime, [runner, job = std::move(job)]() mutable -> std::optional<JobAnswer<T>> {
        if (!runner) return std::nullopt;
        std::optional<JobAnswer<T>> answer;
        if (!runner->run_blocking([&answer, &job](Conn& c) { answer.emplace(job(c)); })) return std::nullopt;
        return answer;
      });
  if (!out || !*out) co_return common::fail(JobFailure::failed);
  co_return std::move(**out);
}

// Sends a request to the backend for the interface and answers the backend's reply in local
// terms.
asio::awaitable<LocalApiReply> forward_to_backend(RouterEnv& env, std::string path, std::optional<Json> body);

}  // namespace telv::localapi
