#pragma once
// A wait timer whose clock moves only when the test steps it, so that waits of minutes or hours
// pass at once and in a known order.
#include "platform/wait_timer.h"

#include <asio/experimental/concurrent_channel.hpp>
#include <asio/redirect_error.hpp>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace telv::testing {

class SteppedTimer final : public platform::WaitTimer {
 public:
  using ms = std::chrono::milliseconds;

  asio::awaitable<void> wait(ms duration) override {
    auto timer = std::make_shared<Wake>(co_await asio::this_coro::executor, 1);
    {
      std::lock_guard l(mu_);
      waits_.push_back({now_ + duration, duration, timer});
      requested_.push_back(duration);
    }
    cv_.notify_all();
    // A step that comes first leaves its wake-up in the channel.
    for (;;) {
      {
        std::lock_guard l(mu_);
        if (now_ >= deadline_of(timer)) break;
      }
      {
      asio::error_code ignored;
      (void)co_await timer->async_receive(asio::redirect_error(asio::use_awaitable, ignored));
    }
    }
    std::lock_guard l(mu_);
    std::erase_if(waits_, [&](const Wait& w) { return w.timer == timer; });
  }

  // Moves the clock on and wakes every wait whose time has come.
  void advance(ms by) {
    std::lock_guard l(mu_);
    now_ += by;
    for (const auto& w : waits_) {
      if (w.deadline <= now_) (void)w.timer->try_send(asio::error_code(), true);
    }
  }

  // Blocks (up to `limit`) until `n` waits have been asked for since the start.
  bool await_requests(std::size_t n, std::chrono::seconds limit = std::chrono::seconds(10)) {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, limit, [&] { return requested_.size() >= n; });
  }

  // Every duration asked for, in order.
  std::vector<ms> requested() const {
    std::lock_guard l(mu_);
    return requested_;
  }

  ms now() const {
    std::lock_guard l(mu_);
    return now_;
  }

 private:
  using Wake = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;
  struct Wait {
    ms deadline;
    ms duration;
    std::shared_ptr<Wake> timer;
  };
  ms deadline_of(const std::shared_ptr<Wake>& t) const {
    for (const auto& w : waits_) {
      if (w.timer == t) return w.deadline;
    }
    return ms::zero();
  }

  mutable std::mutex mu_;
  std::condition_variable cv_;
  ms now_{0};
  std::vector<Wait> waits_;
  std::vector<ms> requested_;
};

}  // namespace telv::testing
