// The two global buffers of the command line and driver.
#pragma once

#include <cstdint>

// Scratch for the six header bytes, the screen descriptor, a colour map, an
// image descriptor with its local colour map, or one extension sub-block. The
// GIF walker also takes its size as the largest image width and height it
// accepts.
inline constexpr std::int32_t HEADER_BUFFER_SIZE = 3072;
extern std::uint8_t header_buffer[HEADER_BUFFER_SIZE];

// The mode line, then each file's name line and its result or failure text.
inline constexpr std::int32_t MESSAGE_BUFFER_SIZE = 2048;
extern char message_buffer[MESSAGE_BUFFER_SIZE];

// Formats printf-style into message_buffer, replacing what it held
// (message_format) or appending to it (message_append). A text too long for
// the buffer is cut; when the full text would have ended with a newline, the
// cut one still does, so console and log lines stay whole.
void message_format(const char* format, ...) __attribute__((format(printf, 1, 2)));
void message_append(const char* format, ...) __attribute__((format(printf, 1, 2)));
