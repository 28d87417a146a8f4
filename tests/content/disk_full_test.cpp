// An install that fills the disk: the content store and the account database on one small file
// system of the test's own (a size-limited tmpfs; skipped where mounting is not allowed). The
// failed install must take back what it wrote, or every later write of the account fails too.
#include "account_fixture.h"

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace telv::content::test {
namespace {

namespace fs = std::filesystem;

class DiskFullInstall : public ExamCommandTest {
 protected:
  void SetUp() override {
    disk_ = dir_.path() / "disk";
    fs::create_directories(disk_);
    if (::mount("tmpfs", disk_.c_str(), "tmpfs", 0, "size=8m") != 0) {
      GTEST_SKIP() << "a size-limited tmpfs cannot be mounted here (" << std::strerror(errno)
                   << "); the full-disk install is not tried";
    }
    mounted_ = true;
    for (const char* sub : {"bundles", "accounts"}) {
      fs::create_directories(disk_ / sub);
      fs::create_directory_symlink(disk_ / sub, dir_.path() / sub);
    }
  }
  void TearDown() override {
    if (mounted_) ::umount2(disk_.c_str(), MNT_DETACH);  // the database worker may still hold its file
  }

  // Demo version 1's archive relabelled as version 2, with `megabytes` of pictures that do not
  // compress.
  static testing::SealedBundle large_bundle(int megabytes) {
    auto entries = testing::demo_bundle_entries(1);
    Json manifest = testing::demo_manifest(1);
    manifest["version"] = 2;
    entries.front() = testing::ZipEntry::file("data.json", manifest.dump());
    std::mt19937 random(7);
    for (int i = 0; i < megabytes; ++i) {
      std::string noise(1 << 20, '\0');
      for (char& c : noise) c = static_cast<char>(random());
      entries.push_back(testing::ZipEntry::file("images/noise/n" + std::to_string(i) + ".png", std::move(noise),
                                                testing::ZipEntry::Method::stored));
    }
    return testing::seal_bundle(testing::build_zip(entries));
  }

  fs::path disk_;
  bool mounted_ = false;
};

TEST_F(DiskFullInstall, TheFailedInstallRemovesWhatItWroteAndTheAccountStillWrites) {
  sign_in();
  pick_sample_version(1);
  ASSERT_TRUE(download().has_value());
  const testing::SealedBundle big = large_bundle(12);
  fake_.script("/v1/request-bundle-download", reply(200, ticket(big, fake_.origin() + "/big.bin")));
  fake_.script("/big.bin", reply(200, std::string(big.bytes.begin(), big.bytes.end()), "application/octet-stream"));
  pick_sample_version(2);

  ::testing::internal::CaptureStderr();
  auto failed = download();
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "import_failed");
  EXPECT_NE(log.find("[telv-content] install of demo v2 failed at file_system: No space left on device\n"),
            std::string::npos)
      << log;

  EXPECT_FALSE(fs::exists(content_->root() / "demo" / "v2.tmp"));
  EXPECT_FALSE(fs::exists(content_->root() / "demo" / "v2"));
  EXPECT_TRUE(fs::exists(content_->root() / "demo" / "v1" / ".complete")) << "the installed version stays";
  EXPECT_EQ(installed_version(), 1);
  // A study write of a megabyte finds room again.
  exec("BEGIN IMMEDIATE; INSERT INTO device_settings(key, value) VALUES ('probe', hex(randomblob(500000))); COMMIT;");
}

}  // namespace
}  // namespace telv::content::test
