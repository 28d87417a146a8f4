#include "store/account_db_open.h"

#include "vault/secret_store.h"

#include <array>
#include <cstdio>
#include <string>
#include <system_error>

namespace telv::store {

namespace fs = std::filesystem;

fs::path account_db_path(const fs::path& app_data_dir, std::string_view account_id) {
  return app_data_dir / "accounts" / fs::path(account_id) / "telv.db";
}

namespace {

constexpr std::array<const char*, 3> kDbFiles{"", "-wal", "-shm"};
// Names tried within one second: the stamp alone, then with "-2" up to this number.
constexpr int kMaxAsideNames = 100;

// Whether any of the database's three files exists under the name `path` + `stamp`.
bool taken(const fs::path& path, const std::string& stamp) {
  for (const char* suffix : kDbFiles) {
    fs::path to = path;
    to += stamp;
    to += suffix;
    std::error_code ec;
    if (fs::exists(fs::symlink_status(to, ec))) return true;
  }
  return false;
}

}  // namespace

void move_aside_unreadable_db(const fs::path& path, const common::Clock& clock) {
  // Nothing is ever deleted: a second move-aside within the same second gets a name of its own.
  const std::string base = ".unreadable-" + std::to_string(clock.unix_now_secs());
  std::string stamp = base;
  for (int n = 2; taken(path, stamp); ++n) {
    if (n > kMaxAsideNames) {
      std::fprintf(stderr, "[telv-store] no free name to move an unreadable database file aside\n");
      return;
    }
    stamp = base + "-" + std::to_string(n);
  }
  for (const char* suffix : kDbFiles) {
    fs::path from = path;
    from += suffix;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(from, ec))) continue;
    fs::path to = path;
    to += stamp;
    to += suffix;
    fs::rename(from, to, ec);
    if (ec) {
      std::fprintf(stderr, "[telv-store] could not move an unreadable database file aside: %s\n", ec.message().c_str());
    } else {
      std::fprintf(stderr, "[telv-store] moved an unreadable database file aside as %s\n", to.filename().c_str());
    }
  }
}

common::Result<AccountDb, StoreError> open_account_db(const fs::path& app_data_dir, const vault::SecretStore& secrets,
                                                      std::string_view account_id, const common::Clock& clock) {
  const fs::path path = account_db_path(app_data_dir, account_id);
  auto secret = vault::secret_key_get_or_create(secrets, "db-key-" + std::string(account_id));
  if (!secret) return common::fail(StoreError::unavailable());

  std::error_code ec;
  if (secret->created && fs::exists(fs::symlink_status(path, ec))) {
    // Keyed with a key that is gone: no one can ever read it again.
    move_aside_unreadable_db(path, clock);
  }
  auto db = open_account_db_thread(path, secret->key);
  if (!db && db.error().kind == StoreError::Kind::NotADatabase) {
    move_aside_unreadable_db(path, clock);
    db = open_account_db_thread(path, secret->key);
  }
  secret->key.wipe();
  return db;
}

}  // namespace telv::store
