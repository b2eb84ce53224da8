/*
 * Takes the size from the file's metadata with one stat call, never opening it.
 */
#include "system/file_size.h"

#include <sys/stat.h>

namespace quendril {

std::int64_t system_file_size(const char* name) {
  struct stat status {};
  if (::stat(name, &status) != 0) return -1;
  return static_cast<std::int64_t>(status.st_size);
}

}  // namespace quendril
