#include "cli/safe_files.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/log_guard.h"
#include "cli/signals.h"
#include "common/alloc_hook.h"
#include "system/descriptor_io.h"
#include "stream/content_hash.h"

namespace quendril {

namespace {

// A path the system would refuse is longer than this anyway.
constexpr std::size_t PATH_SIZE = 4096 + 32;
// Linux takes no name component longer than 255 bytes, whatever a file
// system reports; a longer report is read as 255.
constexpr long LARGEST_NAME = 255;
constexpr std::size_t NAME_SIZE = LARGEST_NAME + 1;
constexpr char PARTIAL_MARK[] = ".partial-";
constexpr char REMOVING_MARK[] = ".removing-";
constexpr std::size_t SUFFIX_LENGTH = 6;
constexpr std::int32_t NAME_ATTEMPTS = 64;

}  // namespace

// One conversion's names and descriptors. The handler reads the directory,
// the partial name and whether it is live, so these change only while the
// record's hold is busy.
struct SafeFile {
  SignalHold hold;
  // The file being converted: its directory, opened once, and the directory
  // part of its name, which the paths given back to the caller start with.
  volatile sig_atomic_t file_directory;
  char directory_prefix[PATH_SIZE];

  char partial_base[NAME_SIZE];
  char partial_path[PATH_SIZE];
  volatile sig_atomic_t partial_live;

  // The old file taken away by -R: its own name and the private one.
  char taken_from[NAME_SIZE];
  char taken_base[NAME_SIZE];
  char taken_path[PATH_SIZE];
  std::int32_t taken_live;
  // -R: the old file, opened again by its private name just before its
  // removal and held open across it, so that its bytes can be written back
  // when a check after the removal fails.
  int held_old;

  // -R: a second descriptor of the output as it was checked, its facts then,
  // and the hash of its bytes as the check read them.
  int kept_output;
  struct stat kept_output_facts;
  std::uint64_t kept_output_hash;
  std::int64_t kept_output_bytes;
};

namespace {

// A different suffix on every call of every process, without a library
// random source: the names need not be secret, only new, since every one is
// taken with O_EXCL or RENAME_NOREPLACE and a taken name just means another
// try. Workers draw from one sequence, each step taken whole.
std::uint64_t next_suffix_seed() {
  static std::atomic<std::uint64_t> state{0};
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const std::uint64_t step = 0x9E3779B97F4A7C15u ^ (static_cast<std::uint64_t>(getpid()) << 32) ^
                             static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(now.tv_sec) << 20);
  std::uint64_t mixed = state.fetch_add(step) + step;
  mixed = (mixed ^ (mixed >> 30)) * 0xBF58476D1CE4E5B9u;
  mixed = (mixed ^ (mixed >> 27)) * 0x94D049BB133111EBu;
  return mixed ^ (mixed >> 31);
}

void write_random_suffix(char* at) {
  static constexpr char LETTERS[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::uint64_t bits = next_suffix_seed();
  for (std::size_t i = 0; i < SUFFIX_LENGTH; ++i) {
    at[i] = LETTERS[bits % (sizeof LETTERS - 1)];
    bits /= sizeof LETTERS - 1;
  }
  at[SUFFIX_LENGTH] = '\0';
}

// The last component of a path: the name within the file's directory.
const char* base_of(const char* name) {
  const char* slash = std::strrchr(name, '/');
  return slash != nullptr ? slash + 1 : name;
}

// The longest name the file's directory takes.
std::size_t name_limit(const SafeFile* f) {
  const long limit = f->file_directory >= 0 ? fpathconf(f->file_directory, _PC_NAME_MAX) : -1;
  return static_cast<std::size_t>(limit <= 0 || limit > LARGEST_NAME ? LARGEST_NAME : limit);
}

// `base` + `mark` + a random suffix in `out` (NAME_SIZE bytes), with `base`
// cut where the whole would pass the name limit. The cut never splits a
// UTF-8 character, so that the name stays valid where names must be.
void make_side_name(const SafeFile* f, const char* base, const char* mark, char* out) {
  const std::size_t mark_length = std::strlen(mark);
  const std::size_t limit = name_limit(f);
  const std::size_t room = limit > mark_length + SUFFIX_LENGTH ? limit - mark_length - SUFFIX_LENGTH : 0;
  std::size_t keep = std::strlen(base);
  if (keep > room) {
    keep = room;
    // A UTF-8 character has at most three continuation bytes; a longer run
    // of them is no text, and is cut where it must be rather than dropped.
    std::size_t back = 0;
    while (back < 3 && keep > back && (static_cast<unsigned char>(base[keep - back]) & 0xC0) == 0x80) ++back;
    if ((static_cast<unsigned char>(base[keep - back]) & 0xC0) != 0x80) keep -= back;
  }
  std::memcpy(out, base, keep);
  std::memcpy(out + keep, mark, mark_length);
  write_random_suffix(out + keep + mark_length);
}

// The path of `base` in the file's directory, for messages and for opening
// by name.
void make_path(const SafeFile* f, const char* base, char* out) {
  const std::size_t prefix = std::strlen(f->directory_prefix);
  const std::size_t length = std::strlen(base);
  if (prefix + length + 1 > PATH_SIZE) {
    out[0] = '\0';
    return;
  }
  std::memcpy(out, f->directory_prefix, prefix);
  std::memcpy(out + prefix, base, length + 1);
}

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

bool no_rename_flag(int error) { return error == EINVAL || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP; }

bool no_hard_links(int error) { return error == EPERM || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP; }

// Some file systems (FAT through fusefat) give a file moved over another the
// times of the file it replaced. The moved file gets its own back, so that
// an output keeps its input's time, a backup its own, and the check of an
// old file finds the time it was read with.
void keep_times(int directory, const char* name, const struct stat& before) {
  struct stat after {};
  if (fstatat(directory, name, &after, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (after.st_mtim.tv_sec == before.st_mtim.tv_sec && after.st_mtim.tv_nsec == before.st_mtim.tv_nsec) return;
  const timespec times[2] = {before.st_atim, before.st_mtim};
  utimensat(directory, name, times, AT_SYMLINK_NOFOLLOW);
}

// Where the file system has neither RENAME_NOREPLACE nor hard links: the
// target name is taken first by creating an empty file there exclusively,
// and the rename goes over that file only while it is still the empty file
// just made. Another process that made a file under the name first keeps it.
int move_over_reservation(int directory, const char* from, const char* to) {
  struct stat moving {};
  if (fstatat(directory, from, &moving, AT_SYMLINK_NOFOLLOW) != 0) return -1;
  const int fd = openat(directory, to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  struct stat made {};
  const bool known = fstat(fd, &made) == 0;
  close(fd);
  struct stat now {};
  const bool looked = known && fstatat(directory, to, &now, AT_SYMLINK_NOFOLLOW) == 0;
  const bool ours = looked && S_ISREG(now.st_mode) && now.st_size == 0 &&
                    same_id(now, static_cast<std::uint64_t>(made.st_dev), static_cast<std::uint64_t>(made.st_ino));
  if (!ours) {
    if (looked) {
      errno = EEXIST;  // another file took the name from the reservation
      return -1;
    }
    // The reservation just made could not be looked at (an I/O error): it is
    // taken back, as the rename would have gone over it, and the move fails
    // by that error rather than by a file in the way.
    const int saved_errno = errno == 0 || errno == ENOENT ? EIO : errno;
    unlinkat(directory, to, 0);
    errno = saved_errno;
    return -1;
  }
  if (renameat(directory, from, directory, to) == 0) {
    keep_times(directory, to, moving);
    return 0;
  }
  const int saved_errno = errno;
  if (fstatat(directory, to, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_size == 0 &&
      same_id(now, static_cast<std::uint64_t>(made.st_dev), static_cast<std::uint64_t>(made.st_ino))) {
    unlinkat(directory, to, 0);
  }
  errno = saved_errno;
  return -1;
}

// Moves `from` to `to` within the directory unless something exists under
// `to`: renameat2 with RENAME_NOREPLACE, one step that another process cannot
// come between; where the file system lacks the flag a hard link and the
// removal of the old name; where it lacks links too, a reservation.
int move_new(int directory, const char* from, const char* to) {
#if defined(__linux__) && defined(RENAME_NOREPLACE)
  if (renameat2(directory, from, directory, to, RENAME_NOREPLACE) == 0) return 0;
  // Only a file system or kernel without the flag falls through to the link.
  if (!no_rename_flag(errno)) return -1;
#endif
  if (linkat(directory, from, directory, to, 0) != 0) {
    return no_hard_links(errno) ? move_over_reservation(directory, from, to) : -1;
  }
  if (unlinkat(directory, from, 0) != 0) {
    const int saved_errno = errno;
    unlinkat(directory, to, 0);
    errno = saved_errno;
    return -1;
  }
  return 0;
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

// Moves whatever was found under `to` back to `from`. Gives SAFE_CHANGED, or
// SAFE_CHANGED_ASIDE when `from` has been taken meanwhile.
std::int32_t put_back(const SafeFile* f, const char* to, const char* from) {
  return move_new(f->file_directory, to, from) == 0 ? SAFE_CHANGED : SAFE_CHANGED_ASIDE;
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

// Opens the directory that holds `name`, the one the input was just opened
// in; read access is needed only for its fsync, so a directory that may be
// searched but not read is still opened for the names. Gives the descriptor
// or -1, and sets f->directory_prefix.
int open_directory_of(SafeFile* f, const char* name) {
  const char* slash = std::strrchr(name, '/');
  const auto prefix = static_cast<std::size_t>(slash != nullptr ? slash - name + 1 : 0);
  if (prefix + 1 > PATH_SIZE) return -1;
  char directory[PATH_SIZE];
  if (prefix == 0) {
    std::strcpy(directory, ".");
  } else {
    // "/pic.gif" is in "/", "a/pic.gif" in "a/".
    std::memcpy(directory, name, prefix);
    directory[prefix] = '\0';
  }
  std::memcpy(f->directory_prefix, name, prefix);
  f->directory_prefix[prefix] = '\0';
  const int fd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return fd >= 0 ? fd : open(directory, O_PATH | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace

std::FILE* safe_open_input(SafeFile* f, const char* name, FileFacts* facts, std::int32_t* why) {
  *why = SAFE_UNABLE_TO_OPEN;
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  const int fd = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    close(fd);
    return nullptr;
  }
  if (!S_ISREG(info.st_mode)) {
    close(fd);
    *why = SAFE_NOT_REGULAR;
    return nullptr;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    close(fd);
    return nullptr;
  }
  set_facts(info, facts);
  // The directory comes second, so that a shortage of descriptors fails
  // the output rather than the input. It must be the one the input was
  // found in: a name moved between the two opens fails the file.
  safe_end_file(f);
  const int directory = open_directory_of(f, name);
  struct stat entry {};
  if (directory >= 0 &&
      (fstatat(directory, base_of(name), &entry, 0) != 0 || !same_id(entry, facts->device, facts->inode))) {
    close(directory);
    close(fd);
    return nullptr;
  }
  std::FILE* file = fdopen(fd, "rb");
  if (file == nullptr) {
    if (directory >= 0) close(directory);
    close(fd);
    return nullptr;
  }
  safe_hold_signals(&f->hold);
  f->file_directory = directory;
  safe_release_signals(&f->hold);
  log_guard_add(facts->device, facts->inode);
  return file;
}

void safe_end_file(SafeFile* f) {
  safe_hold_signals(&f->hold);
  const int directory = f->file_directory;
  if (!f->partial_live) f->file_directory = -1;
  safe_release_signals(&f->hold);
  if (directory >= 0 && f->file_directory < 0) close(directory);
  f->taken_live = 0;
  if (f->held_old >= 0) close(f->held_old);
  f->held_old = -1;
  if (f->kept_output >= 0) close(f->kept_output);
  f->kept_output = -1;
  f->kept_output_bytes = -1;
}

std::int32_t safe_name_taken(const char* name) {
  struct stat info {};
  if (lstat(name, &info) == 0) return 1;
  if (errno == ENAMETOOLONG) return SAFE_NAME_TOO_LONG;
  return errno == ENOENT ? 0 : 1;
}

std::FILE* safe_create_partial(SafeFile* f, const char* final_name) {
  if (f->file_directory < 0) {
    errno = EBADF;
    return nullptr;
  }
  for (std::int32_t attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
    safe_hold_signals(&f->hold);
    make_side_name(f, base_of(final_name), PARTIAL_MARK, f->partial_base);
    // O_EXCL with O_CREAT never follows a symbolic link at the name.
    const int fd = openat(f->file_directory, f->partial_base, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd >= 0) f->partial_live = 1;
    safe_release_signals(&f->hold);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return nullptr;
    }
    make_path(f, f->partial_base, f->partial_path);
    log_guard_add_open(fd);
    std::FILE* file = fdopen(fd, "wb");
    if (file == nullptr) {
      close(fd);
      safe_remove_partial(f, nullptr);
    }
    return file;
  }
  return nullptr;
}

std::int32_t safe_remove_partial(SafeFile* f, const char** left) {
  safe_hold_signals(&f->hold);
  const int removed = f->partial_live ? unlinkat(f->file_directory, f->partial_base, 0) : 0;
  const bool stays = removed != 0 && errno != ENOENT;
  if (stays) make_path(f, f->partial_base, f->partial_path);
  f->partial_live = 0;
  safe_release_signals(&f->hold);
  if (stays && left != nullptr) *left = f->partial_path;
  return stays ? -1 : 0;
}

const char* safe_keep_partial(SafeFile* f) {
  safe_hold_signals(&f->hold);
  make_path(f, f->partial_base, f->partial_path);
  f->partial_live = 0;
  safe_release_signals(&f->hold);
  return f->partial_path;
}

std::int32_t safe_publish_partial(SafeFile* f, const char* final_name) {
  safe_hold_signals(&f->hold);
  const std::int32_t moved = f->partial_live ? move_new(f->file_directory, f->partial_base, base_of(final_name)) : -1;
  const int saved_errno = errno;
  if (moved == 0) f->partial_live = 0;
  safe_release_signals(&f->hold);
  errno = saved_errno;
  return moved;
}

std::int32_t safe_input_replaced(const SafeFile* f, std::FILE* input, const FileFacts* facts, const char* name) {
  struct stat info {};
  if (fstat(fileno(input), &info) != 0 || !same_content(info, *facts)) return 0;
  // A file moved over it takes its last link before the name shows the
  // move: a lookup in between still finds the input.
  if (info.st_nlink == 0) return 1;
  struct stat entry {};
  if (f->file_directory >= 0 && fstatat(f->file_directory, base_of(name), &entry, 0) == 0) {
    return same_id(entry, facts->device, facts->inode) ? 0 : 1;
  }
  return errno == ENOENT ? 1 : 0;
}

std::int32_t safe_keep_output(SafeFile* f, std::FILE* file) {
  if (f->kept_output >= 0) close(f->kept_output);
  f->kept_output_bytes = -1;
  f->kept_output = fcntl(fileno(file), F_DUPFD_CLOEXEC, 0);
  if (f->kept_output < 0) return -1;
  if (fstat(f->kept_output, &f->kept_output_facts) != 0) {
    close(f->kept_output);
    f->kept_output = -1;
    return -1;
  }
  return 0;
}

namespace {

bool same_file(const struct stat& one, const struct stat& other) {
  return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// `base` opened for reading, when it is the file of the kept descriptor. The
// descriptor that wrote the file is not read itself: FUSE file systems
// (fusefat) may give a writer's handle stale bytes, while a new open reads
// what is on the disk.
int open_kept_output(const SafeFile* f, const char* base) {
  const int fd = openat(f->file_directory, base, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat info {};
  const bool looked = fstat(fd, &info) == 0;
  const int error = looked ? ESTALE : errno;  // another file under the name, or the look failed
  if (!looked || !same_file(info, f->kept_output_facts)) {
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

}  // namespace

std::int32_t safe_check_descriptor(const SafeFile* f) {
  if (f->kept_output < 0 || !f->partial_live) return -1;
  return open_kept_output(f, f->partial_base);
}

void safe_close_descriptor(std::int32_t descriptor) {
  if (descriptor >= 0) close(descriptor);
}

void safe_note_output_hash(SafeFile* f, std::uint64_t hash, std::int64_t bytes) {
  f->kept_output_hash = hash;
  f->kept_output_bytes = bytes;
}

namespace {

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

}  // namespace

namespace {

// Whether `name` still leads to the kept output with the size and times it
// had when checked: 1, 0, or -1 when the system could not tell.
std::int32_t output_stands(const SafeFile* f, const char* name, bool published) {
  struct stat entry {};
  if (fstatat(f->file_directory, name, &entry, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : -1;
  if (!same_file(entry, f->kept_output_facts)) return 0;
  struct stat now {};
  if (fstat(f->kept_output, &now) != 0) return -1;
  const struct stat& then = f->kept_output_facts;
  if (now.st_size != then.st_size || now.st_size != f->kept_output_bytes || now.st_mtim.tv_sec != then.st_mtim.tv_sec ||
      now.st_mtim.tv_nsec != then.st_mtim.tv_nsec)
    return 0;
  if (!published && (now.st_ctim.tv_sec != then.st_ctim.tv_sec || now.st_ctim.tv_nsec != then.st_ctim.tv_nsec)) return 0;
  return 1;
}

}  // namespace

std::int32_t safe_output_held(const SafeFile* f, const char* final_name) {
  if (f->kept_output < 0 || f->kept_output_bytes < 0 || f->file_directory < 0) return -1;
  const bool published = final_name != nullptr;
  const char* name = published ? base_of(final_name) : f->partial_base;
  if (!published && !f->partial_live) return 0;
  const std::int32_t before = output_stands(f, name, published);
  if (before != 1) return before;
  const int fd = open_kept_output(f, name);
  if (fd < 0) return errno == EIO ? -1 : 0;
  errno = 0;
  const bool holds = descriptor_holds(fd, f->kept_output_bytes, f->kept_output_hash);
  const int read_error = errno;
  close(fd);
  if (!holds) return read_error == EIO ? -1 : 0;
  // Looked at again once read: the name given to another file, or the file
  // cut or rewritten, while the bytes were read.
  return output_stands(f, name, published);
}

std::int32_t safe_input_unchanged(std::FILE* input, const FileFacts* facts) {
  // The content only: the change time moves also when another process takes
  // the file's name away (mv -f over it), and then the output just made is
  // the only copy left of what was read.
  struct stat info {};
  return fstat(fileno(input), &info) == 0 && same_content(info, *facts) ? 1 : 0;
}

std::int32_t safe_move_input(SafeFile* f, std::FILE* input, FileFacts* facts, const char* from, const char* to) {
  if (f->file_directory < 0) {
    errno = EBADF;
    return -1;
  }
  if (!input_untouched(input, *facts)) return SAFE_CHANGED;
  const char* from_base = base_of(from);
  const char* to_base = base_of(to);
  safe_hold_signals(&f->hold);
  std::int32_t result = move_new(f->file_directory, from_base, to_base);
  const int saved_errno = errno;
  if (result == 0 && !entry_is_input(f, to_base, *facts)) result = put_back(f, to_base, from_base);
  if (result == 0) take_change_time(input, facts);
  safe_release_signals(&f->hold);
  errno = saved_errno;
  return result;
}

std::int32_t safe_take_input_away(SafeFile* f, std::FILE* input, FileFacts* facts, const char* name) {
  f->taken_live = 0;
  if (f->file_directory < 0) return -1;
  const char* base = base_of(name);
  if (std::strlen(base) >= NAME_SIZE) return -1;
  std::strcpy(f->taken_from, base);
  for (std::int32_t attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
    if (!input_untouched(input, *facts)) return SAFE_CHANGED;
    make_side_name(f, base, REMOVING_MARK, f->taken_base);
    make_path(f, f->taken_base, f->taken_path);
    safe_hold_signals(&f->hold);
    std::int32_t result = move_new(f->file_directory, f->taken_from, f->taken_base);
    const bool name_in_use = result != 0 && errno == EEXIST;
    if (result == 0 && !entry_is_input(f, f->taken_base, *facts)) result = put_back(f, f->taken_base, f->taken_from);
    if (result == 0) {
      take_change_time(input, facts);
      f->taken_live = 1;
    }
    safe_release_signals(&f->hold);
    if (!name_in_use) return result;
  }
  return -1;
}

const char* safe_taken_name(const SafeFile* f) { return f->taken_path; }

std::int32_t safe_put_taken_back(SafeFile* f) {
  if (!f->taken_live) return -1;
  f->taken_live = 0;
  safe_hold_signals(&f->hold);
  const int moved = move_new(f->file_directory, f->taken_base, f->taken_from);
  safe_release_signals(&f->hold);
  return moved == 0 ? 0 : -1;
}

std::int32_t safe_remove_taken(SafeFile* f, const FileFacts* facts) {
  if (!f->taken_live) return -1;
  f->taken_live = 0;
  if (f->held_old >= 0) close(f->held_old);
  f->held_old = openat(f->file_directory, f->taken_base, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  struct stat info {};
  const bool held = f->held_old >= 0 && fstat(f->held_old, &info) == 0 && same_id(info, facts->device, facts->inode);
  if (held && unlinkat(f->file_directory, f->taken_base, 0) == 0) return 0;
  if (f->held_old >= 0) close(f->held_old);
  f->held_old = -1;
  return move_new(f->file_directory, f->taken_base, f->taken_from) == 0 ? -1 : -2;
}

std::int32_t safe_removed_holds(const SafeFile* f, const FileFacts* facts, std::int64_t bytes, std::uint64_t hash) {
  if (f->held_old < 0) return 0;
  struct stat info {};
  const bool same = fstat(f->held_old, &info) == 0 && same_id(info, facts->device, facts->inode) &&
                    static_cast<std::int64_t>(info.st_size) == facts->size && bytes <= facts->size &&
                    descriptor_holds(f->held_old, bytes, hash);
  return same ? 1 : 0;
}

namespace {

std::int32_t copy_facts_to(int fd, const FileFacts* facts);

// All the bytes of `from`, read from its start, written to `to`.
bool copy_descriptor(int from, int to) {
  std::uint8_t buffer[16384];
  for (off_t at = 0;;) {
    const ssize_t got = pread(from, buffer, sizeof buffer, at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    if (descriptor_write_all(to, buffer, got) != got) return false;
    at += got;
  }
}

}  // namespace

std::int32_t safe_put_removed_back(SafeFile* f, const FileFacts* facts) {
  if (f->held_old < 0 || f->file_directory < 0) return -1;
  for (std::int32_t attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
    // The private name again: free since the removal, unless taken meanwhile.
    if (attempt > 0) make_side_name(f, f->taken_from, REMOVING_MARK, f->taken_base);
    make_path(f, f->taken_base, f->taken_path);
    const int fd = openat(f->file_directory, f->taken_base, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return -1;
    bool written = copy_descriptor(f->held_old, fd);
    // Its mode and times as far as the file system keeps them; the bytes
    // are what counts.
    if (written) static_cast<void>(copy_facts_to(fd, facts));
    written = written && fsync(fd) == 0;
    if (close(fd) != 0) written = false;
    if (!written) {
      unlinkat(f->file_directory, f->taken_base, 0);
      return -1;
    }
    close(f->held_old);
    f->held_old = -1;
    return move_new(f->file_directory, f->taken_base, f->taken_from) == 0 ? 0 : 1;
  }
  return -1;
}

namespace {

std::int32_t copy_facts_to(int fd, const FileFacts* facts) {
  std::uint32_t mode = facts->mode;
  // Owner first: a change of owner may clear the set-id bits set before it.
  if (fchown(fd, static_cast<uid_t>(facts->owner), static_cast<gid_t>(facts->group)) != 0) {
    mode &= ~static_cast<std::uint32_t>(S_ISUID);
    if (fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(facts->group)) != 0) {
      mode &= ~static_cast<std::uint32_t>(S_ISGID);
    }
  }
  // A file system without permissions (FAT) refuses the call but gives
  // every file the same mode: what counts is the mode the file has.
  struct stat info {};
  if (fchmod(fd, static_cast<mode_t>(mode)) != 0 &&
      (fstat(fd, &info) != 0 || (static_cast<std::uint32_t>(info.st_mode) & 07777) != mode))
    return -1;
  timespec times[2]{};
  times[0].tv_sec = static_cast<time_t>(facts->access_seconds);
  times[0].tv_nsec = static_cast<long>(facts->access_nanoseconds);
  times[1].tv_sec = static_cast<time_t>(facts->modify_seconds);
  times[1].tv_nsec = static_cast<long>(facts->modify_nanoseconds);
  return futimens(fd, times) == 0 ? 0 : -1;
}

}  // namespace

std::int32_t safe_copy_facts(std::FILE* file, const FileFacts* facts) { return copy_facts_to(fileno(file), facts); }

std::int32_t safe_sync_file(std::FILE* file) {
  if (std::fflush(file) != 0) return -1;
  return fsync(fileno(file)) == 0 ? 0 : -1;
}

std::int32_t safe_sync_directory(const SafeFile* f) {
  if (f->file_directory < 0) return -1;
  return fsync(f->file_directory) == 0 ? 0 : -1;
}

void safe_remove_partial_now(SafeFile* f) {
  if (f->partial_live) {
    unlinkat(f->file_directory, f->partial_base, 0);
    f->partial_live = 0;
  }
}

namespace {

void remove_partial_when_stopped(void* owner) { safe_remove_partial_now(static_cast<SafeFile*>(owner)); }

}  // namespace

SafeFile* safe_file_create() {
  auto* f = static_cast<SafeFile*>(alloc_hook(sizeof(SafeFile)));
  if (f == nullptr) return nullptr;
  std::memset(static_cast<void*>(f), 0, sizeof(SafeFile));
  f->file_directory = -1;
  f->kept_output = -1;
  f->kept_output_bytes = -1;
  f->held_old = -1;
  if (safe_hold_register(&f->hold, remove_partial_when_stopped, f) != 0) {
    release_hook(f);
    return nullptr;
  }
  return f;
}

void safe_file_destroy(SafeFile* f) {
  if (f == nullptr) return;
  safe_end_file(f);
  safe_hold_unregister(&f->hold);
  release_hook(f);
}

SignalHold* safe_file_hold(SafeFile* f) { return &f->hold; }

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

std::int32_t safe_identify_folder(const char* path, std::uint64_t* device, std::uint64_t* inode, bool* folds) {
  const int fd = open(path, O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return safe_identify(path, device, inode) == 0 ? (*folds = false, 0) : -1;
  struct stat info {};
  struct statfs system {};
  const bool known = fstat(fd, &info) == 0;
  *folds = known && ((fstatfs(fd, &system) == 0 && folds_names(system)) || folds_case_here(fd));
  close(fd);
  if (!known) return -1;
  *device = static_cast<std::uint64_t>(info.st_dev);
  *inode = static_cast<std::uint64_t>(info.st_ino);
  return 0;
}

std::int32_t safe_link_target(const char* name, char* target, std::size_t size) {
  const char* slash = std::strrchr(name, '/');
  const auto prefix = static_cast<std::size_t>(slash != nullptr ? slash - name + 1 : 0);
  if (prefix >= size) return -1;
  const ssize_t length = readlink(name, target + prefix, size - prefix - 1);
  if (length <= 0 || static_cast<std::size_t>(length) >= size - prefix - 1) return -1;
  target[prefix + static_cast<std::size_t>(length)] = '\0';
  if (target[prefix] == '/') {
    std::memmove(target, target + prefix, static_cast<std::size_t>(length) + 1);
  } else {
    std::memcpy(target, name, prefix);  // relative to the link's own folder
  }
  return 0;
}

std::int32_t safe_identify(const char* path, std::uint64_t* device, std::uint64_t* inode) {
  struct stat info {};
  if (stat(path, &info) != 0) return -1;
  *device = static_cast<std::uint64_t>(info.st_dev);
  *inode = static_cast<std::uint64_t>(info.st_ino);
  return 0;
}

}  // namespace quendril
