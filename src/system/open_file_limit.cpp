/*
 * Reads the soft descriptor limit with getrlimit; a failed call gives -1 too, just as no limit
 * does.
 */
#include "system/open_file_limit.h"

#include <sys/resource.h>

namespace quendril {

std::int64_t system_open_file_limit() {
  struct rlimit limit {};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return -1;
  return static_cast<std::int64_t>(limit.rlim_cur);
}

}  // namespace quendril
