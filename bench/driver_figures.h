#pragma once
// Benchmarks whose figures come from a driver script (the real window under Xvfb): the driver
// prints one line "TELV-BENCH {json}", and each number in it becomes a counter of the run.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace telv::bench {

// This benchmark program's own file.
inline std::filesystem::path self_exe() {
  std::array<char, 4096> buf{};
  const auto n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  return n > 0 ? std::filesystem::path(std::string(buf.data(), static_cast<std::size_t>(n))) : std::filesystem::path();
}

// The program `telv` of the same build: beside the bench folder, or beside this program.
inline std::filesystem::path telv_exe() {
  const auto self = self_exe();
  auto telv = self.parent_path().parent_path() / "telv";
  if (!std::filesystem::exists(telv)) telv = self.parent_path() / "telv";
  return telv;
}

// The source tree, from a benchmark source's `__FILE__` (bench/<name>.cpp). The build may name the
// source relative to the build folder, which holds this program's folder "bench".
inline std::filesystem::path source_root(std::filesystem::path file) {
  if (file.is_relative()) file = self_exe().parent_path().parent_path() / file;
  return file.lexically_normal().parent_path().parent_path();
}

// Runs the shell command `cmd` once per iteration and reports the figures of its last line
// "TELV-BENCH {json}"; a driver that reports none skips the benchmark with that error.
inline void run_driver_figures(benchmark::State& state, const std::string& cmd) {
  nlohmann::json figures;
  for (auto _ : state) {
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) {
      state.SkipWithError("cannot start the driver");
      return;
    }
    std::array<char, 8192> line{};
    while (std::fgets(line.data(), static_cast<int>(line.size()), p) != nullptr) {
      const std::string text(line.data());
      if (text.rfind("TELV-BENCH ", 0) == 0) figures = nlohmann::json::parse(text.substr(11), nullptr, false);
    }
    ::pclose(p);
  }
  if (!figures.is_object() || figures.empty()) {
    state.SkipWithError("the driver reported no figures");
    return;
  }
  for (const auto& [name, value] : figures.items()) {
    if (value.is_number()) state.counters[name] = value.get<double>();
  }
}

}  // namespace telv::bench
