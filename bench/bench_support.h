#pragma once
// Helpers shared by the benchmark programs.
#include "store/account_db.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>

namespace telv::bench {

using Seconds = std::chrono::duration<double>;

template <class F>
Seconds timed(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::steady_clock::now() - start;
}

// A worker closes its database after its last handle is gone and checkpoints into the file as it
// does, so the file is only gone for good once every worker has ended.
inline void wait_closed() { (void)store::wait_for_store_workers(std::chrono::minutes(1)); }

inline void remove_when_closed(const std::filesystem::path& dir) {
  wait_closed();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace telv::bench
