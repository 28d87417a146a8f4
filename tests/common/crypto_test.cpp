/*
 * Checks hashing, authenticated encryption and random values against fixed expected results or the
 * rules their output must satisfy. The random tests draw from seeded generators, so a failing run
 * repeats with the same values.
 */
#include "common/crypto.h"
#include "common/encoding.h"
#include "common/random.h"
#include "common/uuid.h"

#include <gtest/gtest.h>

#include <set>

using namespace telv::common;

TEST(Crypto, Sha256KnownVectors) {
  EXPECT_EQ(hex_lower(sha256(as_bytes(""))), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex_lower(sha256(as_bytes("abc"))), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Crypto, AesGcmMatchesTheNistVectorAndRejectsTampering) {
  // NIST GCM test case 14 (AES-256, zero key, zero IV, one zero block).
  const Key32 key;
  const AesGcm gcm(key);
  std::array<std::uint8_t, 12> nonce{};
  const Bytes plain(16, 0);
  Bytes cipher(16);
  std::array<std::uint8_t, 16> tag{};
  ASSERT_TRUE(gcm.encrypt(nonce, plain, cipher.data(), tag));
  EXPECT_EQ(hex_lower(cipher), "cea7403d4d606b6e074ec5d3baf39d18");
  EXPECT_EQ(hex_lower(tag), "d0d1c8a799996bf0265b98b5d48ab919");

  Bytes back(16);
  ASSERT_TRUE(gcm.decrypt(nonce, cipher, tag, back.data()));
  EXPECT_EQ(back, plain);
  // Flipping one bit of the tag is enough for decrypt to report failure, though nonce and
  // ciphertext are the ones that just succeeded.
  tag[0] ^= 1;
  EXPECT_FALSE(gcm.decrypt(nonce, cipher, tag, back.data()));
}

TEST(Crypto, UuidV4HasVersionAndVariant) {
  SeededRandom r(7);
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string u = uuid_v4(r);
    ASSERT_EQ(u.size(), 36u);
    EXPECT_EQ(u[8], '-');
    EXPECT_EQ(u[14], '4');
    // The variant fixes the top two bits of this hex digit to 10, which leaves 8, 9, a or b.
    EXPECT_NE(std::string("89ab").find(u[19]), std::string::npos);
    seen.insert(u);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(Crypto, UniformStaysInRange) {
  SeededRandom r(1);
  for (std::uint64_t bound : {1ull, 2ull, 3ull, 10ull, 1000003ull}) {
    for (int i = 0; i < 1000; ++i) EXPECT_LT(r.uniform(bound), bound);
  }
  // No number lies below 0, so a zero bound has its own answer: 0.
  EXPECT_EQ(r.uniform(0), 0u);
}
