// Idle memory of the window signed out against a bare WebKitGTK window, in the same run: the PSS of
// the program and its web processes 15 s after start (bench/shell_idle_memory.py measures both
// under Xvfb). The bare window is this program itself started with --bare-window: a GTK window of
// the program's size whose web view loads a one-line page, and nothing else.
#include "driver_figures.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace {

int bare_window(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 832);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><html lang=\"en\"><body><p>Telv</p></body></html>",
                            "about:blank");
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

void BM_ShellIdleMemory(benchmark::State& state) {
  const auto root = telv::bench::source_root(__FILE__);
  const std::string cmd = "NO_AT_BRIDGE=1 dbus-run-session -- xvfb-run -a -s '-screen 0 1920x1080x24' python3 '" +
                          (root / "bench/shell_idle_memory.py").string() + "' '" + telv::bench::telv_exe().string() + "' '" +
                          telv::bench::self_exe().string() + "' --bare-window 2>/dev/null";
  telv::bench::run_driver_figures(state, cmd);
}
BENCHMARK(BM_ShellIdleMemory)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--bare-window") return bare_window(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
