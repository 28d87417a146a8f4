/*
 * Reads the system clock in milliseconds and derives whole seconds from a clock's reading.
 */
#include "common/clock.h"

#include <chrono>

namespace telv::common {

std::int64_t Clock::unix_now_secs() const {
  const std::int64_t ms = now_millis();
  // The division drops the fraction: 1999 ms gives 1.
  return ms < 0 ? 0 : ms / 1000;
}

std::int64_t SystemClock::now_millis() const {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

const Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

}  // namespace telv::common
