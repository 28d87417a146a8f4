/*
 * Makes a key pair in memory and writes its public key and signatures in minisign's text formats.
 * The constructor fills the key id and both keys; the const methods only read them, so all that
 * one object emits carries the same id.
 */
#include "support/minisign_signer.h"

#include "common/bytes.h"
#include "common/encoding.h"

#include <sodium.h>

#include <stdexcept>

namespace telv::testing {
namespace {

std::string b64(const std::string& bytes) { return common::base64_encode(common::as_bytes(bytes)); }

std::string raw(const std::uint8_t* p, std::size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

}  // namespace

MinisignSigner::MinisignSigner() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
  crypto_sign_keypair(public_key_.data(), secret_key_.data());
  randombytes_buf(key_id_.data(), key_id_.size());
}

std::string MinisignSigner::public_key_setting() const {
  std::string id;
  static const char hex[] = "0123456789ABCDEF";
  // The id is printed from its last byte to its first, as a little-endian number: bytes 01 02 ...
  // 08 read 0807060504030201. The base64 line keeps the stored order.
  for (auto it = key_id_.rbegin(); it != key_id_.rend(); ++it) {
    id += hex[*it >> 4];
    id += hex[*it & 15];
  }
  const std::string file = "untrusted comment: minisign public key " + id + "\n" +
                           b64("Ed" + raw(key_id_.data(), 8) + raw(public_key_.data(), 32)) + "\n";
  return b64(file);
}

std::string MinisignSigner::sign(std::string_view message, std::string_view trusted_comment) const {
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
  // What gets signed is this 64-byte unkeyed BLAKE2b digest, which the "ED" tag announces.
  crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(message.data()),
                     message.size(), nullptr, 0);
  std::array<std::uint8_t, crypto_sign_BYTES> sig{};
  crypto_sign_detached(sig.data(), nullptr, digest.data(), digest.size(), secret_key_.data());
  // The second signature covers the first one's bytes and the comment without its label, so
  // neither can be swapped alone.
  const std::string global_message = raw(sig.data(), sig.size()) + std::string(trusted_comment);
  std::array<std::uint8_t, crypto_sign_BYTES> global{};
  crypto_sign_detached(global.data(), nullptr, reinterpret_cast<const unsigned char*>(global_message.data()),
                       global_message.size(), secret_key_.data());
  return "untrusted comment: signature from telv-fake-backend\n" +
         b64("ED" + raw(key_id_.data(), 8) + raw(sig.data(), sig.size())) + "\ntrusted comment: " +
         std::string(trusted_comment) + "\n" + b64(raw(global.data(), global.size())) + "\n";
}

}  // namespace telv::testing
