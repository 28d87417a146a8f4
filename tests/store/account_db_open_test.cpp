/*
 * Exercises opening an account database whose key lives in the secret store, from a first open to
 * lost or wrong keys, a malformed key secret and a failed migration. The tests prepare files with
 * a raw connection and a chosen key, run the open, then compare the names and bytes left in the
 * account directory. Files are renamed when their key is lost or does not open them, while a bad
 * key secret or a failed migration leaves them in place. An open database has a store thread, so
 * tests wait for the thread count to reach zero before they open the files again.
 */
#include "store/account_db_open.h"

#include "platform/keychain_memory.h"
#include "store/db_call.h"
#include "store_fixture.h"
#include "vault/secret_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>

using namespace telv;
using namespace telv::store;
using namespace telv::store::testing;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAccount = "5b7d2c1e-9a40-4f3b-8e21-0c6d9f4a7b13";
// The expected file names below spell this number out, so the two must change together.
constexpr std::int64_t kNowSecs = 1700000000;

// Reads one second later on every call, so that a second move-aside would show a new name.
class TickingClock final : public common::Clock {
 public:
  // The first call gives 1700000000000 and the second 1700000001000, because the tick is read
  // before it grows.
  std::int64_t now_millis() const override { return (kNowSecs + ticks_++) * 1000; }

 private:
  mutable std::atomic<std::int64_t> ticks_{0};
};

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

class OpenAccountDb : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = vault::unlock_secret_store(keychain_, dir_.path(), "dev.ostrevane.telv.desktop");
    ASSERT_TRUE(opened.has_value());
    secrets_ = *opened;
  }

  fs::path db_path() const { return account_db_path(dir_.path(), kAccount); }
  fs::path account_dir() const { return db_path().parent_path(); }

  // The database as a fresh open leaves it: current schema, no documents.
  void expect_fresh(AccountDb db) {
    // Takes the database over, so the caller's handle is spent and the database can close once
    // this helper returns.
    auto shared = std::make_shared<AccountDb>(std::move(db));
    auto facts = db_call_blocking(shared, [](Connection& c) -> common::Result<std::int64_t, StoreError> {
      auto v = query_int64(c, "PRAGMA user_version");
      auto n = query_int64(c, "SELECT count(*) FROM rows");
      if (!v || !n) return common::fail(StoreError::described("unreadable"));
      // Packs both facts into one number: the schema version times 1000 plus the row count. A
      // fresh database gives exactly kSchemaVersion * 1000, and a single row would make it one
      // more.
      return *v * 1000 + *n;
    });
    EXPECT_EQ(*facts, kSchemaVersion * 1000);
  }

  void store_key(const common::Key32& key) {
    ASSERT_TRUE(vault::secret_write(*secrets_, "db-key-" + std::string(kAccount), key.view()));
  }

  // Members are destroyed in reverse order, so the secret store handle goes before the keychain
  // and the directory it was opened with.
  TempDir dir_;
  platform::MemoryKeychain keychain_;
  std::shared_ptr<const vault::SecretStore> secrets_;
};

}  // namespace

TEST_F(OpenAccountDb, FirstOpenCreatesTheKeyAndAFreshDatabase) {
  common::FixedClock clock(kNowSecs * 1000);
  auto db = open_account_db(dir_.path(), *secrets_, kAccount, clock);
  ASSERT_TRUE(db.has_value()) << describe(db.error());
  EXPECT_EQ(db->path(), dir_.path() / "accounts" / std::string(kAccount) / "telv.db");
  EXPECT_TRUE(fs::exists(secrets_->dir() / ("db-key-" + std::string(kAccount) + ".sealed")));
  for (const auto& name : names_in(account_dir())) EXPECT_EQ(name.find("unreadable"), std::string::npos) << name;
  expect_fresh(std::move(*db));

  // The stored key opens it again, with nothing moved.
  ASSERT_TRUE(wait_for_store_threads(0));
  auto again = open_account_db(dir_.path(), *secrets_, kAccount, clock);
  ASSERT_TRUE(again.has_value());
  for (const auto& name : names_in(account_dir())) EXPECT_EQ(name.find("unreadable"), std::string::npos) << name;
}

// Files the current key can never open are moved aside under one stamp, and a fresh database
// takes their place.
TEST_F(OpenAccountDb, UnopenableFilesAreMovedAsideBeforeAFreshOpen) {
  struct Case {
    const char* name;
    bool key_stored;     // a key secret exists (but not the one the file was made with)
    bool empty_db_file;  // a 0-byte database file, which any key would open as a new database
    bool companions;     // "-wal" and "-shm" files lie beside it
  };
  const Case cases[] = {
      {"key lost, database with its companions", false, false, true},
      // Only the new-key rule moves an empty file: the probe would accept it.
      {"key lost, empty database file", false, true, false},
      {"stored key does not open the file, no companions", true, false, false},
      {"stored key does not open the file, with companions", true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own directory, keychain and secret store instead of the fixture's, so no
    // key or moved file carries over to the next case.
    TempDir dir;
    platform::MemoryKeychain keychain;
    auto secrets = vault::unlock_secret_store(keychain, dir.path(), "dev.ostrevane.telv.desktop");
    ASSERT_TRUE(secrets.has_value());
    const fs::path path = account_db_path(dir.path(), kAccount);
    if (c.empty_db_file) {
      fs::create_directories(path.parent_path());
      write_file(path, "");
    } else {
      // Key 77 is never stored. The open finds either no key or key 5, and neither fits this file.
      // The connection closes with this block, before the companion files are written.
      Connection old = open_raw(path, test_key(77));
      ASSERT_TRUE(old.exec("CREATE TABLE old_data (x); INSERT INTO old_data VALUES (1);").has_value());
    }
    if (c.companions) {
      write_file(fs::path(path.string() + "-wal"), "old write-ahead log");
      write_file(fs::path(path.string() + "-shm"), "old shared memory");
    }
    if (c.key_stored) {
      ASSERT_TRUE(vault::secret_write(**secrets, "db-key-" + std::string(kAccount), test_key(5).view()));
    }
    // Taken before the open, to show later that the move kept the old file byte for byte. For the
    // empty file this is an empty string.
    const std::string db_bytes = read_prefix(path, 1 << 20);

    // The extra 999 ms must not show in the name: 1700000000999 ms still gives the stamp
    // 1700000000, rounded down to whole seconds.
    common::FixedClock clock(kNowSecs * 1000 + 999);
    auto db = open_account_db(dir.path(), **secrets, kAccount, clock);
    ASSERT_TRUE(db.has_value()) << describe(db.error());

    const std::string stamp = "telv.db.unreadable-1700000000";
    // The fresh database is still open here, so its own -wal and -shm files are expected beside
    // it, even in cases without old companions.
    std::set<std::string> expected{"telv.db", "telv.db-wal", "telv.db-shm", stamp};
    if (c.companions) expected.insert({stamp + "-wal", stamp + "-shm"});
    EXPECT_EQ(names_in(path.parent_path()), expected);
    EXPECT_EQ(read_prefix(path.parent_path() / stamp, 1 << 20), db_bytes);
    if (c.companions) {
      EXPECT_EQ(read_prefix(path.parent_path() / (stamp + "-wal"), 100), "old write-ahead log");
      // The shared-memory index is rebuilt by any open, so it is only as found when the move came first.
      if (!c.key_stored) {
        EXPECT_EQ(read_prefix(path.parent_path() / (stamp + "-shm"), 100), "old shared memory");
      }
    }
    expect_fresh(std::move(*db));
    // The store thread must have ended before the case's directory goes out of scope.
    ASSERT_TRUE(wait_for_store_threads(0));
  }
}

TEST_F(OpenAccountDb, ASecondFailedAttemptIsReturnedWithoutMovingAgain) {
  store_key(test_key(5));
  {
    Connection old = open_raw(db_path(), test_key(77));
    ASSERT_TRUE(old.exec("CREATE TABLE old_data (x);").has_value());
  }
  // Every name the move could take is occupied, so the move fails and the second attempt meets
  // the same file.
  fs::create_directories(account_dir() / "telv.db.unreadable-1700000000" / "occupied");
  std::set<std::string> expected{"telv.db", "telv.db.unreadable-1700000000"};
  // The bare stamp is the first name, so the suffixes start at 2. Up to 100 that makes one hundred
  // occupied names.
  for (int n = 2; n <= 100; ++n) {
    const std::string name = "telv.db.unreadable-1700000000-" + std::to_string(n);
    fs::create_directories(account_dir() / name);
    expected.insert(name);
  }

  // Were the clock read again for a second move, the stamp would become 1700000001, a free name,
  // and the move would succeed. The unchanged listing below rules that out.
  TickingClock clock;
  auto db = open_account_db(dir_.path(), *secrets_, kAccount, clock);
  ASSERT_FALSE(db.has_value());
  EXPECT_EQ(db.error().kind, StoreError::Kind::NotADatabase);
  EXPECT_EQ(names_in(account_dir()), expected);
}

TEST_F(OpenAccountDb, AnUnreadableKeySecretIsUnavailableAndTouchesNoFile) {
  // One byte short of a 32-byte key, so the secret exists but cannot serve as one. It must not be
  // treated as a lost key, which would move the database aside.
  ASSERT_TRUE(vault::secret_write(*secrets_, "db-key-" + std::string(kAccount), common::Bytes(31, 1)));
  {
    Connection old = open_raw(db_path(), test_key(77));
    ASSERT_TRUE(old.exec("CREATE TABLE old_data (x);").has_value());
  }
  const auto before = names_in(account_dir());

  auto db = open_account_db(dir_.path(), *secrets_, kAccount);
  ASSERT_FALSE(db.has_value());
  EXPECT_EQ(db.error().kind, StoreError::Kind::Unavailable);
  EXPECT_EQ(names_in(account_dir()), before);
  // Checked without waiting: the refused open must have left no store thread by the time it
  // returns.
  EXPECT_EQ(count_store_threads(), 0);
}

TEST_F(OpenAccountDb, AFailedMigrationKeepsTheFileWhereItIs) {
  store_key(test_key(5));
  {
    Connection old = open_raw(db_path(), test_key(5));
    build_at_version(old, 6);
    // The file stays at version 6 but already has the hash column, which sets up a clash for the
    // upgrade.
    ASSERT_TRUE(old.exec("ALTER TABLE handouts ADD COLUMN hash TEXT;").has_value());
  }
  auto db = open_account_db(dir_.path(), *secrets_, kAccount);
  ASSERT_FALSE(db.has_value());
  // The stored key fits this file, so the failure is an SQL error and not NotADatabase, and
  // nothing may be renamed.
  EXPECT_EQ(db.error().kind, StoreError::Kind::Sqlite);
  ASSERT_TRUE(wait_for_store_threads(0));
  for (const auto& name : names_in(account_dir())) EXPECT_EQ(name.find("unreadable"), std::string::npos) << name;
  // Opening with the same key shows that the file is still readable, and version 6 shows that the
  // failed upgrade did not advance it.
  Connection conn = open_raw(db_path(), test_key(5));
  EXPECT_EQ(query_int64(conn, "PRAGMA user_version").value(), 6);
}

TEST(MoveAside, MovesWhatExistsInOrderAndSkipsTheRest) {
  TempDir dir;
  const fs::path path = dir.path() / "telv.db";
  write_file(path, "db");
  write_file(fs::path(path.string() + "-shm"), "shm");
  // A time before the epoch gives the stamp 0, not -5. No -wal file exists yet, and its absence
  // must not stop the -shm file from moving.
  move_aside_unreadable_db(path, common::FixedClock(-5000));
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"telv.db.unreadable-0", "telv.db.unreadable-0-shm"}));
  EXPECT_EQ(read_prefix(dir.path() / "telv.db.unreadable-0-shm", 10), "shm");

  // Within the same second a later move never replaces an earlier one: it takes the next name.
  for (const char* content : {"second", "third"}) {
    write_file(path, content);
    write_file(fs::path(path.string() + "-wal"), content);
    move_aside_unreadable_db(path, common::FixedClock(-5000));
  }
  // The number is chosen for the whole set and stands before the companion's suffix. The name
  // telv.db.unreadable-0-wal is free, yet the second log becomes telv.db.unreadable-0-2-wal, so it
  // stays matched to its database.
  EXPECT_EQ(names_in(dir.path()),
            (std::set<std::string>{"telv.db.unreadable-0", "telv.db.unreadable-0-shm", "telv.db.unreadable-0-2",
                                   "telv.db.unreadable-0-2-wal", "telv.db.unreadable-0-3", "telv.db.unreadable-0-3-wal"}));
  EXPECT_EQ(read_prefix(dir.path() / "telv.db.unreadable-0", 10), "db");
  EXPECT_EQ(read_prefix(dir.path() / "telv.db.unreadable-0-2-wal", 10), "second");
  EXPECT_EQ(read_prefix(dir.path() / "telv.db.unreadable-0-3", 10), "third");
}
