#pragma once
// One running program per user. The first start takes a lock in a private directory (mode 0700,
// owned by the user) under $XDG_RUNTIME_DIR and listens on a Unix socket there; a later start
// connects, hands over its arguments and ends. The listener hears only peers of the same uid
// (SO_PEERCRED), and a later start talks only to a listener of its own uid.
#include "common/result.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace telv::platform {

// The private directory for the program's runtime files: "$XDG_RUNTIME_DIR/<identifier>", or
// "/tmp/<identifier>-<uid>" without XDG_RUNTIME_DIR.
std::filesystem::path instance_runtime_dir(std::string_view identifier);

class InstanceListener {
 public:
  using OnArgs = std::function<void(std::vector<std::string> args)>;
  ~InstanceListener();
  InstanceListener(const InstanceListener&) = delete;
  InstanceListener& operator=(const InstanceListener&) = delete;
  // Called on the listener's own thread for every later start, with its arguments.
  void set_callback(OnArgs on_args);

  // Takes ownership of the held lock and the listening socket (made by claim_single_instance).
  InstanceListener(int lock_fd, int listen_fd);

 private:
  void serve();

  int lock_fd_;
  int listen_fd_;
  std::atomic<bool> stopping_{false};
  std::mutex mu_;
  OnArgs on_args_;
  std::vector<std::vector<std::string>> early_;  // arrived before a callback was set
  std::thread thread_;
};

struct InstanceClaim {
  // Set when this process is the running instance.
  std::unique_ptr<InstanceListener> listener;
  // True when another instance of the same user took `args`; this process should end.
  bool forwarded = false;
};

// Becomes the running instance, or forwards `args` to the one already running. An error means
// the directory is unsafe or the socket cannot be used; the caller runs on without the facility.
common::Result<InstanceClaim, std::string> claim_single_instance(const std::filesystem::path& dir,
                                                                 const std::vector<std::string>& args);

}  // namespace telv::platform
