#pragma once
// Sealed files: the one way data is kept encrypted at rest. A sealed file is "TELVV1", a zero
// byte, a 12-byte random nonce, the AES-256-GCM ciphertext and its 16-byte tag. Files without
// that magic read back as they are, so plain files and sealed files can share a directory.
// The library holds no key and no state: every caller passes the cipher it made from its key.
#include "common/bytes.h"
#include "common/crypto.h"
#include "common/result.h"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace telv::vault {

// "TELVV1" and one zero byte.
inline constexpr std::size_t vault_magic_size = 7;
// Magic, nonce and tag: a sealed file is always this much longer than its plaintext.
inline constexpr std::size_t vault_overhead = vault_magic_size + common::gcm_nonce_size + common::gcm_tag_size;

enum class VaultErrorKind { TooShort, WrongKey, Io };

// Why a sealed file could not be written or read. `io` is set for `Io` only and is the cause.
struct VaultError {
  VaultErrorKind kind;
  std::error_code io;

  static VaultError too_short() { return {VaultErrorKind::TooShort, {}}; }
  static VaultError wrong_key() { return {VaultErrorKind::WrongKey, {}}; }
  static VaultError from_io(std::error_code ec) { return {VaultErrorKind::Io, ec}; }

  // The display text, as diagnostics and callers' error texts use it.
  std::string text() const;
};

// The fixed part of each kind's display text (`Io` adds the system error's own text).
std::string_view vault_error_text(VaultErrorKind kind);

// The whole sealed image of `plain` under a fresh random nonce, in one buffer of exactly
// plain.size() + 35 bytes. Ends the process when the cipher cannot run: the only causes are a
// broken crypto library or a plaintext beyond what GCM can seal, and handing back anything
// else would risk writing unencrypted bytes.
common::Bytes vault_seal(const common::AesGcm& cipher, common::ByteView plain);

// Opens a file image as vault_read_sealed does once it has the bytes: no magic means a plain
// file returned as it is; magic with fewer than 35 bytes is TooShort; a tag that does not
// verify is WrongKey.
common::Result<common::Bytes, VaultError> vault_unseal(const common::AesGcm& cipher, common::ByteView image);

// Seals `plain` and replaces `path` atomically: the image is written to "<path>.vtmp", flushed
// to stable storage and renamed over the target, so a reader sees the old file or the whole new
// one. Missing parent directories are created. Two writes to one path must not run at the same
// time (they share the temporary file); callers serialise them. Errors are always `Io`.
common::Result<void, VaultError> vault_write_sealed(const common::AesGcm& cipher,
                                                    const std::filesystem::path& path,
                                                    common::ByteView plain);

// A sealed file written piece by piece as its plaintext arrives, in exactly the format
// vault_write_sealed gives, so that a large body is never held whole. The pieces go, sealed, to a
// temporary file of this writer's own next to `path` ("<path>.<random>.vtmp": a stream stays open
// long enough for two writers of one path to overlap); `commit` flushes it to stable storage and
// renames it over `path`. A writer dropped before `commit` removes its temporary file and leaves
// `path` as it was. Errors are always `Io`.
class SealedFileWriter {
 public:
  static common::Result<SealedFileWriter, VaultError> create(const common::AesGcm& cipher,
                                                             const std::filesystem::path& path);
  SealedFileWriter(SealedFileWriter&&) noexcept;
  SealedFileWriter& operator=(SealedFileWriter&&) noexcept;
  ~SealedFileWriter();

  common::Result<void, VaultError> write(common::ByteView plain);
  common::Result<void, VaultError> commit();

  struct State;

 private:
  explicit SealedFileWriter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Reads `path` whole and opens it (see vault_unseal). A missing file is `Io`.
common::Result<common::Bytes, VaultError> vault_read_sealed(const common::AesGcm& cipher,
                                                            const std::filesystem::path& path);

// Removes everything inside `dir` and keeps `dir` itself. A directory that cannot be examined
// (typically one that does not exist) counts as cleared. Symbolic links inside are removed as
// links: nothing outside `dir` is ever touched. Failing to remove one entry does not stop the
// rest; failing to list the directory is `Io`. The entry named `last`, when given, goes after
// every other one, so that a wipe cut short leaves it behind and is done again later.
common::Result<void, VaultError> vault_clear_dir(const std::filesystem::path& dir, std::string_view last = {});

}  // namespace telv::vault
