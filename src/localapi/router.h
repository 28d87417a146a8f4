#pragma once
// `route_local_api`: the router behind `app_call`. For one call it checks that a user is signed
// in, obtains that account's database, tries the tutor, duel and community groups, then the
// exact routes (checks first, handler after), and answers 501 "unavailable" for anything else.
#include "localapi/relay_replies.h"
#include "localapi/reply.h"
#include "localapi/route_ports.h"
#include "platform/runtime.h"

#include <asio/awaitable.hpp>
#include <asio/bind_executor.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <cstdint>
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
  // The same for a job that means only to read: it may run beside the writing worker on a
  // connection of its own, seeing one committed state; one that writes after all runs again on
  // the worker. `job` may thus run twice.
  virtual bool run_blocking_read(const std::function<void(Conn&)>& job) { return run_blocking(job); }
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

template <class T>
asio::awaitable<JobAnswer<T>> db_call_finish(asio::awaitable<std::optional<std::optional<JobAnswer<T>>>> run) {
  auto out = co_await std::move(run);
  if (!out || !*out) co_return common::fail(JobFailure::failed);
  co_return std::move(**out);
}

// Work handed to the blocking pool: `run` fills the result; a fault inside it leaves nothing.
template <class R>
asio::awaitable<std::optional<R>> run_on_blocking_pool(platform::Runtime& runtime,
                                                       std::shared_ptr<std::function<R()>> work) {
  // Deliberately no callable temporaries inside the co_await expressions: GCC 12 destroys such
  // temporaries twice when the coroutine suspends.
  auto home = co_await asio::this_coro::executor;
  // Bound to the blocking pool: a plain post would resume this coroutine on its own executor.
  co_await asio::post(asio::bind_executor(runtime.blocking_executor(), asio::use_awaitable));
  std::optional<R> result;
  try {
    result.emplace((*work)());
  } catch (...) {
    result.reset();
  }
  co_await asio::post(home, asio::use_awaitable);
  co_return result;
}

// Runs `f` on the blocking pool and answers its result, or nothing when it ended by a fault.
// Not a coroutine itself: `f` is moved into shared state at once, so a callable the caller
// builds in place never has to outlive the caller's expression.
template <class F>
asio::awaitable<std::optional<std::invoke_result_t<F&>>> screens_run_blocking(platform::Runtime& runtime, F f) {
  using R = std::invoke_result_t<F&>;
  auto work = std::make_shared<std::function<R()>>(
      [held = std::make_shared<F>(std::move(f))]() -> R { return (*held)(); });
  return run_on_blocking_pool<R>(runtime, std::move(work));
}

// Runs one job of the call's account (`job`: Conn& -> JobAnswer<T>) through the blocking pool and
// the account's database: on the writing worker, or for a read on a reading connection. A store
// that could not take or answer the job is "failed".
template <class T, class F>
asio::awaitable<JobAnswer<T>> db_call(RouteCall& call, F job, JobAccess access = JobAccess::write) {
  auto slot = std::make_shared<std::optional<JobAnswer<T>>>();
  auto erased = std::make_shared<const std::function<void(Conn&)>>(
      [slot, held = std::make_shared<F>(std::move(job))](Conn& c) { slot->emplace((*held)(c)); });
  auto work = std::make_shared<std::function<std::optional<JobAnswer<T>>()>>(
      [runner = call.store, erased, slot, access]() -> std::optional<JobAnswer<T>> {
        if (!runner) return std::nullopt;
        const bool ran = access == JobAccess::read ? runner->run_blocking_read(*erased) : runner->run_blocking(*erased);
        if (!ran || !slot->has_value()) return std::nullopt;
        return std::move(*slot);
      });
  return db_call_finish<T>(run_on_blocking_pool<std::optional<JobAnswer<T>>>(call.runtime, std::move(work)));
}

// A screen's read: see JobAccess::read.
template <class T, class F>
asio::awaitable<JobAnswer<T>> db_read(RouteCall& call, F job) {
  return db_call<T>(call, std::move(job), JobAccess::read);
}

// Sends a request to the backend for the interface and answers the backend's reply in local
// terms.
asio::awaitable<LocalApiReply> forward_to_backend(RouterEnv& env, std::string path, std::optional<Json> body);

}  // namespace telv::localapi
