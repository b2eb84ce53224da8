/*
 * Printf-style text goes through one bounded formatter, which starts at offset 0 to replace or at
 * the current end to append, while plain copies are cut separately.
 */
#include "core/message.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace quendril {

namespace {

void format_at(char* buffer, std::size_t offset, const char* format, std::va_list args) {
  // A full buffer has length 2047; starting at 2046 leaves room for one character and the
  // terminator, overwriting the last old character.
  if (offset >= MESSAGE_BUFFER_SIZE - 1) offset = MESSAGE_BUFFER_SIZE - 2;
  const std::size_t room = MESSAGE_BUFFER_SIZE - offset;
  const int wanted = std::vsnprintf(buffer + offset, room, format, args);
  // The returned length excludes the terminator, so a result equal to room is already cut.
  if (wanted < 0 || static_cast<std::size_t>(wanted) < room) return;
  // Cut: keep the closing newline of the full text.
  const std::size_t full_length = std::strlen(format);
  if (full_length > 0 && format[full_length - 1] == '\n') buffer[MESSAGE_BUFFER_SIZE - 2] = '\n';
}

}  // namespace

void message_format(char* buffer, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  format_at(buffer, 0, format, args);
  va_end(args);
}

void message_append(char* buffer, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  // The buffer must already hold a terminated string.
  format_at(buffer, std::strlen(buffer), format, args);
  va_end(args);
}

void message_copy(char* buffer, std::size_t size, const char* text) {
  // With size 0, size - 1 below would wrap around.
  if (size == 0) return;
  std::size_t length = std::strlen(text);
  if (length >= size) length = size - 1;
  std::memcpy(buffer, text, length);
  buffer[length] = '\0';
}

void message_vformat(char* buffer, const char* format, std::va_list args) { format_at(buffer, 0, format, args); }

}  // namespace quendril
