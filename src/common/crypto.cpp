/*
 * Wraps OpenSSL contexts for authenticated encryption, hashing and random bytes. An AesGcm holds
 * one context that is set up with the key and then only copied: each encryption or decryption
 * copies it, adds its nonce and works on the copy. One-shot encryption runs through the same
 * stream class that callers use for messages in pieces. Encryption and decryption report failure
 * by returning false, while failures in key setup, hashing and the random source end the process.
 */
#include "common/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <stdexcept>

namespace telv::common {
namespace {

// OpenSSL takes int lengths; larger inputs are processed in slices of this size.
constexpr std::size_t kSlice = std::size_t{1} << 30;

[[noreturn]] void fatal(const char* what) {
  std::fprintf(stderr, "[telv-crypto] %s\n", what);
  std::abort();
}

}  // namespace

AesGcm::AesGcm(const Key32& key) {
  keyed_ = EVP_CIPHER_CTX_new();
  if (keyed_ == nullptr) fatal("cipher context allocation failed");
  // The order matters: the cipher is chosen first, then the nonce length, then the key. No nonce
  // is given here, because each operation sets its own on a copy.
  if (EVP_EncryptInit_ex(keyed_, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(keyed_, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(gcm_nonce_size), nullptr) != 1 ||
      EVP_EncryptInit_ex(keyed_, nullptr, nullptr, key.data(), nullptr) != 1) {
    fatal("cipher key setup failed");
  }
}

AesGcm::~AesGcm() {
  if (keyed_ != nullptr) EVP_CIPHER_CTX_free(keyed_);
}

AesGcm::AesGcm(AesGcm&& o) noexcept : keyed_(o.keyed_) { o.keyed_ = nullptr; }

AesGcm& AesGcm::operator=(AesGcm&& o) noexcept {
  if (this != &o) {
    if (keyed_ != nullptr) EVP_CIPHER_CTX_free(keyed_);
    keyed_ = o.keyed_;
    o.keyed_ = nullptr;
  }
  return *this;
}

// GCM requires that a nonce is not used twice with the same key; the caller must see to that.
bool AesGcm::encrypt(std::span<const std::uint8_t, gcm_nonce_size> nonce, ByteView plain,
                     std::uint8_t* cipher_out, std::span<std::uint8_t, gcm_tag_size> tag_out) const {
  AesGcmEncryptStream stream(*this, nonce);
  return stream.update(plain, cipher_out) && stream.finish(tag_out);
}

AesGcmEncryptStream::AesGcmEncryptStream(const AesGcm& cipher, std::span<const std::uint8_t, gcm_nonce_size> nonce)
    : ctx_(EVP_CIPHER_CTX_new()) {
  ok_ = ctx_ != nullptr && EVP_CIPHER_CTX_copy(ctx_, cipher.keyed_) == 1 &&
        EVP_EncryptInit_ex(ctx_, nullptr, nullptr, nullptr, nonce.data()) == 1;
}

AesGcmEncryptStream::~AesGcmEncryptStream() {
  if (ctx_ != nullptr) EVP_CIPHER_CTX_free(ctx_);
}

// Once ok_ is false it stays false, so later calls write nothing. A plaintext of 2.5 GiB goes
// through as slices of 1, 1 and 0.5 GiB; the context carries its counter across them, so the
// slicing does not show in the ciphertext.
bool AesGcmEncryptStream::update(ByteView plain, std::uint8_t* cipher_out) {
  std::size_t done = 0;
  while (ok_ && done < plain.size()) {
    const std::size_t n = std::min(kSlice, plain.size() - done);
    int outl = 0;
    ok_ = EVP_EncryptUpdate(ctx_, cipher_out + done, &outl, plain.data() + done, static_cast<int>(n)) == 1 &&
          static_cast<std::size_t>(outl) == n;
    done += n;
  }
  return ok_;
}

bool AesGcmEncryptStream::finish(std::span<std::uint8_t, gcm_tag_size> tag_out) {
  int finl = 0;
  std::uint8_t none[1];
  // GCM holds back no partial block, so the final call must yield 0 bytes. The tag exists only
  // after that call.
  ok_ = ok_ && EVP_EncryptFinal_ex(ctx_, none, &finl) == 1 && finl == 0 &&
        EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_GCM_GET_TAG, static_cast<int>(gcm_tag_size), tag_out.data()) == 1;
  return ok_;
}

bool AesGcm::decrypt(std::span<const std::uint8_t, gcm_nonce_size> nonce, ByteView cipher,
                     std::span<const std::uint8_t, gcm_tag_size> tag, std::uint8_t* plain_out) const {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr) return false;
  // The copied context was keyed for encryption. That key schedule also serves here, since GCM
  // runs the block cipher in the same direction both ways.
  bool ok = EVP_CIPHER_CTX_copy(ctx, keyed_) == 1 &&
            EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce.data()) == 1;
  std::size_t done = 0;
  while (ok && done < cipher.size()) {
    const std::size_t n = std::min(kSlice, cipher.size() - done);
    int outl = 0;
    ok = EVP_DecryptUpdate(ctx, plain_out + done, &outl, cipher.data() + done, static_cast<int>(n)) == 1 &&
         static_cast<std::size_t>(outl) == n;
    done += n;
  }
  // OpenSSL compares the tag in constant time inside EVP_DecryptFinal_ex.
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(gcm_tag_size),
                                 const_cast<std::uint8_t*>(tag.data())) == 1;
  int finl = 0;
  ok = ok && EVP_DecryptFinal_ex(ctx, plain_out + done, &finl) == 1;
  EVP_CIPHER_CTX_free(ctx);
  // Plaintext has been written before the tag is checked, so a mismatch must wipe all of it.
  if (!ok) secure_wipe(plain_out, cipher.size());
  return ok;
}

Sha256Digest sha256(ByteView data) {
  Sha256 h;
  h.update(data);
  return h.finish();
}

Sha256::Sha256() {
  ctx_ = EVP_MD_CTX_new();
  if (ctx_ == nullptr || EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1) fatal("sha256 setup failed");
}

Sha256::~Sha256() {
  if (ctx_ != nullptr) EVP_MD_CTX_free(ctx_);
}

void Sha256::update(ByteView data) {
  if (!data.empty() && EVP_DigestUpdate(ctx_, data.data(), data.size()) != 1) fatal("sha256 update failed");
}

// Finalising ends the context's use: nothing here sets it up again, so each object gives one
// digest.
Sha256Digest Sha256::finish() {
  Sha256Digest d{};
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx_, d.data(), &len) != 1 || len != d.size()) fatal("sha256 finish failed");
  return d;
}

void os_random_bytes(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // RAND_bytes takes an int count, hence the cap on each request.
    const std::size_t n = std::min<std::size_t>(out.size() - done, std::numeric_limits<int>::max());
    if (RAND_bytes(out.data() + done, static_cast<int>(n)) != 1) fatal("the system random source failed");
    done += n;
  }
}

bool constant_time_equal(ByteView a, ByteView b) noexcept {
  // Lengths are not hidden: a mismatch returns at once.
  if (a.size() != b.size()) return false;
  return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace telv::common
