#include "platform/single_instance.h"

#include <atomic>
#include <cstring>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace telv::platform {
namespace {

class TempDir {
 public:
  TempDir() {
    base_ = std::filesystem::temp_directory_path() / ("telv-si-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    std::filesystem::create_directories(base_);
  }
  ~TempDir() { std::filesystem::remove_all(base_); }
  std::filesystem::path path(const char* name) const { return base_ / name; }

 private:
  static inline int counter_ = 0;
  std::filesystem::path base_;
};

TEST(SingleInstance, ALaterStartHandsItsArgumentsToTheFirst) {
  TempDir tmp;
  const auto dir = tmp.path("app");
  auto first = claim_single_instance(dir, {"ignored"});
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(first->listener);
  EXPECT_FALSE(first->forwarded);
  struct stat st{};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::vector<std::string>> got;
  first->listener->set_callback([&](std::vector<std::string> args) {
    std::lock_guard l(mu);
    got.push_back(std::move(args));
    cv.notify_all();
  });

  const std::vector<std::string> args{"telv://auth/callback?code=1&s=2", "--x", "with space \"quoted\""};
  auto second = claim_single_instance(dir, args);
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE(second->forwarded);
  EXPECT_FALSE(second->listener);
  std::unique_lock l(mu);
  ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(5), [&] { return !got.empty(); }));
  EXPECT_EQ(got.front(), args);
}

// What the first instance heard, for waiting on it.
struct Heard {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::vector<std::string>> got;

  InstanceListener::OnArgs callback() {
    return [this](std::vector<std::string> args) {
      std::lock_guard l(mu);
      got.push_back(std::move(args));
      cv.notify_all();
    };
  }
  bool wait_for(std::size_t n) {
    std::unique_lock l(mu);
    return cv.wait_for(l, std::chrono::seconds(10), [&] { return got.size() >= n; });
  }
};

// A client of the instance socket that the test controls byte by byte.
int connect_raw(const std::filesystem::path& dir) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string p = (dir / "instance.sock").string();
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Peers that hold connections without finishing a message must not delay a launch: each case
// leaves its peers connected while a real launch hands over, and the launch must be taken
// well within the connection deadline.
TEST(SingleInstance, IdleSlowAndOversizedPeersDoNotDelayALaunch) {
  struct Case {
    const char* name;
    int idle;          // connections that send nothing
    int dribbling;     // connections that send a byte now and then
    bool oversized;    // one connection that sends more than the limit without a newline
  };
  for (const Case& c : {Case{"three idle", 3, 0, false}, Case{"sixty idle", 60, 0, false},
                        Case{"slow writers", 0, 4, false}, Case{"oversized", 0, 0, true}}) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const auto dir = tmp.path("app");
    auto first = claim_single_instance(dir, {});
    ASSERT_TRUE(first && first->listener);
    Heard heard;
    first->listener->set_callback(heard.callback());

    std::vector<int> peers;
    for (int i = 0; i < c.idle + c.dribbling; ++i) peers.push_back(connect_raw(dir));
    for (const int fd : peers) ASSERT_GE(fd, 0);
    const int big = c.oversized ? connect_raw(dir) : -1;
    if (c.oversized) {
      ASSERT_GE(big, 0);
    }
    std::atomic<bool> stop{false};
    std::thread dribble([&] {
      while (!stop) {
        for (int i = c.idle; i < c.idle + c.dribbling; ++i) (void)::send(peers[i], "[", 1, MSG_NOSIGNAL);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
    });
    std::thread flood;
    if (c.oversized) {
      flood = std::thread([&] {
        const std::string chunk(64 * 1024, 'x');
        std::size_t sent = 0;
        while (sent <= instance_message_limit() + chunk.size()) {
          const ssize_t n = ::send(big, chunk.data(), chunk.size(), MSG_NOSIGNAL);
          if (n <= 0) break;
          sent += static_cast<std::size_t>(n);
        }
      });
    }

    const auto started = std::chrono::steady_clock::now();
    auto second = claim_single_instance(dir, {"telv://auth/callback?code=1"});
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(second && second->forwarded) << (second ? second->not_taken.value_or("") : second.error());
    EXPECT_LT(took, instance_connection_deadline / 2);
    EXPECT_TRUE(heard.wait_for(1));

    stop = true;
    dribble.join();
    if (flood.joinable()) flood.join();
    for (const int fd : peers) ::close(fd);
    if (big >= 0) ::close(big);
  }
}

// A launch may carry up to the system's argument limit (a single argument up to 128 KiB on
// Linux); the running instance takes it whole.
TEST(SingleInstance, LongArgumentsArriveWhole) {
  TempDir tmp;
  const auto dir = tmp.path("app");
  auto first = claim_single_instance(dir, {});
  ASSERT_TRUE(first && first->listener);
  Heard heard;
  first->listener->set_callback(heard.callback());
  const std::string link = "telv://auth/callback?code=" + std::string(120 * 1024, 'a');
  std::vector<std::string> many(15, "telv://auth/callback?x=" + std::string(120 * 1024, '"'));
  for (const auto& args : {std::vector<std::string>{link}, many}) {
    auto second = claim_single_instance(dir, args);
    ASSERT_TRUE(second) << second.error();
    EXPECT_TRUE(second->forwarded) << second->not_taken.value_or("");
  }
  ASSERT_TRUE(heard.wait_for(2));
  EXPECT_EQ(heard.got[0], std::vector<std::string>{link});
  EXPECT_EQ(heard.got[1], many);
}

// While another process holds the lock, a start never becomes a second instance: when the
// holder cannot be reached, or the start must not be handed over, it learns why.
TEST(SingleInstance, AHeldLockIsNeverTakenOver) {
  TempDir tmp;
  const auto dir = tmp.path("app");
  std::filesystem::create_directories(dir);
  ::chmod(dir.c_str(), 0700);
  // A holder that never listens (a hung or stopped instance).
  const int holder = ::open((dir / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  auto cut_off = claim_single_instance(dir, {"telv://auth/callback"});
  ASSERT_TRUE(cut_off) << cut_off.error();
  EXPECT_FALSE(cut_off->listener);
  EXPECT_FALSE(cut_off->forwarded);
  ASSERT_TRUE(cut_off->not_taken);
  EXPECT_NE(cut_off->not_taken->find("cannot be reached"), std::string::npos) << *cut_off->not_taken;
  ::close(holder);

  // A running instance and a start that refuses to be handed over (the headless twin).
  auto first = claim_single_instance(dir, {});
  ASSERT_TRUE(first && first->listener);
  Heard heard;
  first->listener->set_callback(heard.callback());
  auto headless = claim_single_instance(dir, {"telv://auth/callback"}, OnRunning::refuse);
  ASSERT_TRUE(headless) << headless.error();
  EXPECT_FALSE(headless->listener);
  EXPECT_FALSE(headless->forwarded);
  EXPECT_EQ(headless->not_taken, "another instance is running");
  std::unique_lock l(heard.mu);
  EXPECT_FALSE(heard.cv.wait_for(l, std::chrono::milliseconds(300), [&] { return !heard.got.empty(); }));
}

// A start while the running program is ending is neither handed to it (nothing would act on it)
// nor turned away: it waits for the lock and runs. The holder ends in two ways: it stopped
// listening before this start came, or it closes this start's queued connection unanswered.
TEST(SingleInstance, AStartWhileTheHolderEndsRunsOnceTheLockIsFree) {
  for (const bool queued : {false, true}) {
    SCOPED_TRACE(queued ? "queued on the socket" : "after the socket went away");
    TempDir tmp;
    const auto dir = tmp.path("app");
    auto first = claim_single_instance(dir, {});
    ASSERT_TRUE(first && first->listener);
    Heard heard;
    first->listener->set_callback(heard.callback());
    int raw_lock = -1;
    int raw_listen = -1;
    if (queued) {
      // An ending holder as the kernel leaves it: the lock held and a socket nobody serves.
      first->listener.reset();
      raw_lock = ::open((dir / "instance.lock").c_str(), O_RDWR | O_CLOEXEC);
      ASSERT_EQ(::flock(raw_lock, LOCK_EX | LOCK_NB), 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      const std::string p = (dir / "instance.sock").string();
      std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
      raw_listen = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      ::unlink(p.c_str());
      ASSERT_EQ(::bind(raw_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
      ASSERT_EQ(::listen(raw_listen, 4), 0);
    } else {
      first->listener->stop_listening();
      first->listener->stop_listening();
    }
    std::optional<decltype(claim_single_instance(dir, {}))> second;
    std::thread start([&] { second.emplace(claim_single_instance(dir, {"telv://auth/callback"})); });
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    // The holder ends: the queued start's connection closes unanswered, then the lock comes free.
    if (queued) {
      ::close(raw_listen);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      ::close(raw_lock);
    } else {
      first->listener.reset();
    }
    start.join();
    ASSERT_TRUE(second && *second) << (*second).error();
    EXPECT_TRUE((*second)->listener) << (*second)->not_taken.value_or("forwarded");
    EXPECT_FALSE((*second)->forwarded);
    std::unique_lock l(heard.mu);
    EXPECT_TRUE(heard.got.empty());
  }
}

TEST(SingleInstance, TheFirstAfterAnEndedRunTakesOver) {
  TempDir tmp;
  const auto dir = tmp.path("app");
  {
    auto first = claim_single_instance(dir, {});
    ASSERT_TRUE(first && first->listener);
  }
  // The ended run left its socket file behind; nobody holds the lock.
  auto next = claim_single_instance(dir, {});
  ASSERT_TRUE(next) << next.error();
  EXPECT_TRUE(next->listener);
}

TEST(SingleInstance, RefusesADirectoryOthersCanEnter) {
  TempDir tmp;
  const auto dir = tmp.path("open");
  std::filesystem::create_directories(dir);
  ::chmod(dir.c_str(), 0755);
  EXPECT_FALSE(claim_single_instance(dir, {}));
  const auto file = tmp.path("file");
  std::ofstream(file) << "x";
  EXPECT_FALSE(claim_single_instance(file, {}));
}

}  // namespace
}  // namespace telv::platform
