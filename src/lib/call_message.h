// The texts of the library's own statuses: those that tell of the caller's
// descriptors, limits, buffers, memory or a cancel rather than of the file,
// and so have no text of the program's. A file's own failure keeps the
// program's text.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quendril.h"

namespace quendril {

// What a call's failure text may name.
struct CallFacts {
  std::int32_t error_number;  // READ_FAILED, WRITE_FAILED: the system's error, or 0 when none was kept
  std::int64_t input_limit;   // INPUT_LIMIT
  std::int64_t output_limit;  // OUTPUT_LIMIT
  std::int64_t needed;        // BUFFER_TOO_SMALL: the result's size
  std::int64_t capacity;      // BUFFER_TOO_SMALL: the caller's buffer
};

// Whether `status` is told with the library's text instead of the file's.
bool call_message_is_own(quendril_status status);

// Formats the library's text for `status` into `buffer` of `size` bytes.
void call_message_format(char* buffer, std::size_t size, quendril_status status, const CallFacts& facts);

}  // namespace quendril
