#pragma once
// The secret store: one master key in the desktop keychain, every other secret a sealed file
// "<name>.sealed" in the directory "secrets" of the application data directory, sealed with
// that key. Opening proves the key against a canary file and empties the directory when the
// key does not match, so a lost or replaced key never leaves unreadable secrets behind.
#include "common/bytes.h"
#include "common/crypto.h"
#include "common/result.h"
#include "platform/keychain.h"
#include "vault/sealed_file.h"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace telv::vault {

enum class SecretErrorKind { Keychain, Malformed, Vault, Io };

// The error of the secret store. `detail` holds the keychain's text (Keychain) or one of the
// fixed texts "master key encoding", "master key", "secret name", "key length" (Malformed);
// `vault` is set for Vault and `io` for Io.
struct SecretError {
  SecretErrorKind kind;
  std::string detail;
  VaultError vault{VaultErrorKind::Io, {}};
  std::error_code io;

  static SecretError keychain(std::string text) { return {SecretErrorKind::Keychain, std::move(text), {}, {}}; }
  static SecretError malformed(std::string_view what) { return {SecretErrorKind::Malformed, std::string(what), {}, {}}; }
  static SecretError from_vault(VaultError e) { return {SecretErrorKind::Vault, {}, std::move(e), {}}; }
  static SecretError from_io(std::error_code ec) { return {SecretErrorKind::Io, {}, {}, ec}; }

  // The display text; it reaches the interface, and never carries key material.
  std::string text() const;
};

// The fixed start of each kind's display text.
std::string_view secret_error_prefix(SecretErrorKind kind);

// The opened store: the cipher keyed with the master key and the secrets directory. Shared
// read-only; the only inner state is the per-name write locks.
class SecretStore {
 public:
  SecretStore(common::AesGcm cipher, std::filesystem::path dir);
  SecretStore(const SecretStore&) = delete;
  SecretStore& operator=(const SecretStore&) = delete;

  const common::AesGcm& cipher() const { return cipher_; }
  const std::filesystem::path& dir() const { return dir_; }

  // Writes of one name share one temporary file and must not overlap; every writer of a name
  // takes its lock. The lock of a name lives as long as the store.
  std::mutex& name_lock(std::string_view name) const;

 private:
  common::AesGcm cipher_;
  std::filesystem::path dir_;
  mutable std::mutex locks_mu_;
  mutable std::map<std::string, std::unique_ptr<std::mutex>, std::less<>> locks_;
};

// A key secret and whether this call created it.
struct SecretKey {
  common::Key32 key;
  bool created = false;
};

// The file of a named secret. Names are 1 to 128 bytes of ASCII letters, digits, "-", "." and
// "_", not starting with "."; anything else is Malformed "secret name".
common::Result<std::filesystem::path, SecretError> secret_file_path(const std::filesystem::path& dir,
                                                                    std::string_view name);

// The secret's plaintext, nothing when its file does not exist.
common::Result<std::optional<common::Bytes>, SecretError> secret_read(const SecretStore& store, std::string_view name);

// Seals and writes the secret atomically.
common::Result<void, SecretError> secret_write(const SecretStore& store, std::string_view name, common::ByteView data);

// Removes the secret; one that does not exist counts as removed.
common::Result<void, SecretError> secret_delete(const SecretStore& store, std::string_view name);

// The 32-byte key kept under `name`, created from the system random source when missing.
// Atomic per name: concurrent first callers all receive the one key that was stored.
common::Result<SecretKey, SecretError> secret_key_get_or_create(const SecretStore& store, std::string_view name);

// 64 lower-case hexadecimal digits, high nibble first. The caller wipes the text after use.
std::string key_to_hex(const common::Key32& key);

// Opens the store: creates "secrets" under `app_data_dir`, reads the master key from the
// keychain (service `service`, account "master-key-v2", migrating the older "master-key"),
// creates a key on first run, and proves the key against the canary file, emptying "secrets"
// when it does not match. Blocking (keychain and file system).
common::Result<std::shared_ptr<const SecretStore>, SecretError> unlock_secret_store(
    platform::Keychain& keychain, const std::filesystem::path& app_data_dir, std::string_view service);

// Names the opening uses, for callers and tests.
inline constexpr std::string_view master_key_account = "master-key-v2";
inline constexpr std::string_view legacy_master_key_account = "master-key";
inline constexpr std::string_view secrets_dir_name = "secrets";
inline constexpr std::string_view canary_file_name = ".secrets_canary";
// The canary's plaintext: fixed for every build, so any build can prove any build's key.
inline constexpr std::string_view canary_text = "telv-secrets";

}  // namespace telv::vault
