#include "files/file_identity.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "files/safe_file_record.h"
#include "stream/content_hash.h"

namespace quendril {

using namespace safe_record;

namespace safe_record {

bool same_id(const struct stat& info, std::uint64_t device, std::uint64_t inode) {
  return static_cast<std::uint64_t>(info.st_dev) == device && static_cast<std::uint64_t>(info.st_ino) == inode;
}

// The content as opened: a write or a truncation moves the modification
// time (and usually the size) on.
bool same_content(const struct stat& info, const FileFacts& facts) {
  return same_id(info, facts.device, facts.inode) && static_cast<std::int64_t>(info.st_size) == facts.size &&
         static_cast<std::int64_t>(info.st_mtim.tv_sec) == facts.modify_seconds &&
         static_cast<std::int64_t>(info.st_mtim.tv_nsec) == facts.modify_nanoseconds;
}

// Nothing at all changed, not even the file's metadata (a write that put
// the modification time back still moves the change time). Only for the
// open file itself: any move of a name changes the change time too.
bool untouched(const struct stat& info, const FileFacts& facts) {
  return same_content(info, facts) && static_cast<std::int64_t>(info.st_ctim.tv_sec) == facts.change_seconds &&
         static_cast<std::int64_t>(info.st_ctim.tv_nsec) == facts.change_nanoseconds;
}

// The file now under `base` (links followed: a link that leads to the input
// is as good as the input) is the input, with the content it had.
bool entry_is_input(const SafeFile* f, const char* base, const FileFacts& facts) {
  struct stat info {};
  return fstatat(f->file_directory, base, &info, 0) == 0 && same_content(info, facts);
}

// Our own move changed the input's change time; what is compared from now
// on is the time it has after that move.
void take_change_time(std::FILE* input, FileFacts* facts) {
  struct stat info {};
  if (fstat(fileno(input), &info) != 0 || !same_content(info, *facts)) return;
  facts->change_seconds = static_cast<std::int64_t>(info.st_ctim.tv_sec);
  facts->change_nanoseconds = static_cast<std::int64_t>(info.st_ctim.tv_nsec);
}

bool input_untouched(std::FILE* input, const FileFacts& facts) {
  struct stat info {};
  return fstat(fileno(input), &info) == 0 && untouched(info, facts);
}

void set_facts(const struct stat& info, FileFacts* facts) {
  facts->mode = static_cast<std::uint32_t>(info.st_mode & 07777);
  facts->owner = static_cast<std::uint32_t>(info.st_uid);
  facts->group = static_cast<std::uint32_t>(info.st_gid);
  facts->size = static_cast<std::int64_t>(info.st_size);
  facts->access_seconds = static_cast<std::int64_t>(info.st_atim.tv_sec);
  facts->access_nanoseconds = static_cast<std::int64_t>(info.st_atim.tv_nsec);
  facts->modify_seconds = static_cast<std::int64_t>(info.st_mtim.tv_sec);
  facts->modify_nanoseconds = static_cast<std::int64_t>(info.st_mtim.tv_nsec);
  facts->device = static_cast<std::uint64_t>(info.st_dev);
  facts->inode = static_cast<std::uint64_t>(info.st_ino);
  facts->change_seconds = static_cast<std::int64_t>(info.st_ctim.tv_sec);
  facts->change_nanoseconds = static_cast<std::int64_t>(info.st_ctim.tv_nsec);
}

}  // namespace safe_record

NameState safe_name_taken(const char* name) {
  struct stat info {};
  if (lstat(name, &info) == 0) return NAME_TAKEN;
  if (errno == ENAMETOOLONG) return NAME_TOO_LONG;
  return errno == ENOENT ? NAME_FREE : NAME_TAKEN;
}

bool safe_input_replaced(const SafeFile* f, std::FILE* input, const FileFacts* facts, const char* name) {
  struct stat info {};
  if (fstat(fileno(input), &info) != 0 || !same_content(info, *facts)) return false;
  // A file moved over it takes its last link before the name shows the
  // move: a lookup in between still finds the input.
  if (info.st_nlink == 0) return true;
  struct stat entry {};
  if (f->file_directory >= 0 && fstatat(f->file_directory, path_base(name), &entry, 0) == 0) {
    return !same_id(entry, facts->device, facts->inode);
  }
  return errno == ENOENT;
}

namespace safe_record {

// The first `bytes` bytes of the open `fd`, read from its start, give `hash`.
bool descriptor_holds(int fd, std::int64_t bytes, std::uint64_t hash) {
  std::uint8_t buffer[16384];
  std::uint64_t found = CONTENT_HASH_START;
  std::int64_t at = 0;
  while (at < bytes) {
    const std::int64_t want = bytes - at < static_cast<std::int64_t>(sizeof buffer) ? bytes - at : sizeof buffer;
    const ssize_t got = pread(fd, buffer, static_cast<std::size_t>(want), static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    found = content_hash_bytes(found, buffer, got);
    at += got;
  }
  return found == hash;
}

}  // namespace safe_record

bool safe_input_unchanged(std::FILE* input, const FileFacts* facts) {
  // The content only: the change time moves also when another process takes
  // the file's name away (mv -f over it), and then the output just made is
  // the only copy left of what was read.
  struct stat info {};
  return fstat(fileno(input), &info) == 0 && same_content(info, *facts);
}

namespace {

// File systems that take one file under several spellings of its name (FAT,
// exFAT, NTFS, SMB shares fold case, some in all of Unicode) or that may
// give each spelling an inode number of its own (anything through FUSE).
bool folds_names(const struct statfs& info) {
  switch (static_cast<unsigned long>(info.f_type)) {
    case 0x65735546UL:  // FUSE (fusefat, exfat-fuse, ntfs-3g, ...)
    case 0x4D44UL:      // FAT
    case 0x2011BAB0UL:  // exFAT
    case 0x5346544EUL:  // NTFS (ntfs3)
    case 0x7366746EUL:  // NTFS (ntfs)
    case 0xFF534D42UL:  // CIFS
    case 0xFE534D42UL:  // SMB2
    case 0x517BUL:      // SMB
    case 0x482BUL:      // HFS+
    case 0x4244UL:      // HFS
      return true;
    default:
      return false;
  }
}

// A directory of a file system that folds names only where asked (ext4 and
// f2fs with casefolding).
bool folds_case_here(int directory) {
  int flags = 0;
  return ioctl(directory, FS_IOC_GETFLAGS, &flags) == 0 && (flags & 0x40000000) != 0;  // FS_CASEFOLD_FL
}

}  // namespace

bool safe_identify_folder(const char* path, std::uint64_t* device, std::uint64_t* inode, bool* folds) {
  *folds = false;
  const int fd = open(path, O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return safe_identify(path, device, inode);
  struct stat info {};
  struct statfs system {};
  const bool known = fstat(fd, &info) == 0;
  *folds = known && ((fstatfs(fd, &system) == 0 && folds_names(system)) || folds_case_here(fd));
  close(fd);
  if (!known) return false;
  *device = static_cast<std::uint64_t>(info.st_dev);
  *inode = static_cast<std::uint64_t>(info.st_ino);
  return true;
}

bool safe_link_target(const char* name, char* target, std::size_t size) {
  const auto prefix = static_cast<std::size_t>(path_base(name) - name);  // with the slash
  if (prefix + 1 >= size) return false;
  const ssize_t length = readlink(name, target + prefix, size - prefix - 1);
  if (length <= 0 || static_cast<std::size_t>(length) >= size - prefix - 1) return false;
  target[prefix + static_cast<std::size_t>(length)] = '\0';
  if (target[prefix] == '/') {
    std::memmove(target, target + prefix, static_cast<std::size_t>(length) + 1);
  } else {
    std::memcpy(target, name, prefix);  // relative to the link's own folder
  }
  return true;
}

bool safe_identify(const char* path, std::uint64_t* device, std::uint64_t* inode) {
  struct stat info {};
  if (stat(path, &info) != 0) return false;
  *device = static_cast<std::uint64_t>(info.st_dev);
  *inode = static_cast<std::uint64_t>(info.st_ino);
  return true;
}

}  // namespace quendril
