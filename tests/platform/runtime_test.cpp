/*
 * Checks that blocking work leaves the task pool and hands its value or exception back to the
 * awaiting coroutine, and that the coroutine mutex admits one holder at a time. The tests spawn
 * coroutines on the task executor and wait for them from the test thread through futures.
 */
#include "platform/async_mutex.h"
#include "platform/runtime.h"

#include <gtest/gtest.h>

#include <asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <string>

using namespace telv::platform;

TEST(Runtime, SpawnBlockingRunsOffTheTaskPoolAndReturnsItsValue) {
  Runtime rt(2, 4);
  auto fut = asio::co_spawn(rt.task_executor(), [&]() -> asio::awaitable<std::string> {
    const auto caller = std::this_thread::get_id();
    const auto worker = co_await rt.spawn_blocking([&] {
      EXPECT_TRUE(rt.blocking_executor().running_in_this_thread());
      return std::this_thread::get_id();
    });
    EXPECT_NE(caller, worker);
    EXPECT_FALSE(rt.blocking_executor().running_in_this_thread());
    co_return co_await rt.spawn_blocking([] { return std::string("done"); });
  }, asio::use_future);
  EXPECT_EQ(fut.get(), "done");
}

TEST(Runtime, SpawnBlockingRethrowsInTheCaller) {
  Runtime rt(1, 1);
  auto fut = asio::co_spawn(rt.task_executor(), [&]() -> asio::awaitable<void> {
    // The exception crosses two steps: co_await rethrows it inside the coroutine, then use_future
    // stores it for get() to throw again.
    co_await rt.spawn_blocking([]() -> int { throw std::runtime_error("boom"); });
  }, asio::use_future);
  EXPECT_THROW(fut.get(), std::runtime_error);
}

TEST(AsyncMutex, SerialisesCoroutinesWithoutBlockingThreads) {
  Runtime rt(2, 2);
  AsyncMutex mu;
  std::atomic<int> inside{0};
  std::atomic<int> max_inside{0};
  std::vector<std::future<void>> futs;
  for (int i = 0; i < 50; ++i) {
    futs.push_back(asio::co_spawn(rt.task_executor(), [&]() -> asio::awaitable<void> {
      // The guard lives across the co_await below, so the lock stays held while the coroutine is
      // suspended.
      auto g = co_await mu.lock();
      const int now = ++inside;
      int prev = max_inside.load();
      // A failed exchange reloads prev, so the loop ends once the recorded maximum is at least
      // now. Two overlapping holders would record 2.
      while (now > prev && !max_inside.compare_exchange_weak(prev, now)) {}
      co_await rt.spawn_blocking([] { std::this_thread::sleep_for(std::chrono::microseconds(200)); });
      --inside;
    }, asio::use_future));
  }
  for (auto& f : futs) f.get();
  EXPECT_EQ(max_inside.load(), 1);
}
