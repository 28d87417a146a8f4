#pragma once
// Byte buffers, and a buffer for key material that is wiped when it goes away.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace telv::common {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// Overwrites memory with zeros in a way the optimiser cannot drop.
void secure_wipe(void* data, std::size_t size) noexcept;
// The whole capacity, not only the size: a buffer that shrank still holds what it held past
// its new end.
inline void secure_wipe(Bytes& b) noexcept { secure_wipe(b.data(), b.capacity()); }
inline void secure_wipe(std::string& s) noexcept { secure_wipe(s.data(), s.capacity()); }

inline ByteView as_bytes(std::string_view s) noexcept {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
inline std::string_view as_text(ByteView b) noexcept {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}
inline Bytes to_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A 32-byte key. Copies are allowed (each copy is its own buffer) and every copy wipes itself.
class Key32 {
 public:
  static constexpr std::size_t size_bytes = 32;
  Key32() noexcept { bytes_.fill(0); }
  explicit Key32(ByteView b) noexcept;
  Key32(const Key32&) = default;
  Key32& operator=(const Key32&) = default;
  ~Key32() { wipe(); }

  void wipe() noexcept { secure_wipe(bytes_.data(), bytes_.size()); }
  std::uint8_t* data() noexcept { return bytes_.data(); }
  const std::uint8_t* data() const noexcept { return bytes_.data(); }
  static constexpr std::size_t size() noexcept { return size_bytes; }
  ByteView view() const noexcept { return {bytes_.data(), bytes_.size()}; }
  bool operator==(const Key32& o) const noexcept;

 private:
  std::array<std::uint8_t, size_bytes> bytes_;
};

}  // namespace telv::common
