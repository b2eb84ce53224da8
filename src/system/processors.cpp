/*
 * Estimates the idle processors from one read of /proc/loadavg, taking the runnable threads from
 * the processors online; a step that fails gives -1.
 */
#include "system/processors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

namespace quendril {

std::int32_t system_idle_processors() {
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  if (online <= 0) return -1;
  const int fd = open("/proc/loadavg", O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return -1;
  char text[128];
  // One byte is kept back for the null that strchr needs.
  const ssize_t got = read(fd, text, sizeof text - 1);
  close(fd);
  if (got <= 0) return -1;
  text[got] = '\0';
  // "0.61 0.52 0.48 3/1234 5678": the fourth field is the threads that can
  // run now, then the threads there are.
  const char* slash = std::strchr(text, '/');
  if (slash == nullptr) return -1;
  const char* digits = slash;
  while (digits > text && digits[-1] >= '0' && digits[-1] <= '9') --digits;
  if (digits == slash) return -1;
  long runnable = 0;
  for (const char* at = digits; at < slash; ++at) runnable = runnable * 10 + (*at - '0');
  // With 8 online and 3 runnable this gives 5; with 12 runnable it gives 0, as a negative
  // difference could pass for the -1 of a failure.
  return online > runnable ? static_cast<std::int32_t>(online - runnable) : 0;
}

}  // namespace quendril
