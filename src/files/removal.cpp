#include "files/removal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "files/publishing.h"
#include "files/safe_file_record.h"
#include "files/signals.h"
#include "stream/content_hash.h"
#include "system/descriptor_io.h"

namespace quendril {

using namespace safe_record;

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

// The second descriptor is opened for reading by the partial name, not
// duplicated from the writer: a descriptor open for writing, even the
// program's own, would keep the kernel from leasing the file for the last
// look (lease_output).
std::int32_t safe_keep_output(SafeFile* f, std::FILE* file) {
  if (f->kept_output >= 0) close(f->kept_output);
  f->kept_output = -1;
  f->kept_output_bytes = -1;
  if (fstat(fileno(file), &f->kept_output_facts) != 0) return -1;
  if (!f->partial_live) {
    errno = ENOENT;
    return -1;
  }
  f->kept_output = open_kept_output(f, f->partial_base);
  return f->kept_output >= 0 ? 0 : -1;
}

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

// Whether `name` still leads to the kept output with the size and times it
// had when checked.
OutputState output_stands(const SafeFile* f, const char* name, bool published) {
  struct stat entry {};
  if (fstatat(f->file_directory, name, &entry, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? OUTPUT_CHANGED : OUTPUT_UNKNOWN;
  }
  const struct stat& then = f->kept_output_facts;
  // The name's own size and time too: through FUSE another file under the
  // name may come with the same inode number.
  if (!same_file(entry, then) || entry.st_size != then.st_size || entry.st_mtim.tv_sec != then.st_mtim.tv_sec ||
      entry.st_mtim.tv_nsec != then.st_mtim.tv_nsec)
    return OUTPUT_CHANGED;
  struct stat now {};
  if (fstat(f->kept_output, &now) != 0) return OUTPUT_UNKNOWN;
  if (now.st_size != then.st_size || now.st_size != f->kept_output_bytes || now.st_mtim.tv_sec != then.st_mtim.tv_sec ||
      now.st_mtim.tv_nsec != then.st_mtim.tv_nsec)
    return OUTPUT_CHANGED;
  if (!published && (now.st_ctim.tv_sec != then.st_ctim.tv_sec || now.st_ctim.tv_nsec != then.st_ctim.tv_nsec)) {
    return OUTPUT_CHANGED;
  }
  return OUTPUT_HELD;
}

}  // namespace

OutputState safe_output_held(const SafeFile* f, const char* final_name) {
  if (f->kept_output < 0 || f->kept_output_bytes < 0 || f->file_directory < 0) return OUTPUT_UNKNOWN;
  const bool published = final_name != nullptr;
  const char* name = published ? path_base(final_name) : f->partial_base;
  if (!published && !f->partial_live) return OUTPUT_CHANGED;
  const OutputState before = output_stands(f, name, published);
  if (before != OUTPUT_HELD) return before;
  const int fd = open_kept_output(f, name);
  if (fd < 0) return errno == EIO ? OUTPUT_UNKNOWN : OUTPUT_CHANGED;
  errno = 0;
  const bool holds = descriptor_holds(fd, f->kept_output_bytes, f->kept_output_hash);
  const int read_error = errno;
  close(fd);
  if (!holds) return read_error == EIO ? OUTPUT_UNKNOWN : OUTPUT_CHANGED;
  // Looked at again once read: the name given to another file, or the file
  // cut or rewritten, while the bytes were read.
  return output_stands(f, name, published);
}

const char* safe_taken_name(const SafeFile* f) { return f->taken_path; }

namespace {

// A read lease on the new file from before the old file's removal to the
// last look at the new one. The kernel refuses it while any process holds
// the file open for writing and breaks it when one opens it for writing or
// cuts it, so a writer at work is seen even where its writes change no time
// that stat shows until it closes (exFAT and FAT through FUSE keep whole
// seconds). The break is read with F_GETLEASE, never waited for as a
// signal: the lease's signal is set to SIGURG, which nothing ends a process
// for, before it is taken, and its owner cleared right after, so that no
// break ever sends SIGIO, which would end the process, whoever's it is.
// Where the file system or the kernel gives no lease (EINVAL, ENOLCK,
// EACCES), the looks at the name, times and bytes are all there is.
enum LeaseState : std::int32_t {
  LEASE_HELD = 0,
  LEASE_NONE,     // none to be had here
  LEASE_REFUSED,  // another process holds the file open for writing
};

struct OutputLease {
  int fd;
  LeaseState state;
};

//
// A refusal is asked again for a while before it counts: a process that
// forks holds every descriptor it has open, those of files being written
// included, in its child until the child runs another program (its
// descriptors are all close-on-exec), so a caller of the library that
// starts programs from other threads holds our own new file open for
// writing now and then for a moment. Whatever a writer did before the lease
// is taken, the read of the new file under the lease sees.
OutputLease lease_output(const SafeFile* f, const char* name) {
#if defined(__linux__) && defined(F_SETLEASE)
  const int fd = open_kept_output(f, name);
  if (fd < 0) return {-1, LEASE_NONE};  // another file under the name: the look after tells
  if (fcntl(fd, F_SETSIG, SIGURG) != 0) {
    close(fd);
    return {-1, LEASE_NONE};
  }
  // 1 + 2 + ... + 64 ms: some 130 ms for a writer to go.
  constexpr long LAST_PAUSE_NS = 64'000'000;
  for (long pause_ns = 1'000'000;; pause_ns *= 2) {
    if (fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
      fcntl(fd, F_SETOWN, 0);
      return {fd, LEASE_HELD};
    }
    if (errno != EAGAIN || pause_ns > LAST_PAUSE_NS) break;
    const struct timespec pause = {0, pause_ns};
    nanosleep(&pause, nullptr);
  }
  const int error = errno;
  close(fd);
  return {-1, error == EAGAIN ? LEASE_REFUSED : LEASE_NONE};
#else
  static_cast<void>(f);
  static_cast<void>(name);
  return {-1, LEASE_NONE};
#endif
}

// Whether no process opened the leased file for writing or cut it; the
// lease goes at once, so that such a process waits no longer than this.
bool lease_kept(OutputLease* lease) {
  if (lease->state != LEASE_HELD) return lease->state == LEASE_NONE;
#if defined(__linux__) && defined(F_SETLEASE)
  const bool kept = fcntl(lease->fd, F_GETLEASE) == F_RDLCK;
  fcntl(lease->fd, F_SETLEASE, F_UNLCK);
#else
  const bool kept = true;
#endif
  close(lease->fd);
  *lease = {-1, LEASE_NONE};
  return kept;
}

// Takes the input away from `name` to a private name beside it and checks
// there that it is the open `input`, unchanged: SAFE_MOVED with the file
// there; SAFE_MOVE_FAILED when it cannot be moved (it keeps its name);
// SAFE_CHANGED or SAFE_CHANGED_ASIDE (under the private name).
SafeMove take_input_away(SafeFile* f, std::FILE* input, FileFacts* facts, const char* name) {
  f->taken_live = 0;
  if (f->file_directory < 0) return SAFE_MOVE_FAILED;
  const char* base = path_base(name);
  if (std::strlen(base) >= NAME_SIZE) return SAFE_MOVE_FAILED;
  std::strcpy(f->taken_from, base);
  for (std::int32_t attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
    if (!input_untouched(input, *facts)) return SAFE_CHANGED;
    make_side_name(f, base, REMOVING_MARK, f->taken_base);
    make_path(f, f->taken_base, f->taken_path);
    signals_hold(&f->hold);
    SafeMove result = move_new(f->file_directory, f->taken_from, f->taken_base) == 0 ? SAFE_MOVED : SAFE_MOVE_FAILED;
    const bool name_in_use = result != SAFE_MOVED && errno == EEXIST;
    if (result == SAFE_MOVED && !entry_is_input(f, f->taken_base, *facts)) {
      result = put_back(f, f->taken_base, f->taken_from);
    }
    if (result == SAFE_MOVED) {
      take_change_time(input, facts);
      f->taken_live = 1;
    }
    signals_release(&f->hold);
    if (!name_in_use) return result;
  }
  return SAFE_MOVE_FAILED;
}

// Removes the file taken away, first opened again by its private name and
// checked to be the input, and keeps it open: its bytes stay readable after
// the removal. Gives REMOVAL_DONE, or REMOVAL_UNREMOVED (back under its
// name) or REMOVAL_UNREMOVED_ASIDE.
RemovalOutcome remove_taken_held(SafeFile* f, const FileFacts* facts) {
  f->taken_live = 0;
  if (f->held_old >= 0) close(f->held_old);
  f->held_old = openat(f->file_directory, f->taken_base, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  struct stat info {};
  const bool held = f->held_old >= 0 && fstat(f->held_old, &info) == 0 && same_id(info, facts->device, facts->inode);
  if (held && unlinkat(f->file_directory, f->taken_base, 0) == 0) return REMOVAL_DONE;
  if (f->held_old >= 0) close(f->held_old);
  f->held_old = -1;
  return move_new(f->file_directory, f->taken_base, f->taken_from) == 0 ? REMOVAL_UNREMOVED : REMOVAL_UNREMOVED_ASIDE;
}

// The removed old file, read through the held descriptor, is the input
// (device, inode and size) and its first `bytes` bytes give `hash`: a check
// of the content that holds on every file system, even where a write
// changes no time, and that no other process can come between once the
// name is gone.
bool removed_holds(const SafeFile* f, const FileFacts* facts, std::int64_t bytes, std::uint64_t hash) {
  struct stat info {};
  return f->held_old >= 0 && fstat(f->held_old, &info) == 0 && same_id(info, facts->device, facts->inode) &&
         static_cast<std::int64_t>(info.st_size) == facts->size && bytes <= facts->size &&
         descriptor_holds(f->held_old, bytes, hash);
}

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

// Writes the removed old file's bytes, as they are now, back from the held
// descriptor into a new file under the private name, with the input's mode
// and times, on the disk, then moves it to its own name unless that is
// taken.
RemovalOutcome put_removed_back(SafeFile* f, const FileFacts* facts) {
  if (f->held_old < 0) return REMOVAL_LOST;
  for (std::int32_t attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
    // The private name again: free since the removal, unless taken meanwhile.
    if (attempt > 0) make_side_name(f, f->taken_from, REMOVING_MARK, f->taken_base);
    make_path(f, f->taken_base, f->taken_path);
    const int fd = openat(f->file_directory, f->taken_base, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return REMOVAL_LOST;
    bool written = copy_descriptor(f->held_old, fd);
    // Its mode and times as far as the file system keeps them; the bytes
    // are what counts.
    if (written) static_cast<void>(copy_facts_to(fd, facts));
    written = written && fsync(fd) == 0;
    if (close(fd) != 0) written = false;
    if (!written) {
      unlinkat(f->file_directory, f->taken_base, 0);
      return REMOVAL_LOST;
    }
    close(f->held_old);
    f->held_old = -1;
    const bool back = move_new(f->file_directory, f->taken_base, f->taken_from) == 0;
    return back ? REMOVAL_WRITTEN_BACK : REMOVAL_WRITTEN_ASIDE;
  }
  return REMOVAL_LOST;
}

// The old file taken away: removed while held, then both files checked,
// the new one last, under its lease.
RemovalResult remove_and_check(SafeFile* f, const FileFacts* facts, const char* output_name, std::int64_t read_bytes,
                               std::uint64_t read_hash, OutputLease* lease) {
  const RemovalOutcome removed = remove_taken_held(f, facts);
  if (removed != REMOVAL_DONE) return {removed, CHECK_PASSED};
  RemovalCheck check = CHECK_PASSED;
  if (!removed_holds(f, facts, read_bytes, read_hash)) {
    check = CHECK_OLD_CHANGED;
  } else if (const OutputState held = safe_output_held(f, output_name); held != OUTPUT_HELD) {
    check = held == OUTPUT_UNKNOWN ? CHECK_NEW_UNKNOWN : CHECK_NEW_CHANGED;
  }
  if (!lease_kept(lease) && check == CHECK_PASSED) check = CHECK_NEW_CHANGED;
  if (check == CHECK_PASSED) return {REMOVAL_DONE, CHECK_PASSED};
  return {put_removed_back(f, facts), check};
}

RemovalResult take_away_and_remove(SafeFile* f, std::FILE* input, FileFacts* facts, const char* old_name,
                                   const char* output_name, std::int64_t read_bytes, std::uint64_t read_hash,
                                   OutputLease* lease) {
  switch (take_input_away(f, input, facts, old_name)) {
    case SAFE_MOVED:
      return remove_and_check(f, facts, output_name, read_bytes, read_hash, lease);
    case SAFE_CHANGED:
      return {safe_input_replaced(f, input, facts, old_name) ? REMOVAL_REPLACED : REMOVAL_CHANGED, CHECK_PASSED};
    case SAFE_CHANGED_ASIDE:
      return {REMOVAL_CHANGED_ASIDE, CHECK_PASSED};
    default:
      return {REMOVAL_UNREMOVED, CHECK_PASSED};
  }
}

}  // namespace

RemovalResult removal_finish(SafeFile* f, std::FILE* input, FileFacts* facts, const char* old_name,
                             const char* output_name, std::int64_t read_bytes, std::uint64_t read_hash) {
  if (safe_sync_directory(f) != 0) return {REMOVAL_UNSYNCED, CHECK_PASSED};
  if (safe_input_replaced(f, input, facts, old_name)) return {REMOVAL_REPLACED, CHECK_PASSED};
  // A look first, without reading: a new file seen changed already costs
  // the old one no removal and write-back.
  if (const OutputState now = output_stands(f, path_base(output_name), true); now != OUTPUT_HELD) {
    return {REMOVAL_KEPT, now == OUTPUT_UNKNOWN ? CHECK_NEW_UNKNOWN : CHECK_NEW_CHANGED};
  }
  // A writer that holds the new file open may write into it after any look:
  // the old file stays, at no cost of a removal and write-back.
  OutputLease lease = lease_output(f, path_base(output_name));
  if (lease.state == LEASE_REFUSED) return {REMOVAL_KEPT, CHECK_NEW_CHANGED};
  const RemovalResult result =
      take_away_and_remove(f, input, facts, old_name, output_name, read_bytes, read_hash, &lease);
  lease_kept(&lease);
  return result;
}

}  // namespace quendril
