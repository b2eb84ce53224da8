// A conversion's failure text, and the texts of the command line: formatted
// into a buffer of MESSAGE_BUFFER_SIZE bytes that the caller owns.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace quendril {

inline constexpr std::int32_t MESSAGE_BUFFER_SIZE = 2048;

// Formats printf-style into `buffer`, replacing what it held (message_format)
// or appending to it (message_append). A text too long for the buffer is cut;
// when the full text would have ended with a newline, the cut one still does,
// so console and log lines stay whole.
void message_format(char* buffer, const char* format, ...) __attribute__((format(printf, 2, 3)));
void message_append(char* buffer, const char* format, ...) __attribute__((format(printf, 2, 3)));
void message_vformat(char* buffer, const char* format, std::va_list args) __attribute__((format(printf, 2, 0)));

// Copies `text` into `buffer` of `size` bytes, cut to fit.
void message_copy(char* buffer, std::size_t size, const char* text);

}  // namespace quendril
