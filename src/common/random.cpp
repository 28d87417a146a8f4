/*
 * Turns the raw bytes a source delivers through fill() into integers, bounded integers and
 * doubles, so these work the same over system and seeded randomness.
 */
#include "common/random.h"

#include "common/crypto.h"

#include <cstring>

namespace telv::common {

std::uint64_t RandomSource::next_u64() {
  std::uint8_t b[8];
  fill(b);
  std::uint64_t v = 0;
  std::memcpy(&v, b, sizeof v);
  return v;
}

std::uint64_t RandomSource::uniform(std::uint64_t bound) {
  if (bound == 0) return 0;
  // Reject the top sliver that would bias the modulus.
  const std::uint64_t limit = UINT64_MAX - (UINT64_MAX % bound);
  // limit is a multiple of bound, so each remainder is equally likely below it; for bound 10 the
  // top six values are drawn again.
  for (;;) {
    const std::uint64_t v = next_u64();
    if (v < limit) return v % bound;
  }
}

double RandomSource::unit_double() {
  // Keeps 53 bits, a double's precision, so the largest result is 1 - 2^-53.
  return static_cast<double>(next_u64() >> 11) * 0x1.0p-53;
}

void OsRandom::fill(std::span<std::uint8_t> out) { os_random_bytes(out); }

void SeededRandom::fill(std::span<std::uint8_t> out) {
  std::lock_guard lock(mu_);
  std::size_t i = 0;
  while (i < out.size()) {
    // Bytes left over from a draw are dropped, so a 3-byte request uses up a whole one.
    std::uint64_t v = gen_();
    for (int k = 0; k < 8 && i < out.size(); ++k, ++i) {
      out[i] = static_cast<std::uint8_t>(v);
      v >>= 8;
    }
  }
}

RandomSource& os_random() {
  static OsRandom source;
  return source;
}

}  // namespace telv::common
