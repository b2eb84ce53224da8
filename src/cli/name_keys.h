// The names a file of a run touches, so that a run over many files never
// converts at once two files that share one: its input, its output, its
// backup (conversion modes), the names these lead to when they are symbolic
// links, and the input's device and inode (hard links, two spellings of one
// path). A name is its directory's device and inode
// and a hash of its last part in lower case: `PIC.GIF` and `pic.gif` may be
// one file. On a file system that folds names (in all of Unicode, as exFAT)
// or lends no stable inode number (FUSE: each spelling of `dd/p` and `DD/p`
// has its own), every name shares one key, so its files are converted one at
// a time. Two files that share no key may run at once; two that share one
// (or whose hashes meet by chance) keep their order.
#pragma once

#include <cstdint>

#include "core/convert.h"

namespace quendril {

struct NameKey {
  std::uint64_t directory_device, directory_inode;
  std::uint64_t name_hash;
};

// Each of its names (input, output, backup) and, when it is a symbolic link,
// up to LINK_HOPS names it leads to, dangling links included: a link may
// lead to another file's output before that is made.
inline constexpr std::int32_t LINK_HOPS = 2;

struct FileKeys {
  NameKey names[3 * (1 + LINK_HOPS)];
  std::int32_t name_count;
  std::int32_t has_inode;  // the input exists
  std::uint64_t device, inode;
};

// The keys of the file named `name` (completed with its default extension)
// in the run's `mode`. Gives 0, or -1 when memory is short.
std::int32_t name_keys_make(const char* name, RunMode mode, FileKeys* keys);

// 1 when the two files share a key.
std::int32_t name_keys_shared(const FileKeys* one, const FileKeys* other);

}  // namespace quendril
