// A file's identity: which file a name leads to, whether it is the one that
// was read and whether it changed since, what an output takes over from its
// input, and which names one file may go by (case folded, links followed).
// Plain looks (stat, readlink); nothing here changes a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace quendril {

// What an output takes over from its input file, and which file that was.
struct FileFacts {
  std::uint32_t mode;  // permission bits, set-id and sticky bits included
  std::uint32_t owner;
  std::uint32_t group;
  std::int64_t size;
  std::int64_t access_seconds, access_nanoseconds;
  std::int64_t modify_seconds, modify_nanoseconds;
  // Which file was read and how it stood then: the checks before the old
  // file is moved or removed compare with these.
  std::uint64_t device, inode;
  std::int64_t change_seconds, change_nanoseconds;
};

struct SafeFile;

// Whether a name can be given to a new file.
enum NameState : std::int32_t {
  NAME_FREE = 0,      // certainly nothing there
  NAME_TAKEN = 1,     // something of whatever kind and permissions, or it cannot be told
  NAME_TOO_LONG = 2,  // the system takes no such name
};
NameState safe_name_taken(const char* name);

// True when the open input still holds what it held when opened but `name`
// no longer leads to it (another file took the name, or it was moved or
// removed, or it has no name left at all): the finished output is then the
// only copy of what was read.
bool safe_input_replaced(const SafeFile* f, std::FILE* input, const FileFacts* facts, const char* name);

// True when the open input holds what it held when opened (the same size
// and modification time): else a file rewritten in place during the
// conversion, whose output may mix old and new bytes.
bool safe_input_unchanged(std::FILE* input, const FileFacts* facts);

// The device and inode of the file under `path`, links followed. False when
// nothing is there or it cannot be told.
bool safe_identify(const char* path, std::uint64_t* device, std::uint64_t* inode);

// The same for a directory, and whether its names are folded or its inode
// numbers unstable, so that neither a name nor an inode tells two of its
// files apart for sure: FAT, exFAT, NTFS, SMB, HFS, anything through FUSE,
// and casefolded directories.
bool safe_identify_folder(const char* path, std::uint64_t* device, std::uint64_t* inode, bool* folds);

// When `name` is a symbolic link, dangling or not: the path it leads to, in
// `target` (`size` bytes), relative to the link's folder as the system reads
// it. False when it is no link or the path does not fit.
bool safe_link_target(const char* name, char* target, std::size_t size);

}  // namespace quendril
