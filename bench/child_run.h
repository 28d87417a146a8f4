#pragma once
// Running one measured benchmark run in a forked child, so that the peak RSS it reports is its
// own: the child resets its peak to what it holds at the fork and sends back a plain report.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <type_traits>
#include <utility>

namespace telv::bench {

// A figure in kB of /proc/self/status ("VmHWM: %lf kB"), in MiB.
inline double status_mib(const char* format) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return 0;
  char line[256];
  double kib = 0;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::sscanf(line, format, &kib) == 1) break;
  }
  std::fclose(f);
  return kib / 1024.0;
}

// The peak resident set since the last reset, in MiB.
inline double peak_rss_mib() { return status_mib("VmHWM: %lf kB"); }
// The resident set now, in MiB.
inline double rss_mib() { return status_mib("VmRSS: %lf kB"); }

// Runs `body` in a child; returns its report (default-made when the child sent none) and the
// child's peak RSS in MiB. A forked child would otherwise inherit the parent's peak.
template <class F>
auto run_in_child(F body) -> std::pair<std::invoke_result_t<F>, double> {
  using Report = std::invoke_result_t<F>;
  static_assert(std::is_trivially_copyable_v<Report>);
  struct Sent {
    Report report;
    double peak_mib;
  };
  int fds[2];
  if (::pipe(fds) != 0) std::abort();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    if (std::FILE* clear = std::fopen("/proc/self/clear_refs", "w")) {
      std::fputs("5", clear);
      std::fclose(clear);
    }
    Sent sent{body(), 0};
    sent.peak_mib = peak_rss_mib();
    (void)!::write(fds[1], &sent, sizeof sent);
    ::_exit(0);
  }
  ::close(fds[1]);
  Sent sent{};
  if (::read(fds[0], &sent, sizeof sent) != static_cast<ssize_t>(sizeof sent)) sent = Sent{};
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {sent.report, sent.peak_mib};
}

}  // namespace telv::bench
