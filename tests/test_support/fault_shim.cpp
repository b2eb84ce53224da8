// A shared library for LD_PRELOAD that makes one kind of system call go
// wrong in the program, as a failing disk or a hostile neighbour would, at a
// chosen call of that kind: the I/O-error tests loop it over every call of a
// run, as sqlite's do.
//
// QSHIM_KIND    the kind of call (the names in the SHIM_FAIL lines below),
//               e.g. "rename", or several with commas ("rename,unlink"),
//               whose calls are then counted together
// QSHIM_NTH     which call of that kind, from 1
// QSHIM_ACTION  "eio": that call fails with EIO;
//               "eio-on": that call and every later one of the kind fail
//                (a device that starts failing);
//               "stop": the process stops itself (SIGSTOP) just before that
//                call, for the test to act, and the call runs when it is
//                continued
// QSHIM_COUNT   a file that gets, at exit, how many calls of the kind ran
// QSHIM_THREAD_DELAY_US  every new thread waits that many microseconds
//               before its own function starts, with the signal mask it
//               was made with (a loaded machine's slow thread start)
//
// Only the program's own calls are seen: the C library's internal ones (the
// reads and writes inside fread and fwrite) are not, so fread and fwrite are
// kinds of their own. The program is linked against no sanitizer of ours in
// a way that matters here: the shim calls the next definition of each
// function, which is the C library's or a sanitizer's interceptor.
#include <dlfcn.h>
#include <pthread.h>
#include <time.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

template <typename Fn>
Fn next(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

const char* wanted_kind = nullptr;
long wanted_nth = 0;
int action = 0;  // 1 eio, 2 eio-on, 3 stop
long calls = 0;
bool started = false;

void start() {
  if (started) return;
  started = true;
  wanted_kind = std::getenv("QSHIM_KIND");
  const char* nth = std::getenv("QSHIM_NTH");
  wanted_nth = nth != nullptr ? std::atol(nth) : 0;
  const char* what = std::getenv("QSHIM_ACTION");
  if (what == nullptr) return;
  if (std::strcmp(what, "eio") == 0) action = 1;
  if (std::strcmp(what, "eio-on") == 0) action = 2;
  if (std::strcmp(what, "stop") == 0) action = 3;
}

// Counts a call of `kind`; true when it is to fail with EIO.
bool fails(const char* kind) {
  start();
  if (wanted_kind == nullptr) return false;
  const std::size_t length = std::strlen(kind);
  bool listed = false;
  for (const char* at = wanted_kind; *at != '\0' && !listed;) {
    const char* comma = std::strchr(at, ',');
    const std::size_t item = comma != nullptr ? static_cast<std::size_t>(comma - at) : std::strlen(at);
    listed = item == length && std::strncmp(at, kind, length) == 0;
    at += item + (comma != nullptr ? 1 : 0);
  }
  if (!listed) return false;
  ++calls;
  if (wanted_nth <= 0) return false;
  if (action == 3 && calls == wanted_nth) {
    raise(SIGSTOP);
    return false;
  }
  if ((action == 1 && calls == wanted_nth) || (action == 2 && calls >= wanted_nth)) {
    errno = EIO;
    return true;
  }
  return false;
}

__attribute__((destructor)) void tell_count() {
  const char* path = std::getenv("QSHIM_COUNT");
  if (path == nullptr) return;
  using OpenFn = int (*)(const char*, int, ...);
  auto real_open = next<OpenFn>("open");
  const int fd = real_open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  char text[32];
  const int length = std::snprintf(text, sizeof text, "%ld\n", calls);
  using WriteFn = ssize_t (*)(int, const void*, size_t);
  using CloseFn = int (*)(int);
  if (length > 0) reinterpret_cast<WriteFn>(dlsym(RTLD_NEXT, "write"))(fd, text, static_cast<std::size_t>(length));
  reinterpret_cast<CloseFn>(dlsym(RTLD_NEXT, "close"))(fd);
}

// A new thread's function and argument, behind the wait.
struct DelayedStart {
  void* (*run)(void*);
  void* argument;
  long delay_us;
};

void* start_late(void* record) {
  const DelayedStart start = *static_cast<DelayedStart*>(record);
  std::free(record);
  const timespec wait{start.delay_us / 1000000, (start.delay_us % 1000000) * 1000};
  nanosleep(&wait, nullptr);
  return start.run(start.argument);
}

}  // namespace

#define SHIM_FAIL(kind, value) \
  if (fails(kind)) return value

// The mode that open and its kin take after their flags, only when they may
// create a file.
#define SHIM_TAKE_MODE(flags, mode)                                      \
  mode_t mode = 0;                                                       \
  if (((flags) & O_CREAT) != 0 || ((flags) & O_TMPFILE) == O_TMPFILE) { \
    va_list list;                                                        \
    va_start(list, flags);                                               \
    mode = static_cast<mode_t>(va_arg(list, int));                       \
    va_end(list);                                                        \
  }

extern "C" {

int open(const char* path, int flags, ...) {
  SHIM_TAKE_MODE(flags, mode);
  SHIM_FAIL("open", -1);
  return next<int (*)(const char*, int, ...)>("open")(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  SHIM_TAKE_MODE(flags, mode);
  SHIM_FAIL("open", -1);
  return next<int (*)(const char*, int, ...)>("open64")(path, flags, mode);
}

int openat(int directory, const char* path, int flags, ...) {
  SHIM_TAKE_MODE(flags, mode);
  SHIM_FAIL("open", -1);
  return next<int (*)(int, const char*, int, ...)>("openat")(directory, path, flags, mode);
}

int openat64(int directory, const char* path, int flags, ...) {
  SHIM_TAKE_MODE(flags, mode);
  SHIM_FAIL("open", -1);
  return next<int (*)(int, const char*, int, ...)>("openat64")(directory, path, flags, mode);
}

int fstat(int fd, struct stat* info) {
  SHIM_FAIL("stat", -1);
  return next<int (*)(int, struct stat*)>("fstat")(fd, info);
}

int fstat64(int fd, struct stat64* info) {
  SHIM_FAIL("stat", -1);
  return next<int (*)(int, struct stat64*)>("fstat64")(fd, info);
}

int fstatat(int directory, const char* path, struct stat* info, int flags) {
  SHIM_FAIL("stat", -1);
  return next<int (*)(int, const char*, struct stat*, int)>("fstatat")(directory, path, info, flags);
}

int fstatat64(int directory, const char* path, struct stat64* info, int flags) {
  SHIM_FAIL("stat", -1);
  return next<int (*)(int, const char*, struct stat64*, int)>("fstatat64")(directory, path, info, flags);
}

int stat(const char* path, struct stat* info) {
  SHIM_FAIL("stat", -1);
  return next<int (*)(const char*, struct stat*)>("stat")(path, info);
}

int lstat(const char* path, struct stat* info) {
  SHIM_FAIL("stat", -1);
  return next<int (*)(const char*, struct stat*)>("lstat")(path, info);
}

int renameat2(int from_directory, const char* from, int to_directory, const char* to, unsigned int flags) {
  SHIM_FAIL("rename", -1);
  return next<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2")(from_directory, from,
                                                                                       to_directory, to, flags);
}

int renameat(int from_directory, const char* from, int to_directory, const char* to) {
  SHIM_FAIL("rename", -1);
  return next<int (*)(int, const char*, int, const char*)>("renameat")(from_directory, from, to_directory, to);
}

int linkat(int from_directory, const char* from, int to_directory, const char* to, int flags) {
  SHIM_FAIL("link", -1);
  return next<int (*)(int, const char*, int, const char*, int)>("linkat")(from_directory, from, to_directory, to,
                                                                           flags);
}

int unlinkat(int directory, const char* path, int flags) {
  SHIM_FAIL("unlink", -1);
  return next<int (*)(int, const char*, int)>("unlinkat")(directory, path, flags);
}

int fsync(int fd) {
  SHIM_FAIL("fsync", -1);
  return next<int (*)(int)>("fsync")(fd);
}

int fchmod(int fd, mode_t mode) {
  SHIM_FAIL("fchmod", -1);
  return next<int (*)(int, mode_t)>("fchmod")(fd, mode);
}

int futimens(int fd, const struct timespec times[2]) {
  SHIM_FAIL("times", -1);
  return next<int (*)(int, const struct timespec*)>("futimens")(fd, times);
}

int utimensat(int directory, const char* path, const struct timespec times[2], int flags) {
  SHIM_FAIL("times", -1);
  return next<int (*)(int, const char*, const struct timespec*, int)>("utimensat")(directory, path, times, flags);
}

ssize_t pread(int fd, void* buffer, size_t size, off_t offset) {
  SHIM_FAIL("read", -1);
  return next<ssize_t (*)(int, void*, size_t, off_t)>("pread")(fd, buffer, size, offset);
}

ssize_t pread64(int fd, void* buffer, size_t size, off_t offset) {
  SHIM_FAIL("read", -1);
  return next<ssize_t (*)(int, void*, size_t, off_t)>("pread64")(fd, buffer, size, offset);
}

ssize_t read(int fd, void* buffer, size_t size) {
  SHIM_FAIL("read", -1);
  return next<ssize_t (*)(int, void*, size_t)>("read")(fd, buffer, size);
}

ssize_t write(int fd, const void* buffer, size_t size) {
  // The console is not a file of the run: its writes are not failed.
  if (fd > 2) SHIM_FAIL("write", -1);
  return next<ssize_t (*)(int, const void*, size_t)>("write")(fd, buffer, size);
}

size_t fread(void* buffer, size_t size, size_t count, FILE* file) {
  if (fails("fread")) return 0;
  return next<size_t (*)(void*, size_t, size_t, FILE*)>("fread")(buffer, size, count, file);
}

size_t fwrite(const void* buffer, size_t size, size_t count, FILE* file) {
  if (file != stdout && file != stderr && fails("fwrite")) return 0;
  return next<size_t (*)(const void*, size_t, size_t, FILE*)>("fwrite")(buffer, size, count, file);
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*run)(void*), void* argument) {
  using CreateFn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  const auto real = next<CreateFn>("pthread_create");
  const char* delay = std::getenv("QSHIM_THREAD_DELAY_US");
  auto* start = delay != nullptr ? static_cast<DelayedStart*>(std::malloc(sizeof(DelayedStart))) : nullptr;
  if (start == nullptr) return real(thread, attributes, run, argument);
  *start = DelayedStart{run, argument, std::atol(delay)};
  const int made = real(thread, attributes, start_late, start);
  if (made != 0) std::free(start);
  return made;
}

// A failed close still closes, as on Linux.
int close(int fd) {
  const int closed = next<int (*)(int)>("close")(fd);
  if (fd > 2 && fails("close")) return -1;
  return closed;
}

}  // extern "C"
