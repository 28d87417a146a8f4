#pragma once
// The few cryptographic primitives the program needs, over OpenSSL 3: AES-256-GCM with a
// detached tag, SHA-256 and the operating system's random source.
#include "common/bytes.h"

#include <array>
#include <cstdint>
#include <memory>
#include <span>

struct evp_cipher_ctx_st;
struct evp_md_ctx_st;

namespace telv::common {

inline constexpr std::size_t gcm_nonce_size = 12;
inline constexpr std::size_t gcm_tag_size = 16;

using Sha256Digest = std::array<std::uint8_t, 32>;

// AES-256-GCM keyed once: the key schedule is computed when the cipher is made, and the key
// bytes themselves are not kept. Safe to share between threads (operations only read it).
class AesGcm {
 public:
  explicit AesGcm(const Key32& key);
  ~AesGcm();
  AesGcm(AesGcm&&) noexcept;
  AesGcm& operator=(AesGcm&&) noexcept;
  AesGcm(const AesGcm&) = delete;
  AesGcm& operator=(const AesGcm&) = delete;

  // Encrypts `plain` into `cipher_out` (same length) and writes the tag. Empty associated data.
  // Returns false only when OpenSSL fails.
  bool encrypt(std::span<const std::uint8_t, gcm_nonce_size> nonce, ByteView plain,
               std::uint8_t* cipher_out, std::span<std::uint8_t, gcm_tag_size> tag_out) const;

  // Decrypts `cipher` into `plain_out` (same length) and verifies the tag in constant time.
  // Returns false when the tag does not verify; `plain_out` is then zeroed.
  bool decrypt(std::span<const std::uint8_t, gcm_nonce_size> nonce, ByteView cipher,
               std::span<const std::uint8_t, gcm_tag_size> tag, std::uint8_t* plain_out) const;

 private:
  friend class AesGcmEncryptStream;
  evp_cipher_ctx_st* keyed_ = nullptr;  // initialised with the key; copied for each operation
};

// AES-256-GCM encryption of a message that arrives in pieces: the ciphertext is exactly what
// AesGcm::encrypt gives for the pieces joined, and the tag comes at the end.
class AesGcmEncryptStream {
 public:
  AesGcmEncryptStream(const AesGcm& cipher, std::span<const std::uint8_t, gcm_nonce_size> nonce);
  ~AesGcmEncryptStream();
  AesGcmEncryptStream(const AesGcmEncryptStream&) = delete;
  AesGcmEncryptStream& operator=(const AesGcmEncryptStream&) = delete;

  // False when the stream could not be set up or OpenSSL fails; the stream is then unusable.
  bool ok() const { return ok_; }
  // Encrypts `plain` into `cipher_out` (same length).
  bool update(ByteView plain, std::uint8_t* cipher_out);
  bool finish(std::span<std::uint8_t, gcm_tag_size> tag_out);

 private:
  evp_cipher_ctx_st* ctx_ = nullptr;
  bool ok_ = false;
};

Sha256Digest sha256(ByteView data);

// Incremental SHA-256 for data that arrives in pieces.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(ByteView data);
  Sha256Digest finish();

 private:
  evp_md_ctx_st* ctx_ = nullptr;
};

// Fills `out` from the operating system's cryptographic random source. The program cannot run
// safely without one, so a failure ends the process with a diagnostic.
void os_random_bytes(std::span<std::uint8_t> out);

// Compares two buffers in time that does not depend on where they differ.
bool constant_time_equal(ByteView a, ByteView b) noexcept;

}  // namespace telv::common
