/*
 * Supplies the default request timeout and the real timer, whose sleep suspends the calling
 * coroutine on its own executor instead of blocking a thread.
 */
#include "sync/sync_app.h"

#include "sync/engine_client.h"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace telv::sync {

std::chrono::milliseconds SyncApp::sync_request_timeout() const { return engine_timeout; }

asio::awaitable<void> SteadySyncTimer::sleep(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace telv::sync
