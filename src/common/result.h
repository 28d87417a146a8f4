#pragma once
// Failures are values: every fallible operation returns Result<T, E> with an area's own error type.
#include <expected>
#include <utility>

namespace telv::common {

template <class T, class E>
using Result = std::expected<T, E>;

template <class E>
constexpr std::unexpected<std::decay_t<E>> fail(E&& e) {
  return std::unexpected<std::decay_t<E>>(std::forward<E>(e));
}

}  // namespace telv::common

// The value of a Result expression, or a return of its error from the enclosing function (whose
// Result must carry the same error type). A GCC statement expression; `__extension__` keeps
// -Wpedantic quiet about it.
#define TELV_TRY(expr)                                                                          \
  __extension__({                                                                               \
    auto&& telv_try_result_ = (expr);                                                           \
    if (!telv_try_result_) return ::telv::common::fail(std::move(telv_try_result_.error()));    \
    *std::move(telv_try_result_);                                                               \
  })
