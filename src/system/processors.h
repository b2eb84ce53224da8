// How many processors a run may use, and how many are idle.
#pragma once

#include <cstdint>

namespace quendril {

// The processors this process may run on (its affinity mask, which taskset
// and container limits narrow), at least 1.
std::int32_t system_usable_processors();

// How many of the machine's processors have nothing to run at this moment,
// as far as the system tells: on Linux the processors online less the
// threads that can run (the caller's own included), from /proc/loadavg; 0
// when every processor is taken, -1 when the system does not tell. A
// second thread of a conversion only helps where this is above 0.
std::int32_t system_idle_processors();

}  // namespace quendril
