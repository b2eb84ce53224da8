/*
 * Reads, writes and seeks on a descriptor that stays the caller's and is not closed here. Both
 * descriptor_write_text and descriptor_write_all_without_sigpipe write through
 * descriptor_write_all, which continues after short or interrupted writes, so a count below the
 * requested size means it stopped early.
 */
#include "system/descriptor_io.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace quendril {

std::int64_t descriptor_read_some(std::int32_t descriptor, std::uint8_t* buffer, std::int64_t size) {
  for (;;) {
    const ssize_t got = read(descriptor, buffer, static_cast<std::size_t>(size));
    if (got >= 0) return got;
    if (errno != EINTR) return -1;
  }
}

std::int64_t descriptor_write_all(std::int32_t descriptor, const std::uint8_t* data, std::int64_t size) {
  std::int64_t written = 0;
  while (written < size) {
    const ssize_t put = write(descriptor, data + written, static_cast<std::size_t>(size - written));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    written += put;
  }
  return written;
}

bool descriptor_write_text(std::int32_t descriptor, const char* text, std::size_t length) {
  const auto size = static_cast<std::int64_t>(length);
  return descriptor_write_all(descriptor, reinterpret_cast<const std::uint8_t*>(text), size) == size;
}

std::int64_t descriptor_write_all_without_sigpipe(std::int32_t descriptor, const std::uint8_t* data, std::int64_t size) {
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
  sigset_t pending;
  sigpending(&pending);
  // A SIGPIPE already pending came from elsewhere and must stay; a second one would merge with it,
  // so nothing is taken in that case.
  const bool pending_before = sigismember(&pending, SIGPIPE) == 1;
  // Cleared so that an EPIPE left from an earlier call is not mistaken for this write's error.
  errno = 0;
  const std::int64_t written = descriptor_write_all(descriptor, data, size);
  const int error = errno;
  // The kernel aims the signal of a failed write at the writing thread, and
  // it is pending there now: taken at once, it never reaches a handler.
  if (written < size && error == EPIPE && !pending_before) {
    const timespec now{0, 0};
    // The zero timeout takes only a signal already pending and does not wait for one.
    while (sigtimedwait(&pipe_signal, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  // sigtimedwait may have changed errno; the caller gets the write's.
  errno = error;
  return written;
}

std::int64_t descriptor_offset(std::int32_t descriptor) { return lseek(descriptor, 0, SEEK_CUR); }

std::int32_t descriptor_seek(std::int32_t descriptor, std::int64_t offset) {
  return lseek(descriptor, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset) ? 0 : -1;
}

}  // namespace quendril
