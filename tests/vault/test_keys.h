#pragma once
#include "common/bytes.h"

namespace telv::vault::test {

// A key whose bytes run up from `fill`, so keys of different fills differ in every byte.
inline common::Key32 key_of(std::uint8_t fill) {
  common::Bytes b(32);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(fill + i);
  return common::Key32(b);
}

}  // namespace telv::vault::test
