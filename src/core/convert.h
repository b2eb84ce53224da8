// The steps of one conversion, shared by the program's per-file driver and
// the library: the header decision, the walk of the content through the
// codecs, the stored copy, and the check of a result. The caller opens the
// input and output and gives them to the state; these steps never name,
// open or remove a file.
#pragma once

#include <cstdint>

#include "core/convert_state.h"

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

// What convert_read_header decided.
inline constexpr std::int32_t CONVERT_PLAN_WALK = 0;  // through the codecs
inline constexpr std::int32_t CONVERT_PLAN_COPY = 1;  // -D of a stored copy: the same bytes

// Reads the six header bytes of the state's input and decides what `mode`
// does with them: sets input_coder, output_coder and the header the output
// gets. Gives a plan, or -1 with the status and message set.
std::int32_t convert_read_header(ConvertState* state, RunMode mode);

// With the output stream in the state: writes the header and moves the
// content, through the codecs or as a verbatim copy as the plan says, and
// finishes the coding. With `hash_for_check` the bytes moved are hashed into
// moved_hash for convert_result_reads_back. Gives 0, or -1 with the status
// and message set. The output stream is not flushed.
std::int32_t convert_write_output(ConvertState* state, std::int32_t plan, std::int32_t hash_for_check);

// Whether a result just written is to be replaced by a verbatim copy of its
// GIF: a compressed result larger than the GIF it was made from.
bool convert_result_larger(const ConvertState* state);

// With a new, empty output stream in the state: reads the input again from
// its start and copies it whole, as the stored copy. Gives 0, or -1 with the
// status and message set.
std::int32_t convert_store_copy(ConvertState* state);

// Whether `check`, the output read back from its start, holds what this
// conversion made: the input's bytes for a copy, else the same header and,
// decoded, the same bytes and images as were moved (convert_write_output with
// hash_for_check). Uses the state's coding records and, on a failure, its
// message; what the conversion made stays for its report.
bool convert_result_reads_back(ConvertState* state, FileStream* check);

// What six header bytes say a file is: a GIF (a stored copy among them), a
// QND file of either version or of another, or neither.
quendril_kind convert_header_kind(const std::uint8_t* header);

// The content of a whole GIF or QND file read from `input` (from its start),
// as a conversion of it moves it: its header in `header` and the hash and
// image count of its content. Gives 0, or -1 when it cannot be read (status
// and message set). The state's sides, kinds, image count and moved hash are
// left as they were.
std::int32_t convert_hash_content(ConvertState* state, FileStream* input, std::uint8_t* header,
                                  std::uint64_t* hash, std::int32_t* images);
