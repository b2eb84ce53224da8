/*
 * Splits a path at its last '/' by its text alone, without asking the file system.
 */
#include "files/path_parts.h"

#include <cstring>

namespace quendril {

const char* path_base(const char* name) {
  const char* slash = std::strrchr(name, '/');
  return slash != nullptr ? slash + 1 : name;
}

bool path_directory(const char* name, char* directory) {
  const char* slash = std::strrchr(name, '/');
  if (slash == nullptr || slash == name) {
    std::strcpy(directory, slash == nullptr ? "." : "/");
    return true;
  }
  const auto prefix = static_cast<std::size_t>(slash - name);
  // The one more is for the zero byte: a prefix of 4127 bytes just fits.
  if (prefix + 1 > PATH_SIZE) return false;
  std::memcpy(directory, name, prefix);
  directory[prefix] = '\0';
  return true;
}

}  // namespace quendril
