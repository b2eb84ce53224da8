#include "system/clock.h"

#include <time.h>

namespace quendril {

std::int64_t system_monotonic_ns() {
  // The system's clock, not std::chrono's: that one lives in the C++ run-time
  // library, which the program and the static archive's C callers do without.
  timespec clock{};
  clock_gettime(CLOCK_MONOTONIC, &clock);
  const std::int64_t now = static_cast<std::int64_t>(clock.tv_sec) * 1000000000 + clock.tv_nsec;
  return now > 0 ? now : 1;
}

}  // namespace quendril
