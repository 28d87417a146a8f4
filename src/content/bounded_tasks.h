#pragma once
// Runs `count` pieces of work with at most `limit` of them at a time, the next starting as soon
// as one finishes, and returns when all have finished.
#include "platform/async_mutex.h"

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

namespace telv::content {

using BoundedWork = std::function<asio::awaitable<void>(std::size_t index)>;

namespace detail {

struct BoundedState {
  std::mutex mu;
  std::size_t next = 0;
  std::size_t running = 0;
  platform::AsyncMutex finished;  // held until the last worker ends
};

inline asio::awaitable<void> bounded_worker(std::shared_ptr<BoundedState> state, std::size_t count,
                                            std::shared_ptr<BoundedWork> work) {
  for (;;) {
    std::size_t index = 0;
    {
      std::lock_guard l(state->mu);
      if (state->next >= count) co_return;
      index = state->next++;
    }
    auto step = (*work)(index);
    co_await std::move(step);
  }
}

}  // namespace detail

inline asio::awaitable<void> run_bounded(std::size_t limit, std::size_t count, BoundedWork work) {
  const std::size_t workers = std::min(limit, count);
  if (workers == 0) co_return;
  auto ex = co_await asio::this_coro::executor;
  auto state = std::make_shared<detail::BoundedState>();
  auto shared_work = std::make_shared<BoundedWork>(std::move(work));
  (void)state->finished.try_lock();
  state->running = workers;
  for (std::size_t i = 0; i < workers; ++i) {
    auto on_end = [state](std::exception_ptr) {
      bool last = false;
      {
        std::lock_guard l(state->mu);
        last = --state->running == 0;
      }
      if (last) state->finished.unlock();
    };
    asio::co_spawn(ex, detail::bounded_worker(state, count, shared_work), std::move(on_end));
  }
  auto waiting = state->finished.lock();
  auto guard = co_await std::move(waiting);
}

}  // namespace telv::content
