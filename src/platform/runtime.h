#pragma once
// The async runtime: a task pool that runs command bodies, background tasks, timers and HTTP,
// and a separate blocking pool for file work and for waiting on database replies. Blocking work
// never runs on the task pool.
#include <asio/any_io_executor.hpp>
#include <asio/bind_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include <exception>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace telv::platform {

class Runtime {
 public:
  // `task_threads` 0 means one per core (at least two); the blocking pool may hold many threads
  // because its threads mostly wait.
  explicit Runtime(unsigned task_threads = 0, unsigned blocking_threads = 64);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::any_io_executor task_executor() { return tasks_.get_executor(); }
  asio::thread_pool::executor_type blocking_executor() { return blocking_.get_executor(); }

  // Runs `f` on the blocking pool and resumes the awaiting coroutine on its own executor with
  // the result. An exception thrown by `f` is rethrown in the awaiting coroutine.
  template <class F>
  asio::awaitable<std::invoke_result_t<F>> spawn_blocking(F f);

  // Starts a coroutine on the task pool and forgets it. Exceptions escaping it are reported on
  // stderr, never propagated.
  template <class Awaitable>
  void spawn(Awaitable&& aw) {
    asio::co_spawn(tasks_, std::forward<Awaitable>(aw), [](std::exception_ptr e) { report_escape(e); });
  }

  // Runs `f` on the blocking pool and forgets it.
  template <class F>
  void post_blocking(F&& f) {
    asio::post(blocking_, std::forward<F>(f));
  }

  // Stops both pools and joins their threads. Idempotent.
  void shutdown();

 private:
  static void report_escape(std::exception_ptr e) noexcept;

  asio::io_context tasks_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> task_threads_;
  asio::thread_pool blocking_;
  bool stopped_ = false;
};

template <class F>
asio::awaitable<std::invoke_result_t<F>> Runtime::spawn_blocking(F f) {
  using R = std::invoke_result_t<F>;
  auto home = co_await asio::this_coro::executor;
  // The executor must be bound to the completion: a plain post(executor, use_awaitable) resumes
  // the coroutine on its own executor, which would run `f` on the task pool.
  co_await asio::post(asio::bind_executor(blocking_.get_executor(), asio::use_awaitable));
  std::exception_ptr error;
  if constexpr (std::is_void_v<R>) {
    try {
      f();
    } catch (...) {
      error = std::current_exception();
    }
    co_await asio::post(home, asio::use_awaitable);
    if (error) std::rethrow_exception(error);
  } else {
    std::optional<R> value;
    try {
      value.emplace(f());
    } catch (...) {
      error = std::current_exception();
    }
    co_await asio::post(home, asio::use_awaitable);
    if (error) std::rethrow_exception(error);
    co_return std::move(*value);
  }
}

}  // namespace telv::platform
