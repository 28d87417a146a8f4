// Figures of the real window under Xvfb, measured by the window driver in bench mode
// (tests/e2e/window_test.py --bench): the command bridge's round trip (1,000 sequential
// "plugin:app|version" calls), channel throughput (10,000 messages), a 1 MB reply, and cold
// start to the page's load (median of 10 starts). Runs the program as a child process, once.
#include "driver_figures.h"

#include <filesystem>
#include <string>

namespace {

void BM_ShellWindow(benchmark::State& state) {
  const auto root = telv::bench::source_root(__FILE__);
  const std::string cmd = "NO_AT_BRIDGE=1 dbus-run-session -- xvfb-run -a -s '-screen 0 1920x1080x24' python3 '" +
                          (root / "tests/e2e/window_test.py").string() + "' '" + telv::bench::telv_exe().string() + "' '" +
                          (root / "tests/e2e/pages").string() + "' --bench 2>/dev/null";
  telv::bench::run_driver_figures(state, cmd);
}
BENCHMARK(BM_ShellWindow)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
