// One conversion, for the program's per-file driver and the library alike:
// the header decision, the walk of the content through the codecs and the
// stored copy in one call, and the check of a result in another. The caller
// keeps a handle (Converter) for the coding records, passes a request (the
// mode, the input, the sink for the outputs, progress and cancel) and reads
// a result; so both faces write the same bytes by construction, and neither
// reaches into the core's records.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/convert_types.h"
#include "core/format_version.h"
#include "core/message.h"
#include "quendril.h"
#include "stream/byte_stream.h"

namespace quendril {

// The handle: the coding records and the LZW helper thread of conversions
// run one after the other. Made by converter_create (null when memory is
// short, with nothing left allocated), given back by converter_release (null
// accepted).
struct Converter;
Converter* converter_create();
void converter_release(Converter* converter);

// Sets when the handle's large images take the helper thread;
// LZW_THREAD_NEVER also ends a thread already started. No effect in a build
// without the helper.
void converter_set_lzw_threads(Converter* converter, LzwThreadUse use);

// A request to end a conversion soon, made from any thread while the
// conversion runs, and the caller's deadline (system_monotonic_ns; 0: none),
// after which the conversion ends as if cancelled. The owner clears the
// request and sets the deadline between conversions.
struct ConvertCancel {
  std::atomic<bool> requested;
  std::int64_t deadline_ns;
};
void convert_cancel(ConvertCancel* cancel);
void convert_cancel_clear(ConvertCancel* cancel);
bool convert_cancel_requested(const ConvertCancel* cancel);

// Where a conversion writes: outputs that its caller makes. The program
// backs it with partial files beside the output's name, the library with
// memory or a descriptor; the conversion itself never names, opens or
// removes a file.
struct ConvertSink {
  // A new, empty output stream, or null when none can be made.
  ByteStream* (*start)(void* opaque);
  // Takes back an output that a stored copy is to replace (closed, and
  // removed where it is a file); `start` then makes its successor.
  void (*drop)(void* opaque, ByteStream* output);
  void* opaque;
  // The output's name for the message when `start` fails, or null; the
  // status that failure gets.
  const char* name;
  quendril_status start_failure;
  // Set for an output that cannot be made a second time (a descriptor
  // already written to): a GIF to compress, whose result may turn out to be
  // a stored copy, is then not walked, and convert_run says so.
  bool starts_once;
};

// What the caller asks of one conversion. The limits travel with the
// streams: the input's read limit on `input`, the output's on what the sink
// starts.
struct ConvertRequest {
  RunMode mode;
  ByteStream* input;        // read from its start; not owned
  std::int64_t input_size;  // bytes of the whole input, or -1 when not known
  const ConvertSink* sink;
  // Shown to the caller as the walk goes; null: nothing is shown.
  quendril_progress_fn progress;
  void* progress_opaque;
  ConvertCancel* cancel;    // null: the conversion is not ended early
  bool hash_for_check;      // hash the bytes moved, for convert_check
};

// A failure's text: one line without its newline, short enough that the
// console's newline still fits a message buffer.
inline constexpr std::int32_t CONVERT_MESSAGE_SIZE = MESSAGE_BUFFER_SIZE - 1;

// What a conversion made, or why it made nothing.
struct ConvertResult {
  quendril_status status;
  char message[CONVERT_MESSAGE_SIZE];  // empty while the status is QUENDRIL_OK
  // With a failure of the input's source or the output's target: the
  // system's error number that the stream kept, or 0.
  std::int32_t error_number;
  // The finished output (not flushed), or after a failure the output
  // started last, if any, for the caller to discard; the caller's either way.
  ByteStream* output;
  CoderKind input_coder;
  CoderKind output_coder;
  std::uint8_t input_header[FILE_HEADER_SIZE];  // as read from the input
  std::uint8_t header[FILE_HEADER_SIZE];        // as written to the output
  bool stored;                // the output is a verbatim copy of the input
  std::int32_t image_count;
  std::uint64_t moved_hash;   // of the bytes moved, with hash_for_check
};

enum class ConvertOutcome {
  done,
  failed,
  // Only the header was read: the input is a GIF to compress and the sink
  // starts once. The caller holds the input whole (convert_copy_whole_input)
  // and converts that into memory.
  whole_input_first,
};

// The whole conversion of the request's input, as its mode says: reads the
// six header bytes and decides what they allow, starts the output through
// the sink, writes the header and moves the content, through the codecs or
// as a verbatim copy, and finishes the coding; a compressed result larger
// than its GIF is replaced by a stored copy in a second output of the sink.
// Fills `result` whatever the outcome.
ConvertOutcome convert_run(Converter* converter, const ConvertRequest& request, ConvertResult* result);

// After ConvertOutcome::whole_input_first: writes the six header bytes read
// and the rest of the input to `copy`, a block at a time, with a look for the
// request's cancel before each. Gives QUENDRIL_OK when the input was read to
// its end; QUENDRIL_CANCELLED; QUENDRIL_OUT_OF_MEMORY when `copy` takes no
// more; QUENDRIL_READ_FAILED (the input's error_number tells why) or
// QUENDRIL_INPUT_LIMIT as the input's stream reports.
quendril_status convert_copy_whole_input(const ConvertRequest& request, const ConvertResult& made, ByteStream* copy);

// Copies the rest of a raw input to a raw output, byte by byte. Gives true
// when the input was copied to its end (or a read failed: they are not told
// apart), false when a write failed. The caller that must know the copy
// whole compares the positions with the input's size.
bool copy_verbatim(ByteStream* input, ByteStream* output);

// The check of -R: whether `check`, the output read back from its start,
// holds what the conversion of `request` made (`made`, with hash_for_check):
// the input's bytes for a stored copy, else the same header and, decoded,
// the same bytes and images. Uses the handle's coding records. When the
// check cannot read `check` through, `failure` (null: not wanted) says why.
bool convert_check(Converter* converter, const ConvertRequest& request, const ConvertResult& made,
                   ByteStream* check, ConvertResult* failure);

enum class VerifyOutcome { same, different, unreadable };

// The same check between two whole files read from their starts (streams
// that can be rewound), `result` made from `original` by any conversion: the
// same bytes (whatever they hold), or else the same GIF header bytes and,
// decoded, the same bytes and images (two GIFs with different LZW data
// included). When either cannot be read, `failure` says why. A cancel
// already requested ends it.
VerifyOutcome convert_verify(Converter* converter, ConvertCancel* cancel, ByteStream* original, ByteStream* result,
                             ConvertResult* failure);

// What six header bytes say a file is: a GIF (a stored copy among them), a
// QND file of either version or of another, or neither.
quendril_kind convert_header_kind(const std::uint8_t* header);

}  // namespace quendril
