#include "system/descriptor_io.h"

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

std::int64_t descriptor_offset(std::int32_t descriptor) { return lseek(descriptor, 0, SEEK_CUR); }

std::int32_t descriptor_seek(std::int32_t descriptor, std::int64_t offset) {
  return lseek(descriptor, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset) ? 0 : -1;
}

}  // namespace quendril
