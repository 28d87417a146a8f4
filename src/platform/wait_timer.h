#pragma once
// Waits of background tasks that tests step instead of sleeping through: the task awaits a
// duration on the timer it was given, and a test's timer decides when that duration has passed.
#include <asio/redirect_error.hpp>
#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>

namespace telv::platform {

class WaitTimer {
 public:
  virtual ~WaitTimer() = default;
  // Resumes once `duration` has passed on this timer's clock.
  virtual asio::awaitable<void> wait(std::chrono::milliseconds duration) = 0;
};

// The real one: the runtime's steady clock.
class SteadyWaitTimer final : public WaitTimer {
 public:
  asio::awaitable<void> wait(std::chrono::milliseconds duration) override {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    {
      asio::error_code ignored;
      co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
  }
};

}  // namespace telv::platform
