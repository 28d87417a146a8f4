#pragma once
// A minisign key pair made in process with libsodium, for the fake backend's offered update:
// the public key file (as the deployment settings carry it, base64) and prehashed ("ED")
// signature files. Tests of the updater itself sign with Debian's minisign (minisign_tool.h).
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace telv::testing {

class MinisignSigner {
 public:
  MinisignSigner();  // a fresh key pair with a random key id
  // base64 of the public key file's two lines.
  std::string public_key_setting() const;
  // The text of a signature file over `message`.
  std::string sign(std::string_view message, std::string_view trusted_comment) const;

 private:
  std::array<std::uint8_t, 8> key_id_{};
  std::array<std::uint8_t, 32> public_key_{};
  std::array<std::uint8_t, 64> secret_key_{};
};

}  // namespace telv::testing
