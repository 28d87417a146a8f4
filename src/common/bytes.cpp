/*
 * Wipes memory through OpenSSL, and builds and compares fixed-size keys.
 */
#include "common/bytes.h"

#include <openssl/crypto.h>

#include <algorithm>

namespace telv::common {

void secure_wipe(void* data, std::size_t size) noexcept {
  if (data != nullptr && size > 0) OPENSSL_cleanse(data, size);
}

// A view shorter than 32 bytes leaves the rest zero; a longer one is cut at 32.
Key32::Key32(ByteView b) noexcept {
  bytes_.fill(0);
  std::copy_n(b.begin(), std::min(b.size(), bytes_.size()), bytes_.begin());
}

bool Key32::operator==(const Key32& o) const noexcept {
  return CRYPTO_memcmp(bytes_.data(), o.bytes_.data(), bytes_.size()) == 0;
}

}  // namespace telv::common
