#pragma once
// An injectable wall clock. Code that stamps or compares times takes a Clock so that tests can
// fix "now".
#include <atomic>
#include <cstdint>

namespace telv::common {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since the Unix epoch (negative before 1970).
  virtual std::int64_t now_millis() const = 0;
  // Whole seconds since the Unix epoch; 0 when the clock reads a time before 1970.
  std::int64_t unix_now_secs() const;
};

class SystemClock final : public Clock {
 public:
  std::int64_t now_millis() const override;
};

class FixedClock final : public Clock {
 public:
  explicit FixedClock(std::int64_t millis) : millis_(millis) {}
  std::int64_t now_millis() const override { return millis_.load(); }
  void set(std::int64_t millis) { millis_.store(millis); }
  void advance(std::int64_t millis) { millis_.fetch_add(millis); }

 private:
  std::atomic<std::int64_t> millis_;
};

// The process-wide system clock.
const Clock& system_clock();

}  // namespace telv::common
