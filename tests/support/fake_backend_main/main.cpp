// telv-fake-backend: the fake hosted backend as a process of its own, so that the program can be
// signed in to and used on one machine. Prints "listening <origin>" on stdout once it accepts
// connections and runs until SIGINT or SIGTERM. With --state DIR its accounts, sessions, sync data and CA
// outlast the process, so that a program signed in against it stays signed in next time.
//
//   telv-fake-backend [--port N] [--https] [--tls-dir DIR] [--state DIR] [--auth-key KEY] [--ttl SECS]
//                     [--sample-announcement]
#include "support/fake_backend.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

int main(int argc, char** argv) {
  telv::testing::FakeBackendOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--https") {
      options.https = true;
    } else if (arg == "--port" && has_value) {
      options.port = std::atoi(argv[++i]);
    } else if (arg == "--tls-dir" && has_value) {
      options.tls_dir = argv[++i];
    } else if (arg == "--state" && has_value) {
      options.state_dir = argv[++i];
    } else if (arg == "--auth-key" && has_value) {
      options.auth_key = argv[++i];
    } else if (arg == "--sample-announcement") {
      options.sample_announcement = true;
    } else if (arg == "--ttl" && has_value) {
      options.token_ttl_secs = std::atoll(argv[++i]);
    } else {
      std::fprintf(stderr, "[telv-fake-backend] unknown argument: %s\n", arg.c_str());
      return 2;
    }
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // the server's threads inherit the mask
  try {
    telv::testing::FakeBackend backend(options);
    backend.add_narration(telv::testing::demo_narrated_handout(), telv::testing::demo_narration());
    std::printf("listening %s\n", backend.origin().c_str());
    if (options.https) std::printf("ca %s\n", backend.ca_file().c_str());
    std::fflush(stdout);
    int sig = 0;
    sigwait(&signals, &sig);
    backend.stop();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[telv-fake-backend] %s\n", e.what());
    return 1;
  }
  return 0;
}
