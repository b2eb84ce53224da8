// One conversion, for the program's per-file driver and the library alike:
// the header decision, the walk of the content through the codecs and the
// stored copy in one call, and the check of a result in another. The caller
// gives the input to the state and the outputs through a sink, so both faces
// write the same bytes by construction.
#pragma once

#include <cstdint>

#include "core/convert_state.h"

namespace quendril {

// The five conversions.
enum RunMode : std::int32_t {
  MODE_COMPRESS_V20,  // GIF to QND 2.0
  MODE_COMPRESS_V11,  // GIF to QND 1.1
  MODE_DECOMPRESS,    // QND (or a stored copy) to GIF
  MODE_CONVERT_V11,   // QND 2.0 to 1.1
  MODE_CONVERT_V20,   // QND 1.1 to 2.0
};

// The two families of modes: those that read GIF files and those that read
// QND files (decompression and both conversions).
inline bool mode_compresses(RunMode mode) { return mode == MODE_COMPRESS_V20 || mode == MODE_COMPRESS_V11; }
inline bool mode_converts(RunMode mode) { return mode == MODE_CONVERT_V11 || mode == MODE_CONVERT_V20; }

// Where a conversion writes: outputs that its caller makes. The program
// backs it with partial files beside the output's name, the library with
// memory or a descriptor; the conversion itself never names, opens or
// removes a file.
struct ConvertSink {
  // A new, empty output stream, or null when none can be made.
  FileStream* (*start)(void* opaque);
  // Takes back an output that a stored copy is to replace (closed, and
  // removed where it is a file); `start` then makes its successor.
  void (*drop)(void* opaque, FileStream* output);
  void* opaque;
  // The output's name for the message when `start` fails, or null; the
  // status that failure gets.
  const char* name;
  quendril_status start_failure;
  // Nonzero for an output that cannot be made a second time (a descriptor
  // already written to): a GIF to compress, whose result may turn out to be
  // a stored copy, is then not walked, and convert_run says so.
  std::int32_t starts_once;
};

// What convert_run gives besides -1.
inline constexpr std::int32_t CONVERT_DONE = 0;
// Only the header was read: the input is a GIF to compress and the sink
// starts once. The caller holds the input whole (convert_copy_whole_input)
// and converts that into memory.
inline constexpr std::int32_t CONVERT_WHOLE_INPUT_FIRST = 1;

// The whole conversion of the state's input, as `mode` says: reads the six
// header bytes and decides what they allow, starts the output through the
// sink, writes the header and moves the content, through the codecs or as a
// verbatim copy, and finishes the coding; a compressed result larger than
// its GIF is replaced by a stored copy in a second output of the sink. With
// `hash_for_check` the bytes moved are hashed for convert_check. Gives
// CONVERT_DONE with the finished output in the state (not flushed), or -1
// with the status and message set and the output started last, if any,
// still in the state for the caller to discard.
std::int32_t convert_run(ConvertState* state, RunMode mode, const ConvertSink* sink, std::int32_t hash_for_check);

// After CONVERT_WHOLE_INPUT_FIRST: writes the six header bytes read and the
// rest of the input to `copy`, a block at a time, with a look for a cancel
// (convert_cancel) before each. Gives QUENDRIL_OK when the input was read to
// its end; QUENDRIL_CANCELLED; QUENDRIL_OUT_OF_MEMORY when `copy` takes no
// more; QUENDRIL_READ_FAILED (the input's error_number tells why) or
// QUENDRIL_INPUT_LIMIT as the input's stream reports. No message is set.
quendril_status convert_copy_whole_input(ConvertState* state, FileStream* copy);

// Copies the rest of a raw input to a raw output, byte by byte. Gives 1 when
// the input was copied to its end (or a read failed: they are not told apart),
// 0 when a write failed. The caller that must know the copy whole compares
// the positions with the input's size.
std::int32_t copy_verbatim(FileStream* input, FileStream* output);

// The check of -R: whether `result`, the output read back from its start,
// holds what the conversion just run made (convert_run with hash_for_check):
// the input's bytes for a stored copy, else the same header and, decoded,
// the same bytes and images. Uses the state's coding records and, on a
// failure, its message; what the conversion made stays for its report.
bool convert_check(ConvertState* state, FileStream* result);

// The same check between two whole files read from their starts (streams
// that can be rewound), `result` made from `original` by any conversion: the
// same bytes (whatever they hold), or else the same GIF header bytes and,
// decoded, the same bytes and images (two GIFs with different LZW data
// included). Gives 1 when they agree, 0 when not, -1 when either cannot be
// read (status and message set).
std::int32_t convert_verify(ConvertState* state, FileStream* original, FileStream* result);

// What six header bytes say a file is: a GIF (a stored copy among them), a
// QND file of either version or of another, or neither.
quendril_kind convert_header_kind(const std::uint8_t* header);

}  // namespace quendril
