// telv-fake-backend: the fake hosted backend as a process of its own, so that the program can be
// signed in to and used on one machine. Prints "listening <origin>" on stdout once it accepts
// connections and runs until SIGINT or SIGTERM. With --state DIR its accounts, sessions, sync data and CA
// outlast the process, so that a program signed in against it stays signed in next time.
//
//   telv-fake-backend [--port N] [--https] [--tls-dir DIR] [--state DIR] [--auth-key KEY] [--ttl SECS]
//                     [--sample-announcement] [--update-version V --update-package FILE]
//                     [--min-app-version V]
// It also prints "update-key <base64>": the public key its update manifest's signatures verify
// against, for the program's "update_public_key". With --update-package the manifest offers
// FILE as version V (0.1.8 unless given).
#include "support/fake_backend.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

int main(int argc, char** argv) {
  telv::testing::FakeBackendOptions options;
  std::string update_version = "0.1.8";
  std::optional<std::string> update_package;
  std::optional<std::string> min_app_version;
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
    } else if (arg == "--update-version" && has_value) {
      update_version = argv[++i];
    } else if (arg == "--update-package" && has_value) {
      update_package = argv[++i];
    } else if (arg == "--min-app-version" && has_value) {
      min_app_version = argv[++i];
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
    if (min_app_version) backend.set_min_app_version(*min_app_version);
    if (update_package) {
      std::ifstream in(*update_package, std::ios::binary);
      if (!in) {
        std::fprintf(stderr, "[telv-fake-backend] cannot read %s\n", update_package->c_str());
        return 2;
      }
      backend.offer_update(update_version, std::string(std::istreambuf_iterator<char>(in), {}));
    }
    std::printf("listening %s\n", backend.origin().c_str());
    if (options.https) std::printf("ca %s\n", backend.ca_file().c_str());
    std::printf("update-key %s\n", backend.update_public_key().c_str());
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
