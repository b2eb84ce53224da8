// The record of one conversion: everything that converting one file or
// buffer touches, from the coding records to the message. Nothing of a
// conversion lives outside it, so conversions on different records run on
// different threads at once; one record serves one conversion at a time and
// is reused by the next, which resets what it uses. Its coding records
// (ConvertCodecs) are a part of their own: the walk that checks a result is a
// record of its own on the same coding records, so nothing of the conversion
// is set aside and put back for it.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/message.h"
#include "quendril.h"
#include "stream/file_stream.h"

namespace quendril {

struct ConvertState;
struct LzwHelper;
struct LzwState;
struct ModelOps;
struct ModelV11;
struct ModelV20;

// Scratch for the screen descriptor, a colour map, an image descriptor with
// its local colour map, or one extension sub-block (under 1 KiB each); the
// walker's limit on image sides is a name of its own (MAX_IMAGE_SIDE).
inline constexpr std::int32_t HEADER_BUFFER_SIZE = 3072;

// The header of a GIF or QND file: "GIF87a", "GIF89a", or 'Q', 'N', the
// version byte and the GIF's last three header bytes.
inline constexpr std::uint32_t FILE_HEADER_SIZE = 6;

// What a side of the conversion is, and so which codec its bytes go through.
enum CoderKind : std::int32_t {
  CODER_GIF = 0,  // a GIF, raw (pixels through the LZW decoder or encoder)
  CODER_V11 = 1,  // a QND file of version 1.1, through model_v11
  CODER_V20 = 2,  // a QND file of version 2.0, through model_v20
  CODER_NONE = 3, // output only: nothing is written; the bytes are only checked
};

// The check of a new file before the old one is removed: while route_check_on
// is set, every byte given to the output's target (after the header, pixels
// before their LZW coding) is added to route_check_hash, a 64-bit FNV-1a hash.
// Moving the bytes of a file and then of its decoded result gives the same
// hash exactly when the same bytes were moved.
inline constexpr std::uint64_t ROUTE_CHECK_START = 0xCBF29CE484222325u;

// When the LZW side of a large image goes to the helper thread.
enum LzwThreadUse : std::int32_t {
  LZW_THREAD_NEVER = 0,
  // When a processor is idle as the image starts: where every one is busy
  // (a batch on every core), a second thread only adds the cost of handing
  // the pixels from core to core.
  LZW_THREAD_WHEN_IDLE = 1,
  LZW_THREAD_ALWAYS = 2,  // whatever the machine's load (the tests)
};

// The coding records and the LZW helper thread: made with the state and
// reset by their begin operations for every image or file. Only pointers and
// settings, so the walk that checks a result (a state of its own) works with
// the conversion's very records.
struct ConvertCodecs {
  LzwState* lzw_state;
  ModelV11* model_v11;
  ModelV20* model_v20;
  // The LZW side on a thread of its own (core/lzw_helper.h), in a build with
  // the helper (QUENDRIL_LZW_THREAD): made with the state, or null. The
  // conversion uses it for images of lzw_thread_min_pixels or more, and then
  // only where one side alone is a GIF, as lzw_threads says (an
  // LzwThreadUse).
  LzwHelper* lzw_helper;
  std::int32_t lzw_threads;
  std::int64_t lzw_thread_min_pixels;
};

// The model of a coded side: the operations of its version
// (core/model_ops.h) with its record; none for a GIF side or no output.
struct RouteModelSide {
  const ModelOps* ops;
  void* model;
};

// The routing's own part (core/routing.h), set as the coding and each image
// begin.
struct ConvertRoute {
  // Each side's model, its block move and the pixel loop between the two
  // sides, chosen once from their kinds as the coding begins
  // (route_begin_coding), so that no byte asks for a version again; the loop
  // without and with the check's hash.
  RouteModelSide input_model;
  RouteModelSide output_model;
  std::uint32_t (*read_block)(std::uint8_t* buffer, std::uint32_t count, ConvertState* state);
  std::uint32_t (*write_block)(const std::uint8_t* buffer, std::uint32_t count, ConvertState* state);
  std::int32_t (*move_pixels[2])(std::uint32_t count, ConvertState* state);
  std::int32_t in_image;  // 1 while the pixel rows of one image are being moved
  // Which LZW direction the helper runs for the image at hand (an
  // LzwHelperJobKind), 0 while none.
  std::int32_t lzw_on_helper;
  // Within an image: the pixels read from the input's source, and those the
  // output's target has surely taken (see route_pixels_written); the largest
  // pixel value an LZW encoder on the helper accepts.
  std::int64_t pixels_read;
  std::int64_t pixels_written;
  std::int32_t pixel_limit;
  // Within an image: the smallest input pixel value refused, for a GIF whose
  // code size is wider than its bits per pixel; 0 while nothing is checked.
  std::int32_t input_pixel_bound;
};

struct ConvertState {
  ConvertCodecs codecs;

  // The two sides of the conversion at hand, set by the caller: their streams
  // (not owned) and, once the header is read, their kinds.
  FileStream* input;
  FileStream* output;
  std::int64_t input_size;    // bytes of the whole input, or -1 when not known
  std::int32_t input_coder;   // a CoderKind
  std::int32_t output_coder;  // a CoderKind

  ConvertRoute route;

  std::int32_t route_check_on;
  std::uint64_t route_check_hash;

  // Where lzw_threads is LZW_THREAD_WHEN_IDLE: whether a processor was idle
  // when the machine was last asked, and when (steady-clock nanoseconds; 0:
  // never). Asking reads system files, so it is done at most once a second.
  std::int32_t idle_answer;
  std::int64_t idle_asked_at;

  // Set by another thread (or the progress callback) to end the conversion
  // soon: the walk looks at it between blocks and rows, through
  // convert_cancelled, and fails with QUENDRIL_CANCELLED. The owner of the
  // state clears it between conversions.
  std::atomic<std::int32_t> cancel_requested;
  // When the conversion ends as if cancelled (system_monotonic_ns), for a
  // caller's deadline; 0: never. Set by the owner before the conversion.
  std::int64_t deadline_ns;

  // Shown to the caller as the walk goes; null: nothing is shown.
  quendril_progress_fn progress;
  void* progress_opaque;

  // What the conversion made, for the report and the check of its result.
  std::uint8_t input_header[FILE_HEADER_SIZE];  // as read from the input
  std::uint8_t header[FILE_HEADER_SIZE];        // as written to the output
  std::int32_t stored;        // the output is a verbatim copy of the input
  std::int32_t image_count;
  std::uint64_t moved_hash;   // of the bytes moved, when the result is to be checked

  // The first failure: its status and the program's text for it, with its
  // closing newline.
  quendril_status status;
  char message_buffer[MESSAGE_BUFFER_SIZE];
  // With a failure of the input's source or the output's target: the
  // system's error number that the stream kept, or 0.
  std::int32_t error_number;

  std::uint8_t header_buffer[HEADER_BUFFER_SIZE];
};

// Makes a state with its coding records, or gives null (with nothing left
// allocated) when memory is short. The rest of the record is set by each
// conversion.
ConvertState* convert_state_create();

// Gives back a state and its records; null is accepted.
void convert_state_release(ConvertState* state);

// Starts a conversion between `input` and `output` (null until the output is
// opened): no failure yet, no progress shown, nothing made.
void convert_state_start(ConvertState* state, FileStream* input, std::int64_t input_size);

// Starts a walk of `input` of its own on the coding records of `conversion`,
// for the check of a result: no output, no progress shown, nothing made.
void convert_state_start_walk(ConvertState* walk, const ConvertState* conversion, FileStream* input);
// Sets when the state's large images take the helper thread (an
// LzwThreadUse); LZW_THREAD_NEVER also ends a thread already started. No
// effect in a build without the helper.
void convert_set_lzw_threads(ConvertState* state, std::int32_t use);

// Asks the conversion on `state` to end (from any thread), whether one takes
// the state now or not; convert_cancel_clear withdraws the request.
// convert_cancelled is also true once the state's deadline has passed.
void convert_cancel(ConvertState* state);
void convert_cancel_clear(ConvertState* state);
bool convert_cancelled(ConvertState* state);

// Records a failure: its status and message (printf-style, with the closing
// newline the console shows). Always gives -1, for the caller to return.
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
