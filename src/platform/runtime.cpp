/*
 * Starts the task threads, which all run one io_context, and later stops and joins them before the
 * blocking pool.
 */
#include "platform/runtime.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace telv::platform {

Runtime::Runtime(unsigned task_threads, unsigned blocking_threads)
    : tasks_(), work_(asio::make_work_guard(tasks_)), blocking_(std::max(1u, blocking_threads)) {
  // hardware_concurrency() may return 0 when the count is unknown, which still gives two threads.
  unsigned n = task_threads != 0 ? task_threads : std::max(2u, std::thread::hardware_concurrency());
  task_threads_.reserve(n);
  for (unsigned i = 0; i < n; ++i) {
    task_threads_.emplace_back([this] {
      pthread_setname_np(pthread_self(), "telv-runtime");
      tasks_.run();
    });
  }
}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
  if (stopped_) return;
  stopped_ = true;
  work_.reset();
  // Makes run() return without draining the queue; the joins below must not happen on a task
  // thread.
  tasks_.stop();
  for (auto& t : task_threads_) {
    if (t.joinable()) t.join();
  }
  blocking_.stop();
  blocking_.join();
}

void Runtime::report_escape(std::exception_ptr e) noexcept {
  // Null means the coroutine ended normally.
  if (!e) return;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    std::fprintf(stderr, "[telv-runtime] task failed: %s\n", ex.what());
  } catch (...) {
    std::fprintf(stderr, "[telv-runtime] task failed\n");
  }
}

}  // namespace telv::platform
