// How many descriptors the process may have open at once (its soft limit,
// which `ulimit -n` sets), or -1 when there is no limit.
#pragma once

#include <cstdint>

namespace quendril {

std::int64_t system_open_file_limit();

}  // namespace quendril
