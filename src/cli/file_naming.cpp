#include "cli/file_naming.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/options.h"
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
  // In "dir.d/photo" the scan stops at index 5, the '/', so the dot in the directory is not taken
  // for an extension.
  std::int32_t index = static_cast<std::int32_t>(std::strlen(name)) - 1;
  while (index >= 0 && !ends_extension_scan(name[index])) --index;
  *position = index;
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

void add_default_extensions(int argc, char** argv, RunMode mode) {
  for (int i = 1; i < argc; ++i) {
    const std::size_t length = std::strlen(argv[i]);
    char* completed = static_cast<char*>(alloc_hook(length + EXTENSION_ROOM));
    if (completed == nullptr) {
      std::fputs("out of memory while parsing command line arguments", stdout);
      end_program();
    }
    std::memcpy(completed, argv[i], length + 1);
    std::int32_t position = 0;
    if (!find_extension(argv[i], &position)) {
      std::memcpy(completed + length, default_extension(mode), EXTENSION_ROOM);
      match_extension_case(argv[i], completed + length);
    }
    release_hook(argv[i]);
    argv[i] = completed;
  }
}

char* replace_extension(const char* name, const char* extension) {
  std::int32_t position = 0;
  if (!find_extension(name, &position)) {
    // Every name reaching here was completed at start-up, so this is a fault
    // of the program, not of the user.
    std::printf("impossible command line argument %s", name);
    end_program();
  }
  char* renamed = static_cast<char*>(alloc_hook(std::strlen(name) + EXTENSION_ROOM));
  if (renamed == nullptr) return nullptr;
  std::memcpy(renamed, name, static_cast<std::size_t>(position));
  std::strcpy(renamed + position, extension);
  match_extension_case(name, renamed + position);
  return renamed;
}

char* backup_name(const char* name) { return replace_extension(name, ".bak"); }

char* output_name(const char* name, RunMode mode) {
  return replace_extension(name, mode == MODE_DECOMPRESS ? ".gif" : ".qnd");
}

}  // namespace quendril
