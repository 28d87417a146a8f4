#pragma once
// One running program per user. The first start takes a lock in a private directory (mode 0700,
// owned by the user) under $XDG_RUNTIME_DIR and listens on a Unix socket there; a later start
// connects, hands over its arguments and ends. The listener hears only peers of the same uid
// (SO_PEERCRED), and a later start talks only to a listener of its own uid.
//
// While another process holds the lock, a start never runs as a second program: it either hands
// its arguments over (and the running one acknowledges them) or it learns why it could not.
#include "common/result.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace telv::platform {

// The private directory for the program's runtime files: "$XDG_RUNTIME_DIR/<identifier>", or
// "/tmp/<identifier>-<uid>" without XDG_RUNTIME_DIR.
std::filesystem::path instance_runtime_dir(std::string_view identifier);

// The largest hand-over the listener reads: the system's argument limit, with room for the
// JSON escaping of every byte that needs it.
std::size_t instance_message_limit();

// How long the listener gives one connection to deliver its whole message. Connections are
// served side by side, so a slow or idle one holds up nobody else.
inline constexpr std::chrono::milliseconds instance_connection_deadline{3000};

class InstanceListener {
 public:
  using OnArgs = std::function<void(std::vector<std::string> args)>;
  ~InstanceListener();
  InstanceListener(const InstanceListener&) = delete;
  InstanceListener& operator=(const InstanceListener&) = delete;
  // Called on the listener's own thread for every later start, with its arguments.
  void set_callback(OnArgs on_args);

  // Stops taking later starts (the socket goes away; starts already waiting on it learn that the
  // holder is ending) while still holding the lock: the program calls it when it begins to end,
  // so that a start meanwhile waits for the lock and runs, instead of being handed to a program
  // that will never act on it. Called again, or by the destructor, it does nothing more.
  void stop_listening();

  // Takes ownership of the held lock and the listening socket at `socket_path` (made by
  // claim_single_instance).
  InstanceListener(int lock_fd, int listen_fd, std::filesystem::path socket_path);

 private:
  struct Connection;
  void serve();
  void deliver(const std::string& message, int fd);

  int lock_fd_;
  int listen_fd_;
  std::filesystem::path socket_path_;
  int wake_fd_;  // an eventfd: stop_listening's signal to the serving thread
  std::mutex mu_;
  OnArgs on_args_;
  std::vector<std::vector<std::string>> early_;  // arrived before a callback was set
  std::thread thread_;
};

// What to do when another instance holds the lock.
enum class OnRunning {
  hand_over,  // send the arguments to it and end when it acknowledges them
  refuse,     // send nothing: this start cannot be handed over (the headless twin)
};

struct InstanceClaim {
  // Set when this process is the running instance.
  std::unique_ptr<InstanceListener> listener;
  // True when another instance of the same user took `args`; this process should end.
  bool forwarded = false;
  // Set when another instance holds the lock but did not take this start: why. This process
  // must end without running.
  std::optional<std::string> not_taken;
};

// Becomes the running instance, or forwards `args` to the one already running. An error means
// the directory is unsafe or the lock cannot be used, so nobody can hold it; the caller may run
// on without the facility.
common::Result<InstanceClaim, std::string> claim_single_instance(const std::filesystem::path& dir,
                                                                 const std::vector<std::string>& args,
                                                                 OnRunning on_running = OnRunning::hand_over);

}  // namespace telv::platform
