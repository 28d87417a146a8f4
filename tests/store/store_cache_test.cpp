/*
 * Checks a cache that keeps one open account database at a time, and the slot that hands out that
 * cache together with its secret store. Requests run as coroutines on the runtime's executor while
 * the test thread blocks on their futures. Worker threads, counted by name, show how many
 * databases are really open, so a handle must be dropped before its worker can disappear from the
 * count.
 */
#include "store/store_cache.h"

#include "platform/keychain_memory.h"
#include "store/account_db_open.h"
#include "store/slot.h"
#include "store_fixture.h"
#include "vault/secret_store.h"

#include <gtest/gtest.h>

#include <asio/use_future.hpp>

#include <atomic>

using namespace telv;
using namespace telv::store;
using namespace telv::store::testing;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kService = "dev.ostrevane.telv.desktop";
const std::string kA = "5b7d2c1e-9a40-4f3b-8e21-0c6d9f4a7b13";
const std::string kB = "c0ffee00-1234-4abc-9def-00112233aabb";

class StoreCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Workers of an earlier test may still be closing on their own threads, and they would spoil
    // the absolute thread counts below.
    ASSERT_TRUE(wait_for_store_threads(0));
    auto secrets = vault::unlock_secret_store(keychain_, dir_.path(), kService);
    ASSERT_TRUE(secrets.has_value());
    cache_ = std::make_shared<StoreCache>(dir_.path(), *secrets);
  }

  // Returns without waiting, so that two requests can be in flight together. The cache and runtime
  // must outlive the returned future.
  std::future<std::shared_ptr<AccountDb>> start_acquire(std::string id) {
    return asio::co_spawn(rt_.task_executor(), acquire_account_store(*cache_, rt_, std::move(id)), asio::use_future);
  }
  std::shared_ptr<AccountDb> acquire(std::string id) { return start_acquire(std::move(id)).get(); }
  void clear() { asio::co_spawn(rt_.task_executor(), cache_->clear(), asio::use_future).get(); }

  // Members are destroyed in reverse order: the cache goes before the runtime, and the directory
  // goes last.
  TempDir dir_;
  platform::MemoryKeychain keychain_;
  platform::Runtime rt_{2, 4};
  std::shared_ptr<StoreCache> cache_;
};

}  // namespace

TEST_F(StoreCacheTest, ConcurrentRequestsForOneAccountShareOneOpen) {
  auto first = start_acquire(kA);
  auto second = start_acquire(kA);
  auto a1 = first.get();
  auto a2 = second.get();
  ASSERT_TRUE(a1);
  EXPECT_EQ(a1, a2);
  EXPECT_EQ(count_store_threads(), 1);
  // A later request gets the cached handle, and the thread count confirms that no second worker
  // was started.
  EXPECT_EQ(acquire(kA), a1);
  EXPECT_EQ(count_store_threads(), 1);
}

TEST_F(StoreCacheTest, AnIdThatIsNotAUuidTouchesNothing) {
  // The last entry has the right length of 36 bytes, but its final byte is not ASCII.
  const std::string bad[] = {
      "",
      "5b7d2c1e-9a40-4f3b-8e21-0c6d9f4a7b1",    // 35
      "5b7d2c1e-9a40-4f3b-8e21-0c6d9f4a7b134",  // 37
      "5b7d2c1e-9a40-4f3b-8e21-0c6d9f4a7b1g",   // not hexadecimal
      "5b7d2c1e9-a40-4f3b-8e21-0c6d9f4a7b13",   // dash out of place
      "../../../../../../../tmp/aaaaaaaaaaa",   // 36 bytes of path
      "5b7d2c1e-9a40-4f3b-8e21-0c6d9f4a7b1\xc3",
  };
  for (const auto& id : bad) EXPECT_FALSE(acquire(id)) << id;
  EXPECT_FALSE(fs::exists(dir_.path() / "accounts"));
  // rfind with position 0 matches at the start of the name alone, so npos means that no database
  // key was stored for a refused id.
  for (const auto& e : fs::directory_iterator(cache_->secrets->dir())) {
    EXPECT_EQ(e.path().filename().string().rfind("db-key-", 0), std::string::npos) << e.path();
  }
  EXPECT_FALSE(cache_->entry.has_value());
}

TEST_F(StoreCacheTest, UpperCaseIdIsAnotherAccount) {
  std::string upper = kB;
  // The cast to unsigned char is required, because toupper is undefined for negative char values.
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  auto lower_db = acquire(kB);
  auto upper_db = acquire(upper);
  ASSERT_TRUE(lower_db);
  ASSERT_TRUE(upper_db);
  EXPECT_NE(lower_db, upper_db);
  EXPECT_EQ(upper_db->path(), account_db_path(dir_.path(), upper));
  EXPECT_EQ(cache_->entry->account_id, upper);
}

TEST_F(StoreCacheTest, AnotherAccountEmptiesTheCacheEvenWhenItsOpenFails) {
  auto a = acquire(kA);
  ASSERT_TRUE(a);
  // Something in the way of B's directory makes its open fail.
  write_file(dir_.path() / "accounts" / kB, "not a directory");
  EXPECT_FALSE(acquire(kB));
  EXPECT_FALSE(cache_->entry.has_value());

  auto a_again = acquire(kA);
  ASSERT_TRUE(a_again);
  // `a` is still held here, so its address cannot have been reused: a different pointer proves a
  // second open.
  EXPECT_NE(a_again, a);
  // One worker belongs to `a`, which outlived its cache entry, and the other to `a_again`.
  EXPECT_TRUE(wait_for_store_threads(2));
}

TEST_F(StoreCacheTest, AfterEmptyingTheNextRequestOpensANewWorker) {
  // Keeping just a weak pointer leaves the cache as owner, so emptying it must release the
  // database.
  std::weak_ptr<AccountDb> first = acquire(kA);
  clear();
  EXPECT_TRUE(first.expired());
  ASSERT_TRUE(wait_for_store_threads(0));
  auto again = acquire(kA);
  ASSERT_TRUE(again);
  EXPECT_EQ(count_store_threads(), 1);
}

TEST(Slot, StaysEmptyWhileTheKeychainFailsAndFillsOnRetry) {
  TempDir dir;
  platform::MemoryKeychain keychain;
  keychain.set_fail_read(true);
  // Counts real opening attempts: one for replace, one for the failed retry and one for the
  // successful retry make 3.
  int opens = 0;
  const SlotOpener opener = [&] {
    ++opens;
    return open_slot_content(keychain, dir.path(), kService);
  };

  Slot slot;
  slot.replace(opener());
  EXPECT_FALSE(slot.get());
  EXPECT_FALSE(slot_retry_open(slot, opener));
  EXPECT_FALSE(slot.get());

  keychain.set_fail_read(false);
  EXPECT_TRUE(slot_retry_open(slot, opener));
  auto content = slot.get();
  ASSERT_TRUE(content);
  ASSERT_TRUE(content->secrets);
  ASSERT_TRUE(content->store_cache);
  // The cache must use the same secret store object that the slot hands out, not a second one.
  EXPECT_EQ(content->store_cache->secrets, content->secrets);
  EXPECT_EQ(content->store_cache->app_data_dir, dir.path());

  // Once open, a retry changes nothing.
  EXPECT_EQ(opens, 3);
  EXPECT_TRUE(slot_retry_open(slot, opener));
  EXPECT_EQ(opens, 3);
  EXPECT_EQ(slot.get(), content);

  // Two openings that raced: the first handles stay.
  auto late = open_slot_content(keychain, dir.path(), kService);
  ASSERT_TRUE(late);
  // The late content is refused, so callers that already hold the first handles keep sharing one
  // cache.
  EXPECT_FALSE(slot.fill_if_empty(late));
  EXPECT_EQ(slot.get(), content);

  // Opens a database through the slot's content, to show that a slot filled on retry is fully
  // usable.
  platform::Runtime rt(1, 2);
  auto db = asio::co_spawn(rt.task_executor(), acquire_account_store(*content->store_cache, rt, kA), asio::use_future).get();
  EXPECT_TRUE(db);
}
