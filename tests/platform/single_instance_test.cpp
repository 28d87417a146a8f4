#include "platform/single_instance.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sys/stat.h>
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
