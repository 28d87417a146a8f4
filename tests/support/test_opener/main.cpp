// telv-test-opener URL: what the desktop's browser and the website do with a sign-in page, for
// tests on one machine. It follows the authorize URL's redirects on the fake backend to the
// "telv:" link they end in and launches the program with that link, as the system would hand a
// link of the program's scheme to a new launch of it.
//
// Environment: TELV_TEST_OPENER_TELV (the program to launch, required),
// TELV_TEST_OPENER_CA (a CA file to trust for an HTTPS fake backend) and TELV_TEST_OPENER_QUIET
// (when set, the second launch's exit is reported only when it failed).
// The link carries a one-time code, so it is never printed.
#include "common/http_client.h"
#include "support/test_browser.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

extern char** environ;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "[telv-test-opener] usage: telv-test-opener URL\n");
    return 2;
  }
  const char* program = std::getenv("TELV_TEST_OPENER_TELV");
  if (program == nullptr || program[0] == '\0') {
    std::fprintf(stderr, "[telv-test-opener] TELV_TEST_OPENER_TELV is not set\n");
    return 2;
  }
  telv::common::HttpClientConfig config;
  config.user_agent = "telv-test-opener";
  if (const char* ca = std::getenv("TELV_TEST_OPENER_CA"); ca != nullptr && ca[0] != '\0') config.ca_file = ca;
  const telv::common::HttpClient http(config);
  const auto link = telv::testing::follow_to_deep_link(http, argv[1]);
  if (!link) {
    std::fprintf(stderr, "[telv-test-opener] the redirects did not end in a telv: link\n");
    return 1;
  }
  std::string program_arg = program;
  std::string link_arg = *link;
  char* child_argv[] = {program_arg.data(), link_arg.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, program, nullptr, nullptr, child_argv, environ) != 0) {
    std::fprintf(stderr, "[telv-test-opener] could not launch the program\n");
    return 1;
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return 1;
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // Tests read this line; a person running the program (TELV_TEST_OPENER_QUIET) needs it only
  // when the hand-over failed.
  const char* quiet = std::getenv("TELV_TEST_OPENER_QUIET");
  if (code != 0 || quiet == nullptr || quiet[0] == '\0') {
    std::fprintf(stderr, "[telv-test-opener] the second launch exited with %d\n", code);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
