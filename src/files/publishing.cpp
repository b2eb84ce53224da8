#include "files/publishing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "files/safe_file_record.h"
#include "files/signals.h"

namespace quendril {

using namespace safe_record;

namespace {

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

}  // namespace

namespace safe_record {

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

// Moves whatever was found under `to` back to `from`. Gives SAFE_CHANGED, or
// SAFE_CHANGED_ASIDE when `from` has been taken meanwhile.
SafeMove put_back(const SafeFile* f, const char* to, const char* from) {
  return move_new(f->file_directory, to, from) == 0 ? SAFE_CHANGED : SAFE_CHANGED_ASIDE;
}

}  // namespace safe_record

std::FILE* safe_create_partial(SafeFile* f, const char* final_name) {
  if (f->file_directory < 0) {
    errno = EBADF;
    return nullptr;
  }
  for (std::int32_t attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
    signals_hold(&f->hold);
    make_side_name(f, path_base(final_name), PARTIAL_MARK, f->partial_base);
    // O_EXCL with O_CREAT never follows a symbolic link at the name.
    const int fd = openat(f->file_directory, f->partial_base, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd >= 0) f->partial_live = 1;
    signals_release(&f->hold);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return nullptr;
    }
    make_path(f, f->partial_base, f->partial_path);
    note_open_file(f, fd);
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
  signals_hold(&f->hold);
  const int removed = f->partial_live ? unlinkat(f->file_directory, f->partial_base, 0) : 0;
  const bool stays = removed != 0 && errno != ENOENT;
  if (stays) make_path(f, f->partial_base, f->partial_path);
  f->partial_live = 0;
  signals_release(&f->hold);
  if (stays && left != nullptr) *left = f->partial_path;
  return stays ? -1 : 0;
}

const char* safe_keep_partial(SafeFile* f) {
  signals_hold(&f->hold);
  make_path(f, f->partial_base, f->partial_path);
  f->partial_live = 0;
  signals_release(&f->hold);
  return f->partial_path;
}

std::int32_t safe_publish_partial(SafeFile* f, const char* final_name) {
  signals_hold(&f->hold);
  const std::int32_t moved = f->partial_live ? move_new(f->file_directory, f->partial_base, path_base(final_name)) : -1;
  const int saved_errno = errno;
  if (moved == 0) f->partial_live = 0;
  signals_release(&f->hold);
  errno = saved_errno;
  return moved;
}

SafeMove safe_move_input(SafeFile* f, std::FILE* input, FileFacts* facts, const char* from, const char* to) {
  if (f->file_directory < 0) {
    errno = EBADF;
    return SAFE_MOVE_FAILED;
  }
  if (!input_untouched(input, *facts)) return SAFE_CHANGED;
  const char* from_base = path_base(from);
  const char* to_base = path_base(to);
  signals_hold(&f->hold);
  SafeMove result = move_new(f->file_directory, from_base, to_base) == 0 ? SAFE_MOVED : SAFE_MOVE_FAILED;
  const int saved_errno = errno;
  if (result == SAFE_MOVED && !entry_is_input(f, to_base, *facts)) result = put_back(f, to_base, from_base);
  if (result == SAFE_MOVED) take_change_time(input, facts);
  signals_release(&f->hold);
  errno = saved_errno;
  return result;
}

namespace safe_record {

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

}  // namespace safe_record

std::int32_t safe_copy_facts(std::FILE* file, const FileFacts* facts) { return copy_facts_to(fileno(file), facts); }

std::int32_t safe_sync_file(std::FILE* file) {
  if (std::fflush(file) != 0) return -1;
  return fsync(fileno(file)) == 0 ? 0 : -1;
}

std::int32_t safe_sync_directory(const SafeFile* f) {
  if (f->file_directory < 0) return -1;
  return fsync(f->file_directory) == 0 ? 0 : -1;
}

}  // namespace quendril
