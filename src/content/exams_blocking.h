#pragma once
// The blocking steps of background content work (directory walks, sealed reads and writes) run
// on the runtime's blocking pool; a step that throws counts as failed and gives nothing.
#include "platform/runtime.h"

#include <asio/awaitable.hpp>

#include <optional>
#include <type_traits>
#include <utility>

namespace telv::content {

template <class F>
asio::awaitable<std::optional<std::invoke_result_t<F>>> exams_spawn_blocking(platform::Runtime& runtime, F f) {
  std::optional<std::invoke_result_t<F>> out;
  try {
    auto running = runtime.spawn_blocking(std::move(f));
    out = co_await std::move(running);
  } catch (...) {
    out.reset();
  }
  co_return out;
}

}  // namespace telv::content
