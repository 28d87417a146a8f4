#pragma once
// Cutting an operation short at each of its removals in turn, as a kill would: the operation runs
// in a forked child that ends at once when it is about to make removal number k (0-based). The
// test program interposes the C library's removal calls and has them call `removal_kill_point`.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

namespace telv::testing {

// Armed in a forked child only.
inline std::atomic<int> kill_at{-1};
inline std::atomic<int> removals{0};

inline void removal_kill_point() {
  if (kill_at.load() >= 0 && removals.fetch_add(1) == kill_at.load()) _exit(0);
}

enum class KillRun {
  killed,    // the child ended at removal k
  finished,  // the operation made fewer than k + 1 removals: k is no kill point
  failed,    // the child could not be run, or ended otherwise
};

template <class F>
KillRun run_killed_at(int k, F operation) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) return KillRun::failed;
  if (child == 0) {
    removals = 0;
    kill_at = k;
    operation();
    _exit(3);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return KillRun::failed;
  if (WEXITSTATUS(status) == 0) return KillRun::killed;
  return WEXITSTATUS(status) == 3 ? KillRun::finished : KillRun::failed;
}

}  // namespace telv::testing
