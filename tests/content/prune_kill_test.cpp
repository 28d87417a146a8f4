// A prune cut short by a kill at each of its removals in turn: the version directory it was
// removing must never be left claiming to be complete, so that a later install of that version
// is whole again rather than reusing what the kill left.
#include "content/versions_in_use.h"
#include "install_fixture.h"
#include "support/kill_points.h"

#include <dlfcn.h>

namespace {

using telv::testing::removal_kill_point;

template <class Fn>
Fn real(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int remove(const char* path) {
  static const auto fn = real<int (*)(const char*)>("remove");
  removal_kill_point();
  return fn(path);
}
extern "C" int unlink(const char* path) {
  static const auto fn = real<int (*)(const char*)>("unlink");
  removal_kill_point();
  return fn(path);
}
extern "C" int rmdir(const char* path) {
  static const auto fn = real<int (*)(const char*)>("rmdir");
  removal_kill_point();
  return fn(path);
}
extern "C" int unlinkat(int dirfd, const char* path, int flags) {
  static const auto fn = real<int (*)(int, const char*, int)>("unlinkat");
  removal_kill_point();
  return fn(dirfd, path, flags);
}

namespace telv::content::test {
namespace {

using testing::SealedBundle;

// The sample's manifest of `version` with a few of its files: enough removals to kill at.
SealedBundle sealed_demo(int version) {
  auto entries = testing::demo_bundle_entries(version);
  std::vector<testing::ZipEntry> few;
  for (auto& e : entries) {
    if (few.size() < 7) few.push_back(std::move(e));
  }
  return testing::seal_bundle(testing::build_zip(few));
}

// Each file of a directory with its size.
std::map<std::string, std::uintmax_t> listing(const std::filesystem::path& dir) {
  std::map<std::string, std::uintmax_t> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) out[e.path().filename().string()] = e.file_size();
  return out;
}

class PruneKill : public InstallTest {};

TEST_F(PruneKill, AKillAtAnyRemovalLeavesAVersionThatReinstallsWhole) {
  const SealedBundle v1 = sealed_demo(1);
  const SealedBundle v2 = sealed_demo(2);
  const auto old_dir = root() / "demo" / "v1";
  int kill_points = 0;
  auto first = install(request(v1, 1));
  ASSERT_TRUE(first.has_value()) << first.error().message;
  const auto whole = listing(old_dir);
  ASSERT_GE(whole.size(), 4u);
  auto second = install(request(v2, 2));
  ASSERT_TRUE(second.has_value()) << second.error().message;
  for (int k = 0;; ++k) {
    const auto run = testing::run_killed_at(k, [&] { (void)prune_exam_versions(root(), "demo", 2, {}); });
    if (run == testing::KillRun::finished) break;
    ASSERT_EQ(run, testing::KillRun::killed) << "kill point " << k;
    ++kill_points;

    auto again = install(request(v1, 1));
    ASSERT_TRUE(again.has_value()) << "kill point " << k << ": " << again.error().message;
    EXPECT_EQ(listing(old_dir), whole) << "kill point " << k << " of the prune";
    EXPECT_FALSE(std::filesystem::exists(root() / "demo" / "v1.tmp")) << "kill point " << k;
  }
  // Every file, the marker and the directory itself.
  EXPECT_EQ(static_cast<std::size_t>(kill_points), whole.size() + 1);
}

}  // namespace
}  // namespace telv::content::test
