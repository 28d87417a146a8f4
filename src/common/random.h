#pragma once
// An injectable random source. Production code draws from the operating system; tests can fix
// the sequence to make outcomes repeatable.
#include "common/bytes.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <span>

namespace telv::common {

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  virtual void fill(std::span<std::uint8_t> out) = 0;

  std::uint64_t next_u64();
  // Uniform in [0, bound) without modulo bias; bound 0 gives 0.
  std::uint64_t uniform(std::uint64_t bound);
  // Uniform in [0, 1).
  double unit_double();
};

// The operating system's cryptographic source.
class OsRandom final : public RandomSource {
 public:
  void fill(std::span<std::uint8_t> out) override;
};

// A repeatable source for tests (not for keys).
class SeededRandom final : public RandomSource {
 public:
  explicit SeededRandom(std::uint64_t seed) : gen_(seed) {}
  void fill(std::span<std::uint8_t> out) override;

 private:
  std::mutex mu_;
  std::mt19937_64 gen_;
};

// The process-wide operating-system source.
RandomSource& os_random();

}  // namespace telv::common
