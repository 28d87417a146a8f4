// Figures of the real window under Xvfb, measured by the window driver in bench mode
// (tests/e2e/window_test.py --bench): the command bridge's round trip (1,000 sequential
// "plugin:app|version" calls), channel throughput (10,000 messages), a 1 MB reply, and cold
// start to the page's load (median of 10 starts). Runs the program as a child process, once.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

std::filesystem::path self_dir() {
  std::array<char, 4096> buf{};
  const auto n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  return n > 0 ? std::filesystem::path(std::string(buf.data(), static_cast<std::size_t>(n))).parent_path()
               : std::filesystem::current_path();
}

void BM_ShellWindow(benchmark::State& state) {
  const auto root = std::filesystem::path(__FILE__).parent_path().parent_path();
  auto telv = self_dir().parent_path() / "telv";
  if (!std::filesystem::exists(telv)) telv = self_dir() / "telv";
  const std::string cmd = "NO_AT_BRIDGE=1 dbus-run-session -- xvfb-run -a -s '-screen 0 1920x1080x24' python3 '" +
                          (root / "tests/e2e/window_test.py").string() + "' '" + telv.string() + "' '" +
                          (root / "tests/e2e/pages").string() + "' --bench 2>/dev/null";
  nlohmann::json figures;
  for (auto _ : state) {
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) {
      state.SkipWithError("cannot start the window driver");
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
    state.SkipWithError("the window driver reported no figures");
    return;
  }
  for (const auto& [name, value] : figures.items()) {
    if (value.is_number()) state.counters[name] = value.get<double>();
  }
}
BENCHMARK(BM_ShellWindow)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
