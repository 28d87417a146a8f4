#pragma once
// Opening an account's database with its key secret, and moving aside a file that its key can
// never open again (a key that was lost with the secrets, or a file that is no database).
#include "common/clock.h"
#include "common/result.h"
#include "store/account_db.h"
#include "store/store_error.h"

#include <filesystem>
#include <string_view>

namespace telv::vault {
class SecretStore;
}

namespace telv::store {

// "<app data>/accounts/<account id>/telv.db".
std::filesystem::path account_db_path(const std::filesystem::path& app_data_dir, std::string_view account_id);

// Opens the account's database keyed with the secret "db-key-<account id>", created on first
// use. A file that predates a newly created key, or that the key does not open, is moved aside
// and a fresh database is opened in its place (once). Blocking: runs on the blocking pool.
common::Result<AccountDb, StoreError> open_account_db(const std::filesystem::path& app_data_dir,
                                                      const vault::SecretStore& secrets, std::string_view account_id,
                                                      const common::Clock& clock = common::system_clock());

// Renames the file, then its "-wal", then its "-shm" companion to the same name with
// ".unreadable-<unix seconds>" inserted before the suffix. Missing files are skipped and failed
// renames ignored; nothing is ever deleted.
void move_aside_unreadable_db(const std::filesystem::path& path, const common::Clock& clock = common::system_clock());

}  // namespace telv::store
