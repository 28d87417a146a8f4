#include "platform/single_instance.h"

#include "common/json_reader.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <list>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace telv::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Connections served at once; later ones wait in the backlog until one of these ends, which
// takes at most the connection deadline.
constexpr std::size_t kMaxConnections = 64;
// How long a later start keeps trying to reach an instance that holds the lock but does not
// accept yet (it may be starting or ending).
constexpr std::chrono::milliseconds kReachWindow{8000};
// How long a later start waits for the acknowledgement once connected.
constexpr std::chrono::milliseconds kAnswerWindow{10000};

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// The directory must be ours and private; a directory that another user could enter or plant
// files in would let them take over the socket.
common::Result<void, std::string> ensure_private_dir(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return common::fail(errno_text("mkdir"));
  struct stat st{};
  if (::lstat(dir.c_str(), &st) != 0) return common::fail(errno_text("lstat"));
  if (!S_ISDIR(st.st_mode)) return common::fail(std::string("not a directory: ") + dir.string());
  if (st.st_uid != ::getuid()) return common::fail(std::string("owned by another user: ") + dir.string());
  if ((st.st_mode & 077) != 0) return common::fail(std::string("not private (mode must be 0700): ") + dir.string());
  return {};
}

bool fill_address(sockaddr_un& addr, const std::filesystem::path& path) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::string p = path.string();
  if (p.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, p.c_str(), p.size());
  return true;
}

bool peer_is_same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::getuid();
}

int millis_until(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

// Waits until `fd` is ready for `events` or the deadline passes; false on the deadline.
bool wait_ready(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, millis_until(deadline));
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return false;
  }
}

// Sends all of `data` on a non-blocking socket before the deadline.
bool write_all(int fd, std::string_view data, Clock::time_point deadline) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_ready(fd, POLLOUT, deadline)) continue;
    return false;
  }
  return true;
}

// The outcome of one attempt to hand the arguments over.
struct HandOver {
  bool connected = false;  // false: nobody accepts on the socket (yet)
  std::optional<std::string> failure;
};

bool peer_gone(int err) { return err == ECONNRESET || err == EPIPE || err == ENOTCONN; }

HandOver hand_over(const std::filesystem::path& socket_path, const std::vector<std::string>& args) {
  sockaddr_un addr{};
  if (!fill_address(addr, socket_path)) return {true, std::string("the socket path is too long")};
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {true, errno_text("socket")};
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    HandOver r{false, "it cannot be reached (" + errno_text("connect") + ")"};
    ::close(fd);
    return r;
  }
  HandOver r{true, std::nullopt};
  if (!peer_is_same_user(fd)) {
    r.failure = "the instance socket belongs to another user";
  } else {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    const auto deadline = Clock::now() + kAnswerWindow;
    // Arguments that are not UTF-8 cannot travel as JSON text as they are; the caller checks
    // them, so a replacement here only keeps a faulty caller from ending the program.
    const std::string message = nlohmann::json(args).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    char ack = 0;
    if (message.size() > instance_message_limit()) {
      r.failure = "the arguments are longer than it accepts";
    } else if (!write_all(fd, message, deadline)) {
      r.failure = "it did not read the arguments in time";
      r.connected = !peer_gone(errno);
    } else {
      ::shutdown(fd, SHUT_WR);
      ssize_t n = -1;
      int recv_errno = 0;
      while (wait_ready(fd, POLLIN, deadline)) {
        n = ::recv(fd, &ack, 1, MSG_DONTWAIT);
        recv_errno = errno;
        if (n >= 0 || (recv_errno != EINTR && recv_errno != EAGAIN)) break;
      }
      // A holder that closes the connection without a word is ending (it stopped listening with
      // this start queued): its lock comes free soon, so the start keeps trying for it.
      if (n == 0 || (n < 0 && peer_gone(recv_errno))) {
        r.connected = false;
        r.failure = "it ended before it took the arguments";
      } else if (n < 0) {
        r.failure = "it did not answer in time";
      } else if (ack != '1') {
        r.failure = "it refused the arguments";
      }
    }
  }
  ::close(fd);
  return r;
}

// The arguments a message holds, or nothing when it is not a JSON array of texts.
std::optional<std::vector<std::string>> decode_message(const std::string& message) {
  const auto parsed = common::read_json<nlohmann::json>(message);
  if (!parsed || !parsed->is_array()) return std::nullopt;
  std::vector<std::string> args;
  for (const auto& a : *parsed) {
    if (!a.is_string()) return std::nullopt;
    args.push_back(a.get<std::string>());
  }
  return args;
}

}  // namespace

std::filesystem::path instance_runtime_dir(std::string_view identifier) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') return std::filesystem::path(runtime) / std::string(identifier);
  return std::filesystem::path("/tmp") / (std::string(identifier) + "-" + std::to_string(::getuid()));
}

std::size_t instance_message_limit() {
  // sysconf answers the execve limit of this process (a quarter of the stack limit, at least
  // 128 KiB); a JSON string escapes '"' and '\' in two bytes, and the brackets, quotes and
  // commas add a few per argument.
  const long arg_max = ::sysconf(_SC_ARG_MAX);
  const auto limit = std::clamp<long>(arg_max, 128L * 1024, 16L * 1024 * 1024);
  return static_cast<std::size_t>(limit) * 2 + 64 * 1024;
}

struct InstanceListener::Connection {
  int fd;
  Clock::time_point deadline;
  std::string message;
};

InstanceListener::InstanceListener(int lock_fd, int listen_fd, std::filesystem::path socket_path)
    : lock_fd_(lock_fd),
      listen_fd_(listen_fd),
      socket_path_(std::move(socket_path)),
      wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  thread_ = std::thread([this] { serve(); });
}

void InstanceListener::stop_listening() {
  if (listen_fd_ < 0) return;
  const std::uint64_t one = 1;
  if (wake_fd_ >= 0) (void)::write(wake_fd_, &one, sizeof one);
  if (thread_.joinable()) thread_.join();
  // The lock is still held, so the socket file is this program's own. Starts queued on the socket
  // see it closed unanswered and keep trying for the lock.
  ::unlink(socket_path_.c_str());
  ::close(listen_fd_);
  listen_fd_ = -1;
}

InstanceListener::~InstanceListener() {
  stop_listening();
  if (wake_fd_ >= 0) ::close(wake_fd_);
  ::close(lock_fd_);
}

void InstanceListener::set_callback(OnArgs on_args) {
  std::vector<std::vector<std::string>> early;
  {
    std::lock_guard l(mu_);
    on_args_ = std::move(on_args);
    early.swap(early_);
  }
  for (auto& args : early) on_args_(std::move(args));
}

void InstanceListener::deliver(const std::string& message, int fd) {
  auto args = decode_message(message);
  if (!args) return;
  const char ack = '1';
  (void)::send(fd, &ack, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  OnArgs cb;
  {
    std::lock_guard l(mu_);
    if (!on_args_) early_.push_back(std::move(*args));
    else cb = on_args_;
  }
  if (cb) cb(std::move(*args));
}

// One thread serves every connection with poll: each has its own deadline, so neither an idle
// nor a slow peer delays the others.
void InstanceListener::serve() {
  if (wake_fd_ < 0) return;
  const std::size_t limit = instance_message_limit();
  std::list<Connection> open;
  std::vector<pollfd> fds;
  std::vector<std::list<Connection>::iterator> order;
  char buf[64 * 1024];
  for (;;) {
    fds.clear();
    order.clear();
    fds.push_back({wake_fd_, POLLIN, 0});
    fds.push_back({listen_fd_, static_cast<short>(open.size() < kMaxConnections ? POLLIN : 0), 0});
    auto next_deadline = Clock::now() + std::chrono::hours(1);
    for (auto it = open.begin(); it != open.end(); ++it) {
      fds.push_back({it->fd, POLLIN, 0});
      order.push_back(it);
      next_deadline = std::min(next_deadline, it->deadline);
    }
    const int n = ::poll(fds.data(), fds.size(), millis_until(next_deadline));
    if (n < 0 && errno != EINTR) break;
    if (n > 0 && (fds[0].revents & POLLIN) != 0) break;  // stopping
    const auto now = Clock::now();
    for (std::size_t i = 0; i < order.size(); ++i) {
      auto it = order[i];
      bool done = false;
      if (n > 0 && fds[i + 2].revents != 0) {
        const ssize_t got = ::recv(it->fd, buf, sizeof buf, MSG_DONTWAIT);
        if (got > 0) {
          it->message.append(buf, static_cast<std::size_t>(got));
          const auto newline = it->message.find('\n');
          if (newline != std::string::npos) {
            it->message.resize(newline + 1);
            deliver(it->message, it->fd);
            done = true;
          } else if (it->message.size() > limit) {
            std::fprintf(stderr, "[telv-shell] ignored a launch whose message is too long\n");
            done = true;
          }
        } else if (got == 0) {
          deliver(it->message, it->fd);  // the peer ended its message without a newline
          done = true;
        } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
          done = true;
        }
      }
      if (!done && now >= it->deadline) done = true;  // too slow: the peer learns by the lack of an answer
      if (done) {
        ::close(it->fd);
        open.erase(it);
      }
    }
    if (n > 0 && (fds[1].revents & POLLIN) != 0) {
      while (open.size() < kMaxConnections) {
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
          // Out of descriptors or the like: pause rather than spin on a socket that stays ready.
          if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
          }
          break;
        }
        if (!peer_is_same_user(fd)) {
          std::fprintf(stderr, "[telv-shell] ignored a launch from another user\n");
          ::close(fd);
          continue;
        }
        open.push_back(Connection{fd, Clock::now() + instance_connection_deadline, {}});
      }
    }
  }
  for (auto& c : open) ::close(c.fd);
}

common::Result<InstanceClaim, std::string> claim_single_instance(const std::filesystem::path& dir,
                                                                 const std::vector<std::string>& args,
                                                                 OnRunning on_running) {
  if (auto ok = ensure_private_dir(dir); !ok) return common::fail(ok.error());
  const auto lock_path = dir / "instance.lock";
  const auto socket_path = dir / "instance.sock";
  const auto give_up = Clock::now() + kReachWindow;
  int lock_fd = -1;
  // Until this start holds the lock or the holder took its arguments: the holder may be ending
  // (then the lock comes free) or starting (then its socket starts accepting).
  for (;;) {
    lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd < 0) return common::fail(errno_text("open lock"));
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) break;
    const int lock_errno = errno;
    ::close(lock_fd);
    if (lock_errno != EWOULDBLOCK) {
      errno = lock_errno;
      return common::fail(errno_text("flock"));
    }
    InstanceClaim claim;
    if (on_running == OnRunning::refuse) {
      claim.not_taken = "another instance is running";
      return claim;
    }
    const HandOver sent = hand_over(socket_path, args);
    if (!sent.connected && Clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    if (sent.failure) claim.not_taken = "another instance is running, but " + *sent.failure;
    else claim.forwarded = true;
    return claim;
  }
  // We hold the lock, so any socket file left behind is stale.
  ::unlink(socket_path.c_str());
  sockaddr_un addr{};
  if (!fill_address(addr, socket_path)) {
    ::close(lock_fd);
    return common::fail(std::string("socket path too long"));
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, static_cast<int>(kMaxConnections)) != 0) {
    const std::string why = errno_text("listen");
    if (fd >= 0) ::close(fd);
    ::close(lock_fd);
    return common::fail(why);
  }
  ::chmod(socket_path.c_str(), 0600);
  InstanceClaim claim;
  claim.listener.reset(new InstanceListener(lock_fd, fd, socket_path));
  return claim;
}

}  // namespace telv::platform
