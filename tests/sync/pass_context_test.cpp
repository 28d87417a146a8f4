// The records a sync pass shares: version codes, the estimated server time, the sync fields made
// with the unlocked state, and the account's picture store with its key.
#include "account/account_slot.h"
#include "common/clock.h"
#include "platform/keychain_memory.h"
#include "store/slot.h"
#include "support/temp_dir.h"
#include "sync/pass_context.h"
#include "vault/sealed_file.h"
#include "vault/secret_store.h"

#include <gtest/gtest.h>

using namespace telv;
using namespace telv::sync;

namespace {

constexpr std::string_view kUser = "0b6f3f58-5a1c-4c55-9a6e-2f4f4c1d7e01";
constexpr std::string_view kOther = "7d1c2b3a-0000-4c55-9a6e-2f4f4c1d7e02";
constexpr std::string_view kService = "dev.ostrevane.telv.test";

TEST(PassContext, VersionCodes) {
  // A code is major times 1,000,000 plus minor times 1,000 plus patch, so 1.4.2 gives 1,000,000 +
  // 4,000 + 2. A missing, empty or non-numeric part counts as zero. In 3.-1 the 1 lands in the
  // third place, as if the hyphen closed an empty second part. 2^64 does not fit and counts as
  // zero, leaving 1,001; 99999999999999 fits but its product does not, so the code stops at
  // UINT64_MAX.
  const struct {
    std::string_view version;
    std::uint64_t code;
  } cases[] = {{"1.4.2", 1004002}, {"2", 2000000},       {"1.2.3-beta.4", 1002003}, {"beta", 0},
               {"", 0},            {"1.x.3", 1000003},   {"0.1.7+build.9", 1007},   {"1..3", 1000003},
               {"3.-1", 3000001},  {"18446744073709551616.1.1", 1001},            {"99999999999999.0.0", UINT64_MAX}};
  for (const auto& c : cases) EXPECT_EQ(app_version_code(c.version), c.code) << c.version;
}

TEST(PassContext, ServerTimeIsTheLocalClockUntilAPullTold) {
  common::FixedClock local(1'700'000'000'000);
  ServerClock clock;
  // The offset is set while known is still false, so the first check shows that it is ignored
  // until then.
  clock.offset_ms = 5'000;
  EXPECT_EQ(server_now_ms(clock, local), 1'700'000'000'000);
  clock.known = true;
  EXPECT_EQ(server_now_ms(clock, local), 1'700'000'005'000);
  // The sum is not held at zero: 1,700,000,000,000 minus 1,700,000,000,001 comes back as -1.
  clock.offset_ms = -1'700'000'000'001;
  EXPECT_EQ(server_now_ms(clock, local), -1);
}

class PictureStoreTest : public ::testing::Test {
 protected:
  // Keychain and directory belong to the fixture, so a second call in one test opens what the
  // first one left, as a restart would.
  std::shared_ptr<const store::SlotContent> open() {
    return store::open_slot_content(keychain_, dir_.path(), kService, {}, {}, make_sync_control_factory());
  }
  platform::MemoryKeychain keychain_;
  test_support::TempDir dir_;
};

TEST_F(PictureStoreTest, TheUnlockedStateStartsWithIdleSyncFields) {
  const auto content = open();
  ASSERT_TRUE(content && content->sync);
  const SyncControl& s = *content->sync;
  EXPECT_FALSE(s.status.running);
  EXPECT_FALSE(s.status.last.has_value());
  EXPECT_FALSE(s.dry_run_used.load());
  EXPECT_EQ(s.picture_total.load(), 0u);
  EXPECT_FALSE(s.first_sync_cancelled.load());
  EXPECT_FALSE(s.server_clock.known);
  // Without the factory argument the same slot opens with no sync fields, so the pointer has to be
  // tested before use.
  EXPECT_EQ(store::open_slot_content(keychain_, dir_.path(), kService)->sync, nullptr);
}

TEST_F(PictureStoreTest, KeyIsStableAcrossRestartsAndPerAccount) {
  common::Key32 first;
  {
    // This content ends with the block, so the later opening works from the keychain and the
    // directory; only first is carried over to compare.
    const auto content = open();
    auto store = account_picture_store(*content, kUser);
    ASSERT_TRUE(store);
    EXPECT_EQ(store->dir, dir_.path() / "accounts" / std::string(kUser) / "pictures");
    first = store->key;
    // Derived from the account database's key, never that key itself.
    auto db_key = vault::secret_key_get_or_create(*content->secrets, "db-key-" + std::string(kUser));
    ASSERT_TRUE(db_key);
    // Not created here, because account_picture_store had already made the secret under this name.
    EXPECT_FALSE(db_key->created);
    EXPECT_FALSE(db_key->key == first);
    auto other = account_picture_store(*content, kOther);
    ASSERT_TRUE(other);
    EXPECT_FALSE(other->key == first);
  }
  const auto reopened = open();
  auto again = account_picture_store(*reopened, kUser);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->key == first);
  // The user id becomes a directory name, so these are refused, among them one that would climb
  // out of accounts.
  for (const std::string_view bad : {"not-a-uuid", "../0b6f3f58-5a1c-4c55-9a6e-2f4f4c1d7e0", ""}) {
    EXPECT_FALSE(account_picture_store(*reopened, bad)) << bad;
  }
}

TEST_F(PictureStoreTest, ReaderOpensSealedPicturesOfTheFourStoresOnly) {
  const auto content = open();
  auto store = account_picture_store(*content, kUser);
  ASSERT_TRUE(store);
  const common::AesGcm cipher(store->key);
  const std::string png = "\x89PNG picture bytes";
  ASSERT_TRUE(vault::vault_write_sealed(cipher, store->dir / "deck" / "d1" / "a.png", common::as_bytes(png)));
  ASSERT_TRUE(vault::vault_write_sealed(cipher, store->dir / "attachment" / "q1" / "doc.pdf", common::as_bytes(png)));
  // This file exists under the right key, so its refusal below comes from the name: attachment
  // takes a pdf, deck does not.
  ASSERT_TRUE(vault::vault_write_sealed(cipher, store->dir / "deck" / "q1" / "doc.pdf", common::as_bytes(png)));
  const PictureReader read(*store);
  const auto got = read("deck", "d1/a.png");
  ASSERT_TRUE(got);
  EXPECT_EQ(common::as_text(*got), png);
  EXPECT_TRUE(read("attachment", "q1/doc.pdf"));
  // The three entries with .. lead to the real a.png once the path is resolved, so they fail only
  // if the name itself is checked.
  const struct {
    const char* store;
    const char* name;
  } refused[] = {{"deck", "q1/doc.pdf"}, {"deck", "d1/missing.png"}, {"decks", "d1/a.png"},
                 {"..", "pictures/deck/d1/a.png"}, {"deck", "../deck/d1/a.png"}, {"deck", "d1/../d1/a.png"}};
  for (const auto& c : refused) EXPECT_FALSE(read(c.store, c.name)) << c.store << " " << c.name;
  // A file sealed under another key does not open.
  auto other = account_picture_store(*content, kOther);
  ASSERT_TRUE(other);
  EXPECT_FALSE(PictureReader(AccountPictureStore{store->dir, other->key})("deck", "d1/a.png"));
}

}  // namespace
