#include "vault/sealed_file.h"

#include "common/encoding.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace telv::vault {
namespace {

constexpr std::array<std::uint8_t, vault_magic_size> kMagic = {'T', 'E', 'L', 'V', 'V', '1', 0};
constexpr std::size_t kNonceAt = vault_magic_size;
constexpr std::size_t kCipherAt = kNonceAt + common::gcm_nonce_size;
// GCM's own limit on one message (2^39 - 256 bits).
constexpr std::uint64_t kMaxPlain = (std::uint64_t{1} << 36) - 32;

struct ErrorText {
  VaultErrorKind kind;
  std::string_view text;
};
constexpr ErrorText kErrorTexts[] = {
    {VaultErrorKind::TooShort, "sealed data too short"},
    {VaultErrorKind::WrongKey, "sealed data does not open with this key (wrong key or tampered)"},
    {VaultErrorKind::Io, "io: "},
};

std::error_code last_error() { return {errno, std::system_category()}; }

// Closes a descriptor once, whatever path leaves the scope.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  // Closes now and reports the result (a failed close can be a lost write on some file systems).
  // Not retried on EINTR: Linux has released the descriptor either way.
  bool close_checked() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

int open_retrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// A zero-filled buffer of `n` bytes. Large buffers ask for transparent huge pages before they
// are first touched: on virtual machines every 4 KiB first-touch fault is expensive, and for a
// fresh 64 MiB buffer the faults alone cost several times the encryption itself.
common::Bytes fresh_buffer(std::size_t n) {
  constexpr std::size_t kHugePage = std::size_t{2} << 20;
  common::Bytes b;
  b.reserve(n);
  if (n >= 2 * kHugePage) {
    const auto start = reinterpret_cast<std::uintptr_t>(b.data());
    const std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t last = (start + n) & ~(kHugePage - 1);
    // Advice only: where huge pages are off or refused, the buffer works the same.
    if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  }
  b.resize(n);
  return b;
}

bool write_all(int fd, const std::uint8_t* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool flush_retrying(int fd) {
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

// Makes the rename itself durable. Best effort: the new file is already in place and visible,
// so reporting a failure here would tell the caller its write failed when it did not; some file
// systems also refuse fsync on a directory.
void flush_dir(const std::filesystem::path& dir) {
  Fd fd(open_retrying(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.ok()) (void)flush_retrying(fd.get());
}

common::Result<common::Bytes, VaultError> read_whole(const std::filesystem::path& path) {
  Fd fd(open_retrying(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return common::fail(VaultError::from_io(last_error()));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return common::fail(VaultError::from_io(last_error()));
  if (S_ISDIR(st.st_mode)) return common::fail(VaultError::from_io(std::make_error_code(std::errc::is_a_directory)));
  // The size is a hint: the file is read to its end whatever it says.
  common::Bytes buf = fresh_buffer(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 0) + 1);
  std::size_t used = 0;
  for (;;) {
    if (used == buf.size()) buf.resize(buf.size() * 2);
    const ssize_t n = ::read(fd.get(), buf.data() + used, buf.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return common::fail(VaultError::from_io(last_error()));
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  buf.resize(used);
  return buf;
}

bool has_magic(common::ByteView image) {
  return image.size() >= vault_magic_size && std::memcmp(image.data(), kMagic.data(), vault_magic_size) == 0;
}

}  // namespace

std::string_view vault_error_text(VaultErrorKind kind) {
  for (const auto& e : kErrorTexts) {
    if (e.kind == kind) return e.text;
  }
  return "io: ";
}

std::string VaultError::text() const {
  std::string out(vault_error_text(kind));
  if (kind == VaultErrorKind::Io) out += io.message();
  return out;
}

common::Bytes vault_seal(const common::AesGcm& cipher, common::ByteView plain) {
  if (plain.size() > kMaxPlain) {
    std::fprintf(stderr, "[telv-vault] plaintext too large to seal\n");
    std::abort();
  }
  common::Bytes out = fresh_buffer(plain.size() + vault_overhead);
  std::memcpy(out.data(), kMagic.data(), vault_magic_size);
  const std::span<std::uint8_t, common::gcm_nonce_size> nonce(out.data() + kNonceAt, common::gcm_nonce_size);
  common::os_random_bytes(nonce);
  const std::span<std::uint8_t, common::gcm_tag_size> tag(out.data() + out.size() - common::gcm_tag_size,
                                                          common::gcm_tag_size);
  if (!cipher.encrypt(nonce, plain, out.data() + kCipherAt, tag)) {
    std::fprintf(stderr, "[telv-vault] the cipher failed while sealing\n");
    std::abort();
  }
  return out;
}

common::Result<common::Bytes, VaultError> vault_unseal(const common::AesGcm& cipher, common::ByteView image) {
  if (!has_magic(image)) return common::Bytes(image.begin(), image.end());
  if (image.size() < vault_overhead) return common::fail(VaultError::too_short());
  const std::size_t n = image.size() - vault_overhead;
  common::Bytes plain = fresh_buffer(n);
  const std::span<const std::uint8_t, common::gcm_nonce_size> nonce(image.data() + kNonceAt,
                                                                    common::gcm_nonce_size);
  const std::span<const std::uint8_t, common::gcm_tag_size> tag(image.data() + kCipherAt + n,
                                                                common::gcm_tag_size);
  if (!cipher.decrypt(nonce, image.subspan(kCipherAt, n), tag, plain.data())) {
    return common::fail(VaultError::wrong_key());
  }
  return plain;
}

common::Result<void, VaultError> vault_write_sealed(const common::AesGcm& cipher,
                                                    const std::filesystem::path& path,
                                                    common::ByteView plain) {
  if (plain.size() > kMaxPlain) {
    return common::fail(VaultError::from_io(std::make_error_code(std::errc::file_too_large)));
  }
  const common::Bytes image = vault_seal(cipher, plain);

  const std::filesystem::path parent = path.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return common::fail(VaultError::from_io(ec));
  }

  std::filesystem::path tmp = path;
  tmp += ".vtmp";
  Fd fd(open_retrying(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd.ok()) return common::fail(VaultError::from_io(last_error()));
  if (!write_all(fd.get(), image.data(), image.size()) || !flush_retrying(fd.get())) {
    return common::fail(VaultError::from_io(last_error()));
  }
  if (!fd.close_checked()) return common::fail(VaultError::from_io(last_error()));
  if (::rename(tmp.c_str(), path.c_str()) != 0) return common::fail(VaultError::from_io(last_error()));
  flush_dir(parent);
  return {};
}

// Sealed pieces gather here so that the file is written in large blocks whatever size the
// pieces arrive in.
constexpr std::size_t kWriterBlock = std::size_t{1} << 20;

struct SealedFileWriter::State {
  std::filesystem::path path;
  std::filesystem::path tmp;
  int fd = -1;
  common::AesGcmEncryptStream stream;
  common::Bytes block;
  std::size_t used = 0;
  std::uint64_t sealed = 0;
  std::uint64_t written = 0;  // bytes of the file already handed to the kernel

  State(const common::AesGcm& cipher, std::span<const std::uint8_t, common::gcm_nonce_size> nonce)
      : stream(cipher, nonce), block(kWriterBlock) {}
  ~State() {
    if (fd < 0) return;
    ::close(fd);
    ::unlink(tmp.c_str());
  }

  bool flush_block() {
    const bool ok = write_all(fd, block.data(), used);
    // Starts writing the block back now, while later pieces still arrive, so the flush at the
    // commit finds little left to do. Advice only: the commit's fsync is what makes it durable.
    if (ok && used > 0) (void)::sync_file_range(fd, static_cast<off_t>(written), static_cast<off_t>(used), SYNC_FILE_RANGE_WRITE);
    written += used;
    used = 0;
    return ok;
  }
};

SealedFileWriter::SealedFileWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
SealedFileWriter::SealedFileWriter(SealedFileWriter&&) noexcept = default;
SealedFileWriter& SealedFileWriter::operator=(SealedFileWriter&&) noexcept = default;
SealedFileWriter::~SealedFileWriter() = default;

common::Result<SealedFileWriter, VaultError> SealedFileWriter::create(const common::AesGcm& cipher,
                                                                      const std::filesystem::path& path) {
  std::array<std::uint8_t, common::gcm_nonce_size> nonce{};
  common::os_random_bytes(nonce);
  auto state = std::make_unique<State>(cipher, nonce);
  if (!state->stream.ok()) {
    std::fprintf(stderr, "[telv-vault] the cipher failed while sealing\n");
    std::abort();
  }
  const std::filesystem::path parent = path.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return common::fail(VaultError::from_io(ec));
  }
  state->path = path;
  std::array<std::uint8_t, 8> suffix{};
  common::os_random_bytes(suffix);
  state->tmp = path;
  state->tmp += "." + common::hex_lower(suffix) + ".vtmp";
  state->fd = open_retrying(state->tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (state->fd < 0) return common::fail(VaultError::from_io(last_error()));
  std::memcpy(state->block.data(), kMagic.data(), vault_magic_size);
  std::memcpy(state->block.data() + kNonceAt, nonce.data(), nonce.size());
  state->used = kCipherAt;
  return SealedFileWriter(std::move(state));
}

common::Result<void, VaultError> SealedFileWriter::write(common::ByteView plain) {
  State& s = *state_;
  if (s.fd < 0) return common::fail(VaultError::from_io(std::make_error_code(std::errc::bad_file_descriptor)));
  if (plain.size() > kMaxPlain - s.sealed) {
    return common::fail(VaultError::from_io(std::make_error_code(std::errc::file_too_large)));
  }
  while (!plain.empty()) {
    const std::size_t n = std::min(plain.size(), s.block.size() - s.used);
    if (!s.stream.update(plain.first(n), s.block.data() + s.used)) {
      std::fprintf(stderr, "[telv-vault] the cipher failed while sealing\n");
      std::abort();
    }
    s.used += n;
    s.sealed += n;
    plain = plain.subspan(n);
    if (s.used == s.block.size() && !s.flush_block()) return common::fail(VaultError::from_io(last_error()));
  }
  return {};
}

common::Result<void, VaultError> SealedFileWriter::commit() {
  State& s = *state_;
  if (s.fd < 0) return common::fail(VaultError::from_io(std::make_error_code(std::errc::bad_file_descriptor)));
  if (s.block.size() - s.used < common::gcm_tag_size && !s.flush_block()) {
    return common::fail(VaultError::from_io(last_error()));
  }
  if (!s.stream.finish(std::span<std::uint8_t, common::gcm_tag_size>(s.block.data() + s.used, common::gcm_tag_size))) {
    std::fprintf(stderr, "[telv-vault] the cipher failed while sealing\n");
    std::abort();
  }
  s.used += common::gcm_tag_size;
  if (!s.flush_block() || !flush_retrying(s.fd)) return common::fail(VaultError::from_io(last_error()));
  const int fd = s.fd;
  s.fd = -1;
  if (::close(fd) != 0 || ::rename(s.tmp.c_str(), s.path.c_str()) != 0) {
    const auto ec = last_error();
    ::unlink(s.tmp.c_str());
    return common::fail(VaultError::from_io(ec));
  }
  flush_dir(s.path.parent_path());
  return {};
}

common::Result<common::Bytes, VaultError> vault_read_sealed(const common::AesGcm& cipher,
                                                            const std::filesystem::path& path) {
  auto read = read_whole(path);
  if (!read) return common::fail(read.error());
  common::Bytes& image = *read;
  if (!has_magic(image)) return std::move(image);
  if (image.size() < vault_overhead) return common::fail(VaultError::too_short());

  // Decrypt in place (GCM allows exactly overlapping buffers) and slide the plaintext to the
  // front, so a large file needs one buffer, not two.
  const std::size_t n = image.size() - vault_overhead;
  std::array<std::uint8_t, common::gcm_nonce_size> nonce{};
  std::array<std::uint8_t, common::gcm_tag_size> tag{};
  std::memcpy(nonce.data(), image.data() + kNonceAt, nonce.size());
  std::memcpy(tag.data(), image.data() + kCipherAt + n, tag.size());
  std::uint8_t* body = image.data() + kCipherAt;
  if (!cipher.decrypt(nonce, common::ByteView(body, n), tag, body)) {
    return common::fail(VaultError::wrong_key());
  }
  std::memmove(image.data(), body, n);
  // Where the slide overlaps, the bytes past the plaintext still hold its tail: wipe all of them
  // before the size shrinks over them.
  common::secure_wipe(image.data() + n, image.size() - n);
  image.resize(n);
  return std::move(image);
}

common::Result<void, VaultError> vault_clear_dir(const std::filesystem::path& dir, std::string_view last) {
  std::error_code ec;
  const auto st = std::filesystem::status(dir, ec);
  if (ec || !std::filesystem::is_directory(st)) return {};

  // List first, remove afterwards: removing while a directory is being read leaves it open
  // whether the listing still shows removed names.
  std::vector<std::filesystem::path> entries;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return common::fail(VaultError::from_io(ec));
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return common::fail(VaultError::from_io(ec));
    entries.push_back(it->path());
  }
  if (ec) return common::fail(VaultError::from_io(ec));
  if (!last.empty()) {
    std::stable_partition(entries.begin(), entries.end(), [&](const auto& e) { return e.filename() != last; });
  }

  for (const auto& entry : entries) {
    // symlink_status: a link is removed as a link and never followed out of `dir`.
    std::error_code one;
    const auto est = std::filesystem::symlink_status(entry, one);
    if (one) continue;
    if (std::filesystem::is_directory(est)) {
      std::filesystem::remove_all(entry, one);  // remove_all does not follow links below either
    } else {
      std::filesystem::remove(entry, one);
    }
  }
  return {};
}

}  // namespace telv::vault
