/*
 * Wraps the POSIX calls behind input opening, output naming, signals, descriptor I/O, helper
 * threads and sleeping. One partial output at a time is tracked in partial_path and partial_live:
 * safe_create_partial sets them, safe_publish_partial or safe_remove_partial clears them, and
 * on_interruption uses them to delete the file. The changes are made between safe_hold_signals and
 * safe_release_signals, so the handler does not meet them half done. This state and hold_depth
 * have no lock, so the functions that use them must not run on two threads at once.
 */
#include "stream/safe_files.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// A path the system would refuse is longer than this anyway.
constexpr std::size_t PARTIAL_NAME_SIZE = 4096 + 32;
constexpr char PARTIAL_MARK[] = ".partial-";
constexpr std::int32_t PARTIAL_SUFFIX_LENGTH = 6;
constexpr std::int32_t PARTIAL_ATTEMPTS = 64;

// Read by the signal handler, so kept in static storage and changed only
// while the signals are held back.
char partial_path[PARTIAL_NAME_SIZE];
// Nonzero only while partial_path names a file created here; the handler ignores the path
// otherwise. sig_atomic_t lets the handler read it whole.
volatile sig_atomic_t partial_live = 0;
volatile sig_atomic_t file_in_progress = 0;
// Only the pointer is kept, so the string must stay valid for as long as the handlers are
// installed.
const char* volatile interruption_log = nullptr;
// Number of holds not yet released; the signal mask changes only at the outermost pair.
std::int32_t hold_depth = 0;

constexpr int HANDLED_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

sigset_t handled_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal_number : HANDLED_SIGNALS) sigaddset(&set, signal_number);
  return set;
}

// A different suffix on every call of every process, without a library
// random source: the names need not be secret, only new, since the file is
// made with O_EXCL and a taken name just means another try.
std::uint64_t next_suffix_seed() {
  // Kept between calls, so that two calls reading the same clock value still start from different
  // numbers.
  static std::uint64_t state = 0;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  state += 0x9E3779B97F4A7C15u ^ (static_cast<std::uint64_t>(getpid()) << 32) ^
           static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(now.tv_sec) << 20);
  std::uint64_t mixed = state;
  // The multiplications and shifts spread each difference in the state over the whole word,
  // because nearby times would otherwise give similar suffixes.
  mixed = (mixed ^ (mixed >> 30)) * 0xBF58476D1CE4E5B9u;
  mixed = (mixed ^ (mixed >> 27)) * 0x94D049BB133111EBu;
  return mixed ^ (mixed >> 31);
}

// Takes base-62 digits, lowest first: 125 gives 125 % 62 = 1, 'b', then 2, 'c', then zeros, so
// "bcaaaa". The caller provides room for the six characters and the final zero.
void write_random_suffix(char* at) {
  static constexpr char LETTERS[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::uint64_t bits = next_suffix_seed();
  for (std::int32_t i = 0; i < PARTIAL_SUFFIX_LENGTH; ++i) {
    at[i] = LETTERS[bits % (sizeof LETTERS - 1)];
    bits /= sizeof LETTERS - 1;
  }
  at[PARTIAL_SUFFIX_LENGTH] = '\0';
}

// Handler text is put together by hand: formatted output is not safe in a
// signal handler.
void append_text(char* buffer, std::size_t size, std::size_t* length, const char* text) {
  while (*text != '\0' && *length + 1 < size) buffer[(*length)++] = *text++;
  // Text that does not fit is cut; the loop stops one byte short of size to leave room for this
  // zero.
  buffer[*length] = '\0';
}

const char* signal_name(int signal_number) {
  switch (signal_number) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGPIPE: return "SIGPIPE";
    default: return "a signal";
  }
}

void write_all(int fd, const char* text, std::size_t length) {
  while (length > 0) {
    const ssize_t written = write(fd, text, length);
    if (written < 0 && errno == EINTR) continue;
    // Any other failure ends the attempt quietly, as the handler has nowhere left to report it.
    if (written <= 0) return;
    text += written;
    length -= static_cast<std::size_t>(written);
  }
}

// Runs inside the signal handler, so it uses only a stack buffer and direct system calls. Standard
// output gets one try; if it takes less than the full line, the whole line goes to standard error.
void tell_of_interruption(int signal_number) {
  const bool in_file = file_in_progress != 0;
  char line[128];
  std::size_t length = 0;
  append_text(line, sizeof line, &length, in_file ? "\n\tinterrupted by " : "\ninterrupted by ");
  append_text(line, sizeof line, &length, signal_name(signal_number));
  append_text(line, sizeof line, &length, "\n");
  // With SIGPIPE the console may be the closed pipe itself.
  if (write(STDOUT_FILENO, line, length) != static_cast<ssize_t>(length)) write_all(STDERR_FILENO, line, length);

  // Read once, so that the null test and the open use the same pointer.
  const char* log = interruption_log;
  if (log == nullptr) return;
  // O_APPEND puts the text after whatever the log already holds, through a descriptor separate
  // from any the program has open on it.
  const int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return;
  // The log's file line has no result yet; this completes it.
  length = 0;
  append_text(line, sizeof line, &length, in_file ? " failed - interrupted by " : "interrupted by ");
  append_text(line, sizeof line, &length, signal_name(signal_number));
  append_text(line, sizeof line, &length, "\n");
  write_all(fd, line, length);
  close(fd);
}

// The partial file is removed before anything is printed, so a console or log that blocks cannot
// delay the removal.
void on_interruption(int signal_number) {
  const int saved_errno = errno;
  if (partial_live) {
    unlink(partial_path);
    partial_live = 0;
  }
  tell_of_interruption(signal_number);
  // Ended by the signal itself, so the caller sees 128 + its number.
  signal(signal_number, SIG_DFL);
  sigset_t just_this;
  sigemptyset(&just_this);
  sigaddset(&just_this, signal_number);
  // The signal is blocked while its own handler runs, so without this the raise below would stay
  // pending instead of ending the program here.
  sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
  raise(signal_number);
  errno = saved_errno;
}

}  // namespace

// On success `why` still holds SAFE_UNABLE_TO_OPEN, so the returned pointer must be tested first.
// `facts` is filled only on success.
std::FILE* safe_open_input(const char* name, FileFacts* facts, std::int32_t* why) {
  *why = SAFE_UNABLE_TO_OPEN;
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  const int fd = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat info {};
  // Asks about the open descriptor, not the name, so the file examined is the file that will be
  // read even if the name changes hands meanwhile.
  if (fstat(fd, &info) != 0) {
    close(fd);
    return nullptr;
  }
  if (!S_ISREG(info.st_mode)) {
    close(fd);
    *why = SAFE_NOT_REGULAR;
    return nullptr;
  }
  // The flag was needed only for the open; it is cleared before the descriptor is handed to stdio.
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    close(fd);
    return nullptr;
  }
  std::FILE* file = fdopen(fd, "rb");
  if (file == nullptr) {
    // fdopen takes over the descriptor only when it succeeds, so it is closed here.
    close(fd);
    return nullptr;
  }
  // The mask drops the file type and keeps the rest: 0100644 becomes 0644.
  facts->mode = static_cast<std::uint32_t>(info.st_mode & 07777);
  facts->owner = static_cast<std::uint32_t>(info.st_uid);
  facts->group = static_cast<std::uint32_t>(info.st_gid);
  facts->size = static_cast<std::int64_t>(info.st_size);
  facts->access_seconds = static_cast<std::int64_t>(info.st_atim.tv_sec);
  facts->access_nanoseconds = static_cast<std::int64_t>(info.st_atim.tv_nsec);
  facts->modify_seconds = static_cast<std::int64_t>(info.st_mtim.tv_sec);
  facts->modify_nanoseconds = static_cast<std::int64_t>(info.st_mtim.tv_nsec);
  return file;
}

std::int32_t safe_name_taken(const char* name) {
  struct stat info {};
  // lstat does not follow links, so a dangling symbolic link counts as taken.
  if (lstat(name, &info) == 0) return 1;
  // Only ENOENT shows that the name is free. Another error, such as a directory that may not be
  // searched, counts as taken.
  return errno == ENOENT ? 0 : 1;
}

// An earlier partial must be published or removed first, because its remembered path is
// overwritten here.
std::FILE* safe_create_partial(const char* final_name) {
  const std::size_t length = std::strlen(final_name);
  // sizeof PARTIAL_MARK is 10 with its final zero, so the name needs length + 16 bytes; the
  // longest final name accepted is 4111 bytes.
  if (length + sizeof PARTIAL_MARK + PARTIAL_SUFFIX_LENGTH >= PARTIAL_NAME_SIZE) {
    errno = ENAMETOOLONG;
    return nullptr;
  }
  for (std::int32_t attempt = 0; attempt < PARTIAL_ATTEMPTS; ++attempt) {
    // Held from before the open until partial_live is set, so that no handled signal can fall
    // between the file's creation and its being remembered.
    safe_hold_signals();
    std::memcpy(partial_path, final_name, length);
    std::memcpy(partial_path + length, PARTIAL_MARK, sizeof PARTIAL_MARK - 1);
    write_random_suffix(partial_path + length + sizeof PARTIAL_MARK - 1);
    // O_EXCL with O_CREAT never follows a symbolic link at the name.
    const int fd = open(partial_path, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd >= 0) partial_live = 1;
    safe_release_signals();
    if (fd < 0) {
      // Only a taken name is worth another suffix; other errors would come back on each of the 64
      // attempts.
      if (errno == EEXIST) continue;
      return nullptr;
    }
    std::FILE* file = fdopen(fd, "wb");
    if (file == nullptr) {
      // The file already exists on disk here, so closing the descriptor is not enough: the name
      // must go too.
      close(fd);
      safe_remove_partial();
    }
    return file;
  }
  return nullptr;
}

const char* safe_partial_name() { return partial_live ? partial_path : nullptr; }

// Does nothing to the disk when no partial is live. A failed unlink is not reported, and the name
// is forgotten all the same.
void safe_remove_partial() {
  safe_hold_signals();
  if (partial_live) unlink(partial_path);
  partial_live = 0;
  safe_release_signals();
}

// Needs a live partial. After a failure it stays remembered, so the caller can publish it under
// another name or remove it.
std::int32_t safe_publish_partial(const char* final_name) {
  safe_hold_signals();
  const std::int32_t moved = safe_move_new(partial_path, final_name);
  // Saved because releasing the signals makes a system call that could change the errno the caller
  // inspects.
  const int saved_errno = errno;
  if (moved == 0) partial_live = 0;
  safe_release_signals();
  errno = saved_errno;
  return moved;
}

std::int32_t safe_move_new(const char* from, const char* to) {
#if defined(__linux__) && defined(RENAME_NOREPLACE)
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  // Only a file system or kernel without the flag falls through to the link.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return -1;
#endif
  // link fails with EEXIST when `to` exists, which keeps the rule that nothing is replaced.
  if (link(from, to) != 0) return -1;
  if (unlink(from) != 0) {
    const int saved_errno = errno;
    // The old name could not be removed, so the new one is withdrawn; otherwise the file would be
    // left under both names.
    unlink(to);
    errno = saved_errno;
    return -1;
  }
  return 0;
}

std::int32_t safe_copy_facts(std::FILE* file, const FileFacts* facts) {
  const int fd = fileno(file);
  std::uint32_t mode = facts->mode;
  // Owner first: a change of owner may clear the set-id bits set before it.
  if (fchown(fd, static_cast<uid_t>(facts->owner), static_cast<gid_t>(facts->group)) != 0) {
    // The output keeps the owner it was created with, and a set-user-id bit would then grant that
    // user's rights, not those of the input's owner.
    mode &= ~static_cast<std::uint32_t>(S_ISUID);
    // An owner of -1 means unchanged, so this tries the group alone. For an input of mode 06755,
    // success here gives 02755 and failure gives 0755.
    if (fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(facts->group)) != 0) {
      mode &= ~static_cast<std::uint32_t>(S_ISGID);
    }
  }
  if (fchmod(fd, static_cast<mode_t>(mode)) != 0) return -1;
  // Anything written to the file later changes its modification time again, so buffered data must
  // be flushed before this call.
  timespec times[2]{};
  times[0].tv_sec = static_cast<time_t>(facts->access_seconds);
  times[0].tv_nsec = static_cast<long>(facts->access_nanoseconds);
  times[1].tv_sec = static_cast<time_t>(facts->modify_seconds);
  times[1].tv_nsec = static_cast<long>(facts->modify_nanoseconds);
  return futimens(fd, times) == 0 ? 0 : -1;
}

std::int32_t safe_sync_file(std::FILE* file) {
  // fsync reaches only what the kernel already has, so stdio's buffer is emptied first.
  if (std::fflush(file) != 0) return -1;
  return fsync(fileno(file)) == 0 ? 0 : -1;
}

// "a/b.txt" gives "a", "b.txt" gives ".", and "/b.txt" gives "/", where the part before the slash
// is empty and one character is copied instead.
std::int32_t safe_sync_directory_of(const char* name) {
  char directory[PARTIAL_NAME_SIZE];
  const char* slash = std::strrchr(name, '/');
  if (slash == nullptr) {
    std::strcpy(directory, ".");
  } else {
    const auto length = static_cast<std::size_t>(slash - name);
    if (length + 2 > sizeof directory) return -1;
    std::memcpy(directory, name, length == 0 ? 1 : length);
    directory[length == 0 ? 1 : length] = '\0';
  }
  const int fd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  const int synced = fsync(fd);
  close(fd);
  return synced == 0 ? 0 : -1;
}

void safe_hold_signals() {
  if (hold_depth++ > 0) return;
  const sigset_t set = handled_set();
  sigprocmask(SIG_BLOCK, &set, nullptr);
}

// Must pair with a hold. One release too many takes the depth to -1, and then the inner release of
// a later nested pair would already let the signals through.
void safe_release_signals() {
  if (--hold_depth > 0) return;
  const sigset_t set = handled_set();
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

void safe_install_signal_handlers(const char* log_file) {
  interruption_log = log_file;
  struct sigaction action {};
  action.sa_handler = on_interruption;
  // The other handled signals wait while the handler runs, so a second one cannot interrupt the
  // removal of the partial file.
  action.sa_mask = handled_set();
  action.sa_flags = 0;
  for (int signal_number : HANDLED_SIGNALS) {
    // A signal ignored by whoever started the program (nohup) stays ignored.
    struct sigaction before {};
    if (sigaction(signal_number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    sigaction(signal_number, &action, nullptr);
  }
  signal(SIGXFSZ, SIG_IGN);
}

void safe_note_file_in_progress(std::int32_t in_progress) { file_in_progress = in_progress; }

std::int64_t safe_read_some(std::int32_t descriptor, std::uint8_t* buffer, std::int64_t size) {
  for (;;) {
    const ssize_t got = read(descriptor, buffer, static_cast<std::size_t>(size));
    if (got >= 0) return got;
    if (errno != EINTR) return -1;
  }
}

std::int64_t safe_write_all(std::int32_t descriptor, const std::uint8_t* data, std::int64_t size) {
  std::int64_t written = 0;
  while (written < size) {
    const ssize_t put = write(descriptor, data + written, static_cast<std::size_t>(size - written));
    if (put < 0 && errno == EINTR) continue;
    // A write that takes nothing also ends the loop, which would otherwise spin.
    if (put <= 0) break;
    written += put;
  }
  return written;
}

std::int64_t safe_descriptor_offset(std::int32_t descriptor) { return lseek(descriptor, 0, SEEK_CUR); }

std::int32_t safe_seek_descriptor(std::int32_t descriptor, std::int64_t offset) {
  return lseek(descriptor, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset) ? 0 : -1;
}

namespace {

void* run_thread(void* record) {
  const SafeThread* thread = static_cast<const SafeThread*>(record);
  thread->run(thread->argument);
  return nullptr;
}

}  // namespace

std::int32_t safe_start_thread(SafeThread* thread, void (*run)(void*), void* argument) {
  static_assert(sizeof(pthread_t) <= sizeof thread->handle, "a thread's handle fits the record");
  // Filled in before the thread is made, because run_thread reads both fields as soon as it
  // starts.
  thread->run = run;
  thread->argument = argument;
  // A new thread inherits the signal mask of the one that makes it: blocked
  // here, the signals are blocked on the helper from its first instruction.
  // Not SIGPIPE: the system sends it to the thread whose write found the
  // pipe closed, and a helper that writes must meet it as the program's own
  // thread would (the handler, or the default action where none is set).
  sigset_t handled = handled_set();
  sigdelset(&handled, SIGPIPE);
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &handled, &before);
  pthread_t made{};
  const int failed = pthread_create(&made, nullptr, run_thread, thread);
  // The caller's own mask comes back whether or not the thread was made.
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (failed != 0) return -1;
  // Stored after the thread may already be running, so the thread's function must not rely on the
  // handle. It is set only on success, and safe_join_thread needs it.
  thread->handle = static_cast<std::uint64_t>(made);
  return 0;
}

void safe_join_thread(SafeThread* thread) { pthread_join(static_cast<pthread_t>(thread->handle), nullptr); }

namespace {

struct SleepParts {
  pthread_mutex_t mutex;
  pthread_cond_t wake;
};

// Views the caller's storage as the mutex and condition. After safe_sleep_init the record must be
// used in place, since a copied pthread mutex or condition is not usable.
SleepParts* parts_of(SafeSleep* sleep) {
  static_assert(sizeof(SleepParts) <= sizeof sleep->storage, "the mutex and condition fit the record");
  static_assert(alignof(SleepParts) <= alignof(std::uint64_t), "the record's storage is aligned for them");
  return reinterpret_cast<SleepParts*>(sleep->storage);
}

}  // namespace

void safe_sleep_init(SafeSleep* sleep) {
  SleepParts* parts = parts_of(sleep);
  pthread_mutex_init(&parts->mutex, nullptr);
  pthread_cond_init(&parts->wake, nullptr);
}

void safe_sleep_destroy(SafeSleep* sleep) {
  SleepParts* parts = parts_of(sleep);
  pthread_cond_destroy(&parts->wake);
  pthread_mutex_destroy(&parts->mutex);
}

void safe_sleep_lock(SafeSleep* sleep) { pthread_mutex_lock(&parts_of(sleep)->mutex); }
void safe_sleep_unlock(SafeSleep* sleep) { pthread_mutex_unlock(&parts_of(sleep)->mutex); }
// Giving up the lock and going to sleep are one step, so a waker that changes the awaited state
// under the lock cannot slip in between unnoticed.
void safe_sleep_wait(SafeSleep* sleep) { pthread_cond_wait(&parts_of(sleep)->wake, &parts_of(sleep)->mutex); }
// Wakes all sleepers, each of which takes the lock again and checks its own condition.
void safe_sleep_wake(SafeSleep* sleep) { pthread_cond_broadcast(&parts_of(sleep)->wake); }

std::int32_t safe_idle_processors() {
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  if (online <= 0) return -1;
  const int fd = open("/proc/loadavg", O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return -1;
  char text[128];
  const ssize_t got = read(fd, text, sizeof text - 1);
  close(fd);
  if (got <= 0) return -1;
  // The read left one byte free for this zero, which the string search below depends on.
  text[got] = '\0';
  // "0.61 0.52 0.48 3/1234 5678": the fourth field is the threads that can
  // run now, then the threads there are.
  const char* slash = std::strchr(text, '/');
  if (slash == nullptr) return -1;
  const char* digits = slash;
  while (digits > text && digits[-1] >= '0' && digits[-1] <= '9') --digits;
  if (digits == slash) return -1;
  long runnable = 0;
  for (const char* at = digits; at < slash; ++at) runnable = runnable * 10 + (*at - '0');
  // With 8 processors online and 3 runnable threads the result is 5; with 2 online and 3 runnable
  // it is 0, not negative.
  return online > runnable ? static_cast<std::int32_t>(online - runnable) : 0;
}
