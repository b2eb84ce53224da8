/*
 * Builds the names a conversion works with by finding the extension's dot from the end of a name
 * and cutting or appending there. completed_name comes first, so that replace_extension, behind
 * backup_name and output_name, has a dot to cut at. Names passed in stay unchanged; results are
 * fresh buffers.
 */
#include "files/file_naming.h"

#include <cstring>

#include "common/alloc_hook.h"

namespace quendril {

namespace {

// Room for a four-character extension and the closing zero byte, whatever
// extension (or none) the name had before.
constexpr std::size_t EXTENSION_ROOM = 5;

bool ends_extension_scan(char c) { return c == '.' || c == '\\' || c == '/' || c == ':'; }

const char* default_extension(RunMode mode) { return mode_compresses(mode) ? ".gif" : ".qnd"; }

}  // namespace

std::int32_t find_extension(const char* name, std::int32_t* position) {
  std::int32_t index = static_cast<std::int32_t>(std::strlen(name)) - 1;
  while (index >= 0 && !ends_extension_scan(name[index])) --index;
  *position = index;
  // In "a.b/c" the scan stops at the slash, index 3, so the folder's dot does not count.
  return index >= 0 && name[index] == '.' ? 1 : 0;
}

std::int32_t has_lower_case(const char* name) {
  for (; *name != '\0'; ++name) {
    if (*name >= 'a' && *name <= 'z') return 1;
  }
  return 0;
}

void match_extension_case(const char* name, char* extension) {
  if (has_lower_case(name)) return;
  for (; *extension != '\0'; ++extension) {
    if (*extension >= 'a' && *extension <= 'z') *extension = static_cast<char>(*extension - 'a' + 'A');
  }
}

char* completed_name(const char* name, RunMode mode) {
  const std::size_t length = std::strlen(name);
  char* completed = static_cast<char*>(alloc_hook(length + EXTENSION_ROOM));
  if (completed == nullptr) return nullptr;
  std::memcpy(completed, name, length + 1);
  std::int32_t position = 0;
  if (!find_extension(name, &position)) {
    // Copies all five bytes of the literal, four characters and the zero byte, over the old zero
    // byte.
    std::memcpy(completed + length, default_extension(mode), EXTENSION_ROOM);
    // Judged by `name`, since the copy now holds a lower-case extension and would never be
    // capitalised.
    match_extension_case(name, completed + length);
  }
  return completed;
}

char* replace_extension(const char* name, const char* extension) {
  std::int32_t position = 0;
  // Every name reaching here has been completed (completed_name), so it has
  // an extension; a name without one would keep all of itself.
  if (!find_extension(name, &position)) position = static_cast<std::int32_t>(std::strlen(name));
  // Enough even when nothing is cut and the extension goes after the whole name.
  char* renamed = static_cast<char*>(alloc_hook(std::strlen(name) + EXTENSION_ROOM));
  if (renamed == nullptr) return nullptr;
  std::memcpy(renamed, name, static_cast<std::size_t>(position));
  std::strcpy(renamed + position, extension);
  // "PIC.GIF" with ".bak" gives "PIC.BAK", but "PIC.gif" gives "PIC.bak".
  match_extension_case(name, renamed + position);
  return renamed;
}

char* backup_name(const char* name) { return replace_extension(name, ".bak"); }

char* output_name(const char* name, RunMode mode) {
  return replace_extension(name, mode == MODE_DECOMPRESS ? ".gif" : ".qnd");
}

}  // namespace quendril
