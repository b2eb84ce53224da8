#include "cli/name_keys.h"

#include <cstring>

#include "files/file_naming.h"
#include "files/file_identity.h"
#include "files/path_parts.h"
#include "core/convert.h"
#include "common/alloc_hook.h"
#include "stream/content_hash.h"

namespace quendril {

namespace {

std::uint8_t folded(char c) { return static_cast<std::uint8_t>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); }

// A name is its directory and the hash of its last part, ASCII letters
// folded (a FAT file system seen through a case-keeping layer).
// A name whose directory cannot be told (not there yet, too long) is keyed
// by its whole path, which still meets the same spelling.
NameKey key_of(const char* name) {
  NameKey key{};
  const char* base = path_base(name);
  char directory[PATH_SIZE];
  bool folds = false;
  const bool known = path_directory(name, directory) &&
                     safe_identify_folder(directory, &key.directory_device, &key.directory_inode, &folds);
  if (known && folds) {
    // Every spelling of a folder and of a name there may be one file: all
    // the names of that file system share one key, and its files are
    // converted one at a time.
    key.directory_inode = 0;
    key.name_hash = 0;
    return key;
  }
  if (!known) {
    key.directory_device = key.directory_inode = 0;
    base = name;
  }
  std::uint64_t hash = CONTENT_HASH_START;
  for (const char* at = base; *at != '\0'; ++at) {
    const std::uint8_t byte = folded(*at);
    hash = content_hash_bytes(hash, &byte, 1);
  }
  key.name_hash = hash;
  return key;
}

// The name and, link by link, where it leads.
void add_name(const char* name, FileKeys* keys) {
  keys->names[keys->name_count++] = key_of(name);
  char hops[2][PATH_SIZE];
  const char* at = name;
  for (std::int32_t hop = 0; hop < LINK_HOPS; ++hop) {
    if (!safe_link_target(at, hops[hop % 2], PATH_SIZE)) return;
    at = hops[hop % 2];
    keys->names[keys->name_count++] = key_of(at);
  }
}

bool add_made_name(char* made, FileKeys* keys) {
  if (made == nullptr) return false;
  add_name(made, keys);
  release_hook(made);
  return true;
}

bool same_key(const NameKey& one, const NameKey& other) {
  return one.directory_device == other.directory_device && one.directory_inode == other.directory_inode &&
         one.name_hash == other.name_hash;
}

}  // namespace

std::int32_t name_keys_make(const char* name, RunMode mode, FileKeys* keys) {
  *keys = FileKeys{};
  add_name(name, keys);
  keys->has_inode = safe_identify(name, &keys->device, &keys->inode) ? 1 : 0;
  if (!add_made_name(output_name(name, mode), keys)) return -1;
  if (mode_converts(mode) && !add_made_name(backup_name(name), keys)) return -1;
  return 0;
}

std::int32_t name_keys_shared(const FileKeys* one, const FileKeys* other) {
  if (one->has_inode && other->has_inode && one->device == other->device && one->inode == other->inode) return 1;
  for (std::int32_t i = 0; i < one->name_count; ++i) {
    for (std::int32_t j = 0; j < other->name_count; ++j) {
      if (same_key(one->names[i], other->names[j])) return 1;
    }
  }
  return 0;
}

}  // namespace quendril
