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
