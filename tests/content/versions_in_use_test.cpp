/*
 * Checks the sealed record of which exam versions each owner uses, the prune that spares those
 * versions, and the reconcile of installed versions with the disk. The record is written per owner
 * and read back as the versions of everyone but the asking owner; that list goes into the prune
 * together with the current version. The reconcile starts from the database instead and trusts a
 * row only while its version directory holds the completion marker.
 */
#include "content/content_paths.h"
#include "content/versions_in_use.h"
#include "content_fixture.h"
#include "platform/runtime.h"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <sqlite3.h>

namespace telv::content::test {
namespace {

class VersionsInUseTest : public ::testing::Test {
 protected:
  // Handles of different seeds share one path, so a second seed reads the same file with the wrong
  // key.
  VersionsInUseHandle handle(std::uint8_t seed = 1) {
    return versions_in_use_path(dir_.path(), std::make_shared<const common::AesGcm>(fixed_key(seed)));
  }
  TempDir dir_{"telv-versions"};
};

TEST_F(VersionsInUseTest, RecordReplacesTheOwnersEntryAndKeepsOthers) {
  const auto h = handle();
  EXPECT_TRUE(read_versions_in_use(h).empty());
  EXPECT_TRUE(versions_in_use_for_exam(h, "me", "demo").empty());
  ASSERT_TRUE(record_version_in_use(h, "u2", {{"demo", 2}, {"law", 4}}).has_value());
  ASSERT_TRUE(record_version_in_use(h, "u1", {{"demo", 3}, {"bio", 1}}).has_value());
  ASSERT_TRUE(record_version_in_use(h, "u0", {{"demo", 0}}).has_value());
  // The owner's new map lacks "bio": it is dropped from the owner's entry.
  ASSERT_TRUE(record_version_in_use(h, "u1", {{"demo", 3}}).has_value());

  const auto plain = vault::vault_read_sealed(*h.cipher, h.path);
  ASSERT_TRUE(plain.has_value());
  // Owners were recorded as u2, u1, u0 but come out sorted, so the text can be compared exactly.
  EXPECT_EQ(common::as_text(*plain), R"({"u0":{"demo":0},"u1":{"demo":3},"u2":{"demo":2,"law":4}})");
  EXPECT_EQ(versions_in_use_for_exam(h, "u1", "demo"), std::vector<std::int64_t>{2});  // u0's 0 is no use
  // "u9" has no entry to leave out, so it sees u1's 3 as well as u2's 2.
  EXPECT_EQ(versions_in_use_for_exam(h, "u9", "demo"), (std::vector<std::int64_t>{3, 2}));

  // Sealed under another key, or not the expected shape: nothing is in use.
  EXPECT_TRUE(read_versions_in_use(handle(2)).empty());
  // One bad value, such as -1 or 1.5, empties the whole record and is not just skipped.
  for (const char* text : {R"({"u1":{"demo":-1}})", R"({"u1":{"demo":1.5}})", R"({"u1":[1]})", "[]", "{"}) {
    ASSERT_TRUE(vault::vault_write_sealed(*h.cipher, h.path, common::as_bytes(text)).has_value());
    EXPECT_TRUE(read_versions_in_use(h).empty()) << text;
  }
  ASSERT_TRUE(vault::vault_write_sealed(*h.cipher, h.path, common::as_bytes(R"({"u1":{"demo":1,"demo":4}})")).has_value());
  // Of a repeated key the last value counts: 4, not 1.
  EXPECT_EQ(read_versions_in_use(h), (VersionsInUse{{"u1", {{"demo", 4}}}}));
}

TEST_F(VersionsInUseTest, PruneKeepsTheCurrentVersionAndOtherOwnersVersions) {
  const auto root = dir_.path() / "bundles";
  for (const char* name : {"v1", "v2", "v2.tmp", "v3", "v3.tmp", "v03", "vx", "v+", "handouts", "v3.tmp.tmp"}) {
    std::filesystem::create_directories(root / "demo" / name / "sub");
  }
  // A plain file with a version's name is pruned like a directory.
  test_support::write_raw(root / "demo" / "v4", "a file");
  const auto h = handle();
  ASSERT_TRUE(record_version_in_use(h, "other", {{"demo", 2}}).has_value());
  ASSERT_TRUE(prune_exam_versions(root, "demo", 3, versions_in_use_for_exam(h, "me", "demo")).has_value());
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(root / "demo")) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  // Version 2 is in use by "other", so its "v2.tmp" stays as well, while the current version 3
  // keeps "v3" but loses "v3.tmp" and "v3.tmp.tmp". "v03", "vx" and "v+" do not count as version
  // names and are left alone.
  EXPECT_EQ(left, (std::vector<std::string>{"handouts", "v+", "v03", "v2", "v2.tmp", "v3", "vx"}));

  // An exam without a directory is no error, and neither is "..", which leaves the demo exam's
  // versions in place.
  EXPECT_TRUE(prune_exam_versions(root, "absent", 1, {}).has_value());
  EXPECT_TRUE(prune_exam_versions(root, "..", 1, {}).has_value());
  EXPECT_TRUE(std::filesystem::exists(root / "demo" / "v2"));
}

TEST_F(VersionsInUseTest, ReconcileResetsExamsWhoseMarkerIsGone) {
  store::Connection conn = open_content_db(dir_.path() / "telv.db");
  const auto root = dir_.path() / "bundles";
  ASSERT_TRUE(conn.exec("INSERT INTO bundles_imported(exam_code, version) VALUES ('demo', 3), ('law', 2), ('old', 0);")
                  .has_value());
  for (auto [code, v] : {std::pair{"demo", 3}, std::pair{"law", 2}}) {
    test_support::write_raw(version_dir(root, code, v) / complete_marker, "");
  }
  // SQLite's running count of changed rows: if it stays equal, the reconcile wrote nothing when
  // each marker was present.
  const int changes = sqlite3_total_changes(conn.raw());
  auto all = reconcile_installed_bundles(conn, root);
  ASSERT_TRUE(all.has_value());
  // "old" is at version 0, which means not installed, so it is left out without needing a marker.
  EXPECT_EQ(*all, (ExamVersions{{"demo", 3}, {"law", 2}}));
  EXPECT_EQ(sqlite3_total_changes(conn.raw()), changes);

  std::filesystem::remove(version_dir(root, "demo", 3) / complete_marker);
  auto after = reconcile_installed_bundles(conn, root);
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(*after, (ExamVersions{{"law", 2}}));
  // The row of "demo" is set to 0 rather than deleted, and the other rows keep their values.
  EXPECT_EQ(dump_query(conn, "SELECT exam_code, version FROM bundles_imported ORDER BY exam_code"),
            "demo|0\nlaw|2\nold|0\n");
  EXPECT_FALSE(conn.in_transaction());
}

TEST_F(VersionsInUseTest, RunReconcileOnTheSignedInAccount) {
  platform::MemoryKeychain keychain;
  auto secrets = vault::unlock_secret_store(keychain, dir_.path(), "dev.ostrevane.telv.test");
  ASSERT_TRUE(secrets.has_value());
  platform::Runtime runtime(2, 4);
  store::StoreCache cache(dir_.path(), *secrets);
  auto run = [&](std::string user) {
    return asio::co_spawn(runtime.task_executor(), run_bundle_reconcile(dir_.path() / "bundles", cache, runtime, user),
                          asio::use_future)
        .get();
  };
  auto fresh = run("0b6f3f58-5a1c-4c55-9a6e-2f4f4c1d7e01");
  ASSERT_TRUE(fresh.has_value());
  EXPECT_TRUE(fresh->empty());
  // A user id that is no UUID gives an error, so it cannot be mistaken for an account with nothing
  // installed.
  auto refused = run("not-a-uuid");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), ContentError::store_unavailable);
  // Clearing the cache is itself a task on the runtime, so it must finish before the shutdown.
  asio::co_spawn(runtime.task_executor(), cache.clear(), asio::use_future).get();
  runtime.shutdown();
}

}  // namespace
}  // namespace telv::content::test
