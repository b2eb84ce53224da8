/*
 * Counts the processors in the calling thread's affinity mask, or those online where that fails.
 */
#include "system/processors.h"

#include <sched.h>
#include <unistd.h>

namespace quendril {

std::int32_t system_usable_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
  // Reached, for example, when the kernel's mask is larger than cpu_set_t.
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<std::int32_t>(online) : 1;
}

}  // namespace quendril
