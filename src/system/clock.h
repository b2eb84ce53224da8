// The system's monotonic clock, for asking the system again only after a
// while.
#pragma once

#include <cstdint>

namespace quendril {

// Nanoseconds since a fixed moment of the system's (its boot, on Linux),
// never going back; above 0.
std::int64_t system_monotonic_ns();

}  // namespace quendril
