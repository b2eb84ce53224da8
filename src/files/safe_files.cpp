#include "files/safe_files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "files/safe_file_record.h"
#include "files/signals.h"
#include "common/alloc_hook.h"

namespace quendril {

using namespace safe_record;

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

}  // namespace

namespace {

// The longest name the file's directory takes.
std::size_t name_limit(const SafeFile* f) {
  const long limit = f->file_directory >= 0 ? fpathconf(f->file_directory, _PC_NAME_MAX) : -1;
  return static_cast<std::size_t>(limit <= 0 || limit > LARGEST_NAME ? LARGEST_NAME : limit);
}

}  // namespace

namespace safe_record {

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

}  // namespace safe_record

namespace {

// Opens the directory that holds `name`, the one the input was just opened
// in; read access is needed only for its fsync, so a directory that may be
// searched but not read is still opened for the names. Gives the descriptor
// or -1, and sets f->directory_prefix.
int open_directory_of(SafeFile* f, const char* name) {
  // The prefix keeps the slash: "a/pic.gif" gives "a/", "/pic.gif" "/".
  const auto prefix = static_cast<std::size_t>(path_base(name) - name);
  char directory[PATH_SIZE];
  if (prefix + 1 > PATH_SIZE || !path_directory(name, directory)) return -1;
  std::memcpy(f->directory_prefix, name, prefix);
  f->directory_prefix[prefix] = '\0';
  const int fd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return fd >= 0 ? fd : open(directory, O_PATH | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace

std::FILE* safe_open_input(SafeFile* f, const char* name, FileFacts* facts, OpenRefusal* why) {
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
      (fstatat(directory, path_base(name), &entry, 0) != 0 || !same_id(entry, facts->device, facts->inode))) {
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
  signals_hold(&f->hold);
  f->file_directory = directory;
  signals_release(&f->hold);
  note_file(f, facts->device, facts->inode);
  return file;
}

void safe_end_file(SafeFile* f) {
  signals_hold(&f->hold);
  const int directory = f->file_directory;
  if (!f->partial_live) f->file_directory = -1;
  signals_release(&f->hold);
  if (directory >= 0 && f->file_directory < 0) close(directory);
  f->taken_live = 0;
  if (f->held_old >= 0) close(f->held_old);
  f->held_old = -1;
  if (f->kept_output >= 0) close(f->kept_output);
  f->kept_output = -1;
  f->kept_output_bytes = -1;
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

void safe_record::note_file(const SafeFile* f, std::uint64_t device, std::uint64_t inode) {
  if (f->watcher != nullptr) f->watcher(device, inode);
}

void safe_record::note_open_file(const SafeFile* f, int fd) {
  struct stat info {};
  if (f->watcher != nullptr && fstat(fd, &info) == 0) {
    f->watcher(static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino));
  }
}

SafeFile* safe_file_create(FileWatcher watcher) {
  auto* f = static_cast<SafeFile*>(alloc_hook(sizeof(SafeFile)));
  if (f == nullptr) return nullptr;
  std::memset(static_cast<void*>(f), 0, sizeof(SafeFile));
  f->file_directory = -1;
  f->kept_output = -1;
  f->kept_output_bytes = -1;
  f->held_old = -1;
  f->watcher = watcher;
  if (signals_hold_register(&f->hold, remove_partial_when_stopped, f) != 0) {
    release_hook(f);
    return nullptr;
  }
  return f;
}

void safe_file_destroy(SafeFile* f) {
  if (f == nullptr) return;
  safe_end_file(f);
  signals_hold_unregister(&f->hold);
  release_hook(f);
}

SignalHold* safe_file_hold(SafeFile* f) { return &f->hold; }

}  // namespace quendril
