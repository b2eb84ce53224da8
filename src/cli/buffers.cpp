/*
 * Holds the two shared buffers and writes printf-style text into the message one. Replacing and
 * appending share one bounded helper and differ only in the offset where they start.
 */
#include "cli/buffers.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

std::uint8_t header_buffer[HEADER_BUFFER_SIZE];
char message_buffer[MESSAGE_BUFFER_SIZE];

namespace {

void format_at(std::size_t offset, const char* format, std::va_list args) {
  // A full message has length 2047, so an append starts at 2046 and overwrites its last character;
  // room is then 2, for one character and the null.
  if (offset >= MESSAGE_BUFFER_SIZE - 1) offset = MESSAGE_BUFFER_SIZE - 2;
  const std::size_t room = MESSAGE_BUFFER_SIZE - offset;
  const int wanted = std::vsnprintf(message_buffer + offset, room, format, args);
  if (wanted < 0 || static_cast<std::size_t>(wanted) < room) return;
  // Cut: keep the closing newline of the full text.
  const std::size_t full_length = std::strlen(format);
  if (full_length > 0 && format[full_length - 1] == '\n') message_buffer[MESSAGE_BUFFER_SIZE - 2] = '\n';
}

}  // namespace

void message_format(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  format_at(0, format, args);
  va_end(args);
}

void message_append(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  format_at(std::strlen(message_buffer), format, args);
  va_end(args);
}
