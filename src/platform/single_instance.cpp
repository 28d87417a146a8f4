#include "platform/single_instance.h"

#include "common/json_reader.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace telv::platform {
namespace {

constexpr std::size_t kMaxMessage = 64 * 1024;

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

void set_timeouts(int fd, int seconds) {
  timeval tv{};
  tv.tv_sec = seconds;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

common::Result<bool, std::string> forward(const std::filesystem::path& socket_path, const std::vector<std::string>& args) {
  sockaddr_un addr{};
  if (!fill_address(addr, socket_path)) return common::fail(std::string("socket path too long"));
  // The running instance may hold the lock but not listen yet: give it a moment.
  for (int attempt = 0; attempt < 50; ++attempt) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return common::fail(errno_text("socket"));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    if (!peer_is_same_user(fd)) {
      ::close(fd);
      return common::fail(std::string("the instance socket belongs to another user"));
    }
    set_timeouts(fd, 5);
    const std::string message = nlohmann::json(args).dump() + "\n";
    bool ok = write_all(fd, message);
    ::shutdown(fd, SHUT_WR);
    char ack = 0;
    ok = ok && ::recv(fd, &ack, 1, 0) == 1 && ack == '1';
    ::close(fd);
    return ok;
  }
  return common::fail(std::string("the running instance does not answer"));
}

}  // namespace

std::filesystem::path instance_runtime_dir(std::string_view identifier) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') return std::filesystem::path(runtime) / std::string(identifier);
  return std::filesystem::path("/tmp") / (std::string(identifier) + "-" + std::to_string(::getuid()));
}

InstanceListener::InstanceListener(int lock_fd, int listen_fd) : lock_fd_(lock_fd), listen_fd_(listen_fd) {
  thread_ = std::thread([this] { serve(); });
}

InstanceListener::~InstanceListener() {
  stopping_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  ::close(listen_fd_);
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

void InstanceListener::serve() {
  while (!stopping_) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      break;  // shut down
    }
    if (!peer_is_same_user(fd)) {
      std::fprintf(stderr, "[telv-shell] ignored a launch from another user\n");
      ::close(fd);
      continue;
    }
    set_timeouts(fd, 2);
    std::string message;
    char buf[4096];
    while (message.size() < kMaxMessage) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      message.append(buf, static_cast<std::size_t>(n));
      if (message.find('\n') != std::string::npos) break;
    }
    const auto parsed = common::read_json<nlohmann::json>(message);
    std::vector<std::string> args;
    bool ok = parsed && parsed->is_array();
    if (ok) {
      for (const auto& a : *parsed) {
        if (!a.is_string()) {
          ok = false;
          break;
        }
        args.push_back(a.get<std::string>());
      }
    }
    if (ok) {
      write_all(fd, "1");
      OnArgs cb;
      {
        std::lock_guard l(mu_);
        if (!on_args_) early_.push_back(std::move(args));
        else cb = on_args_;
      }
      if (cb) cb(std::move(args));
    }
    ::close(fd);
  }
}

common::Result<InstanceClaim, std::string> claim_single_instance(const std::filesystem::path& dir,
                                                                 const std::vector<std::string>& args) {
  if (auto ok = ensure_private_dir(dir); !ok) return common::fail(ok.error());
  const auto lock_path = dir / "instance.lock";
  const auto socket_path = dir / "instance.sock";
  const int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) return common::fail(errno_text("open lock"));
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(lock_fd);
    if (errno != EWOULDBLOCK) return common::fail(errno_text("flock"));
    auto sent = forward(socket_path, args);
    if (!sent) return common::fail(sent.error());
    if (!*sent) return common::fail(std::string("the running instance refused the launch"));
    InstanceClaim claim;
    claim.forwarded = true;
    return claim;
  }
  // We hold the lock, so any socket file left behind is stale.
  ::unlink(socket_path.c_str());
  sockaddr_un addr{};
  if (!fill_address(addr, socket_path)) {
    ::close(lock_fd);
    return common::fail(std::string("socket path too long"));
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) {
    const std::string why = errno_text("listen");
    if (fd >= 0) ::close(fd);
    ::close(lock_fd);
    return common::fail(why);
  }
  ::chmod(socket_path.c_str(), 0600);
  InstanceClaim claim;
  claim.listener.reset(new InstanceListener(lock_fd, fd));
  return claim;
}

}  // namespace telv::platform
