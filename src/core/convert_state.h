// The records of a conversion inside the core. A Converter is the handle
// that a caller keeps: the coding records and the LZW helper thread, made
// once and reused by each conversion on it, one at a time. A ConvertState is
// the record of one conversion or check walk, made afresh by the core for
// each on the handle's coding records; no face sees it. Conversions on
// different handles run on different threads at once. The walk that checks
// a result is a state of its own on the same coding records, so nothing of
// the conversion is set aside and put back for it.
#pragma once

#include <cstdint>

#include "core/convert_types.h"
#include "core/message.h"
#include "core/route.h"
#include "core/version_table.h"
#include "quendril.h"
#include "stream/byte_stream.h"

namespace quendril {

struct ConvertCancel;
struct ConvertState;
struct LzwHelper;
struct LzwState;

// Scratch for the screen descriptor, a colour map, an image descriptor with
// its local colour map, or one extension sub-block (under 1 KiB each); the
// walker's limit on image sides is a name of its own (MAX_IMAGE_SIDE).
inline constexpr std::int32_t HEADER_BUFFER_SIZE = 3072;

// The coding records and the LZW helper thread: made with the handle and
// reset by their begin operations for every image or file. Only pointers and
// settings, so every state on the handle (a conversion, the walk that checks
// its result) works with the very same records.
struct ConvertCodecs {
  LzwState* lzw_state;
  void* models[QndVersions::count];  // each version's, in the list's order
  // The LZW side on a thread of its own (core/lzw_helper.h), in a build with
  // the helper (QUENDRIL_LZW_THREAD): made with the handle, or null. The
  // conversion uses it for images of lzw_thread_min_pixels or more, and then
  // only where one side alone is a GIF, as lzw_threads says.
  LzwHelper* lzw_helper;
  LzwThreadUse lzw_threads;
  std::int64_t lzw_thread_min_pixels;
};

// The handle: the coding records, and what the machine last said of its
// idle processors (for LZW_THREAD_WHEN_IDLE): whether one was idle, and when
// it was asked (steady-clock nanoseconds; 0: never). Asking reads system
// files, so it is done at most once a second.
struct Converter {
  ConvertCodecs codecs;
  bool idle_answer;
  std::int64_t idle_asked_at;
};

struct ConvertState {
  ConvertCodecs codecs;  // the handle's
  Converter* handle;

  // The two sides of the conversion at hand: their streams (the input from
  // the request, the output from its sink; not owned) and, once the header
  // is read, their kinds.
  ByteStream* input;
  ByteStream* output;
  std::int64_t input_size;    // bytes of the whole input, or -1 when not known
  CoderKind input_coder;
  CoderKind output_coder;

  ConvertRoute route;  // the routing's own

  // The caller's request to end the conversion soon, or null: the walk
  // looks at it between blocks and rows, through convert_cancelled, and
  // fails with QUENDRIL_CANCELLED.
  ConvertCancel* cancel;

  // Shown to the caller as the walk goes; null: nothing is shown.
  quendril_progress_fn progress;
  void* progress_opaque;

  // What the conversion made, for the report and the check of its result.
  std::uint8_t input_header[FILE_HEADER_SIZE];  // as read from the input
  std::uint8_t header[FILE_HEADER_SIZE];        // as written to the output
  bool stored;                // the output is a verbatim copy of the input
  std::int32_t image_count;
  std::uint64_t moved_hash;   // of the bytes moved, when the result is to be checked

  // The first failure: its status and its text (one line, no newline).
  quendril_status status;
  char message_buffer[MESSAGE_BUFFER_SIZE];
  // With a failure of the input's source or the output's target: the
  // system's error number that the stream kept, or 0.
  std::int32_t error_number;

  std::uint8_t header_buffer[HEADER_BUFFER_SIZE];
};

// Starts a conversion on the handle's coding records between `input` and
// the output (null until the output is opened): no failure yet, no progress
// shown, no cancel looked at, nothing made.
void convert_state_start(ConvertState* state, Converter* handle, ByteStream* input, std::int64_t input_size);

// Starts a walk of `input` of its own on the coding records of `conversion`,
// for the check of a result: no output, no progress shown, nothing made. A
// check's walk is short beside its conversion: it ends at once when the
// conversion was asked to end before it (`cancelled`), and is not asked on
// its own.
void convert_state_start_walk(ConvertState* walk, const ConvertState* conversion, ByteStream* input,
                              ConvertCancel* cancelled);

// Whether the state's caller asked the conversion to end.
bool convert_cancelled(const ConvertState* state);

// Records a failure: its status and message (printf-style, one line without
// its newline). Always gives -1, for the caller to return.
std::int32_t convert_fail(ConvertState* state, quendril_status status, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// The same for a failure to read the input, told as damaged data unless the
// input's own source reported an error (or went past its limit: a read limit
// of the caller's, QUENDRIL_INPUT_LIMIT), and for a failure to write the
// output, told by what the output's target reported; a write that failed
// while the target reports nothing was refused by the output's coder for the
// value itself, which only damaged input gives (a pixel of 2 or 3 in an
// image of one bit per pixel, for a 2.0 output), and is told as damaged data.
// `message` is the text itself, not a format.
std::int32_t convert_fail_reading(ConvertState* state, const char* message);
quendril_status convert_reading_status(const ConvertState* state);
std::int32_t convert_fail_writing(ConvertState* state, const char* message);

}  // namespace quendril
