#pragma once
// Helpers shared by the benchmark programs.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

namespace telv::bench {

using Seconds = std::chrono::duration<double>;

template <class F>
Seconds timed(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::steady_clock::now() - start;
}

// How many account database workers of this process are still running.
inline int store_threads() {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream in(e.path() / "comm");
    std::string name;
    std::getline(in, name);
    if (name == "telv-store") ++n;
  }
  return n;
}

// A worker closes its database after its last handle is gone and checkpoints into the file as it
// does, so the file is only gone for good once every worker has ended.
inline void wait_closed() {
  while (store_threads() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

inline void remove_when_closed(const std::filesystem::path& dir) {
  wait_closed();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace telv::bench
