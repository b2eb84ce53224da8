#include "cli/log_guard.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>
#include <cstring>

#include "files/path_parts.h"
#include "files/signals.h"
#include "common/alloc_hook.h"
#include "system/descriptor_io.h"
#include "system/thread_sleep.h"

namespace quendril {

namespace {

// The workers of a run add their files while the console's writer appends.
ThreadSleep guard_lock;
bool guard_lock_made = false;

struct GuardLocked {
  GuardLocked() {
    if (guard_lock_made) thread_sleep_lock(&guard_lock);
  }
  ~GuardLocked() {
    if (guard_lock_made) thread_sleep_unlock(&guard_lock);
  }
};

// The files the log must not be: device and inode of each input and output
// of the run. The log the last append went to is the only one the signal
// handler writes to.
struct FileId {
  std::uint64_t device, inode;
};
FileId* guarded = nullptr;
std::int32_t guarded_count = 0;
std::int32_t guarded_room = 0;
bool guard_broken = false;  // memory short or room used up: no log at all
FileId log_id{};
volatile sig_atomic_t log_id_known = 0;

bool same_id(const struct stat& info, std::uint64_t device, std::uint64_t inode) {
  return static_cast<std::uint64_t>(info.st_dev) == device && static_cast<std::uint64_t>(info.st_ino) == inode;
}

}  // namespace

// A file met twice is simply listed twice: the room allows for it.
void log_guard_add(std::uint64_t device, std::uint64_t inode) {
  const GuardLocked locked;
  if (guarded == nullptr || guard_broken) return;
  if (guarded_count == guarded_room) {
    guard_broken = true;
    return;
  }
  guarded[guarded_count++] = FileId{device, inode};
}

namespace {

// The log found at the last append and how many of the run's files it was
// compared with then: the same log is compared only with the files added
// since, so that a run of many files stays linear.
FileId checked_log{};
std::int32_t checked_upto = 0;

bool log_allowed(const struct stat& info) {
  if (!S_ISREG(info.st_mode)) return false;
  if (guarded == nullptr) return true;
  if (guard_broken) return false;
  const bool same_log = same_id(info, checked_log.device, checked_log.inode);
  for (std::int32_t i = same_log ? checked_upto : 0; i < guarded_count; ++i) {
    if (same_id(info, guarded[i].device, guarded[i].inode)) return false;
  }
  checked_log = FileId{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
  checked_upto = guarded_count;
  return true;
}

// O_NONBLOCK: a FIFO without a reader fails at once instead of waiting.
constexpr int LOG_FLAGS = O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// The log is created only where nothing exists: O_EXCL never follows a
// symbolic link, so a link to a file yet to be made stays dangling.
// The kernel's protected-symlinks rule (fs.protected_symlinks = 1), applied
// whatever the setting: a symbolic link in a sticky directory that all may
// write to is followed only when it belongs to the process's user or to the
// directory's owner. Another user's link in /tmp never leads the log into a
// file of ours.
bool link_may_be_followed(const char* name) {
  struct stat link {};
  if (lstat(name, &link) != 0 || !S_ISLNK(link.st_mode)) return true;
  char directory[PATH_SIZE];
  struct stat folder {};
  if (!path_directory(name, directory) || stat(directory, &folder) != 0) return false;
  const bool sticky_and_open = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
  return !sticky_and_open || link.st_uid == geteuid() || link.st_uid == folder.st_uid;
}

int open_log(const char* name) {
  for (std::int32_t attempt = 0; attempt < 2; ++attempt) {
    // A link is looked at before it is followed; the rule's owners cannot be
    // changed by others in a sticky directory, so the look stays true.
    int fd = open(name, LOG_FLAGS | O_NOFOLLOW);
    if (fd < 0 && errno == ELOOP) {
      if (!link_may_be_followed(name)) {
        errno = EACCES;
        return -1;
      }
      fd = open(name, LOG_FLAGS);
    }
    if (fd >= 0 || errno != ENOENT) return fd;
    const int made = open(name, LOG_FLAGS | O_CREAT | O_EXCL, 0666);
    if (made >= 0 || errno != EEXIST) return made;
  }
  return -1;
}


}  // namespace

std::int32_t log_guard_room(std::int32_t files) {
  if (!guard_lock_made) {
    thread_sleep_init(&guard_lock);
    guard_lock_made = true;
  }
  // Each file adds three at the start (its name, output and backup names),
  // then its input again and at most two partial outputs (the coded one and
  // the stored copy).
  const std::int64_t room = static_cast<std::int64_t>(files) * 6 + 8;
  guarded = static_cast<FileId*>(alloc_hook(static_cast<std::size_t>(room) * sizeof(FileId)));
  if (guarded == nullptr) {
    guard_broken = true;
    return -1;
  }
  guarded_room = static_cast<std::int32_t>(room);
  return 0;
}

void log_guard_from(const char* name) {
  struct stat info {};
  if (stat(name, &info) == 0) log_guard_add(static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino));
}

std::int32_t log_guard_append(const char* name, const char* text, std::size_t length) {
  if (guard_broken) return 0;
  const int fd = open_log(name);
  // A log that is refused or not there stays silent, as the manual says; a
  // log that the system fails to open is a log that misses lines.
  if (fd < 0) return errno == EIO || errno == ENOSPC || errno == EDQUOT || errno == EROFS ? -1 : 0;
  struct stat info {};
  bool written = true;
  if (fstat(fd, &info) != 0) {
    written = false;
  } else if (const GuardLocked locked; log_allowed(info)) {
    // Blocked on this thread, the handler never finds the record half
    // written; on another thread, the writer's hold is busy meanwhile.
    const sigset_t set = signals_handled();
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &set, &before);
    log_id = FileId{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
    log_id_known = 1;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    written = descriptor_write_text(fd, text, length);
  }
  if (close(fd) != 0 && errno != EINTR) written = false;
  return written ? 0 : -1;
}

// The handler writes only to the log that the last append checked, found
// again by name without waiting and without creating anything.
void log_guard_tell_interruption(const char* log, const char* line, std::size_t length) {
  if (log == nullptr || !log_id_known) return;
  const int fd = open(log, LOG_FLAGS);
  if (fd < 0) return;
  struct stat info {};
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && same_id(info, log_id.device, log_id.inode)) {
    descriptor_write_text(fd, line, length);
  }
  close(fd);
}

}  // namespace quendril
