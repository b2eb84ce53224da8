// The GIF LZW code table with its code-width, sub-block and bit-buffer state.
// One record, made once at start-up, serves one image at a time, either as
// decoder (lzw_decoder.h) or as encoder (lzw_encoder.h), never both at once;
// each begin operation starts it afresh, so nothing is allocated per image.
//
// GIF raster data: the codes are packed least significant bit first into
// data sub-blocks (a length byte 1..255, then that many bytes), ended by a
// sub-block of length 0. Codes below clear_code stand for single pixels;
// clear_code resets the table and end_code ends the data. The code width
// starts at code_size + 1 bits and grows by one, up to 12, when the entry just
// added makes next_code exceed max_code (lzw_width_grows).
#pragma once

#include <cassert>
#include <cstdint>

#include "stream/byte_stream.h"

namespace quendril {

inline constexpr std::int32_t LZW_TABLE_SIZE = 4096;  // codes 0..4095
inline constexpr std::int32_t LZW_MAX_WIDTH = 12;
// The code sizes the table serves: codes need at least 2 bits of pixel, and
// above 8 the single-pixel codes and the two control codes leave the 4096
// entries too few.
inline constexpr std::int32_t LZW_MIN_CODE_SIZE = 2;
inline constexpr std::int32_t LZW_MAX_CODE_SIZE = 8;
inline constexpr std::int32_t LZW_BLOCK_CAPACITY = 256;  // a sub-block holds at most 255 data bytes

static_assert(LZW_TABLE_SIZE == 1 << LZW_MAX_WIDTH, "the widest codes name every entry of the table");

// A string's pixels are kept in pieces of up to this many, one piece in a
// 64-bit word, so that a string is delivered a word at a time.
inline constexpr std::int32_t LZW_PIECE_PIXELS = 8;

// Once a code's string is decoded, the codes after it are decoded too while
// fewer than this many pixels wait and their bits lie in the sub-block at
// hand, so that the pixels are taken from one run instead of a run per code.
inline constexpr std::int32_t LZW_BATCH_PIXELS = 64;

// Decoder side of the shared storage. A string is its last piece (the last
// 1..8 pixels, the count being (length - 1) % 8 + 1) after the string of the
// code named by piece_link, whose length is a multiple of 8: a new entry
// either extends its parent's last piece by one pixel or, when that piece is
// full, starts a new one linked to the parent.
struct LzwDecoderFields {
  std::int32_t prev_code;                         // previous data code; -1 at the start and after a clear
  std::uint8_t first[LZW_TABLE_SIZE];             // per code: the first pixel of its string
  std::uint16_t string_length[LZW_TABLE_SIZE];    // per code: pixels in its string
  std::int16_t piece_link[LZW_TABLE_SIZE];        // per code: the code before its last piece; -1 for none
  std::uint64_t last_piece[LZW_TABLE_SIZE];       // per code: its last pixels, the earliest in the low byte
  // The batch's pixels in order, delivered from stack_end - stack_count on.
  // A piece is stored whole, so a string's last piece may write up to 7
  // bytes beyond it.
  std::uint8_t stack[LZW_TABLE_SIZE + LZW_BATCH_PIXELS + LZW_PIECE_PIXELS];
  std::int32_t stack_count;                       // pixels not yet delivered
  std::int32_t stack_end;                         // pixels decoded in the batch
};

// Slots of the encoder's string table: a power of two, four times the
// entries a table holds, so that almost every lookup ends at its first slot.
inline constexpr std::int32_t LZW_STRING_SLOTS_LOG2 = 14;
inline constexpr std::int32_t LZW_STRING_SLOTS = 1 << LZW_STRING_SLOTS_LOG2;

// Encoder side of the shared storage. Every string in the table is a known
// string extended by one pixel, so it is found by the pair (code of the
// known string, pixel) in an open-addressed table: the pair's 20 bits sit
// above the 12 bits of the string's own code in a slot, 0 for an empty slot
// (no string's code is 0). One keyed lookup serves strings of every length,
// with no walk whose length depends on the picture.
struct LzwEncoderFields {
  std::int32_t current;                                 // code of the longest string matched; -1 before the first pixel
  std::uint32_t string_slot[LZW_STRING_SLOTS];          // (code << 8 | pixel) << 12 | extended code, or 0
  std::uint16_t slot_of_code[LZW_TABLE_SIZE];           // per entry: its slot, so a clear empties only those
  std::int32_t pixels_in_block;                         // pixels taken since the last full sub-block
  bool strings_run_long;                                // while the strings of the last sub-block were long
};

struct LzwState {
  ByteStream* stream;                       // bound by the begin operation; not owned
  std::uint8_t block[LZW_BLOCK_CAPACITY];   // decoding: last sub-block read; encoding: bytes collected
  std::int32_t block_len;                   // bytes in block
  std::int32_t block_pos;                   // decoding: next byte of block to take
  std::int32_t bit_count;                   // valid bits in bit_buffer
  std::int32_t bit_buffer;                  // oldest bit is bit 0; never more than 19 bits held
  std::int32_t code_size;                   // the image's LZW minimum code size, 2..8
  std::int32_t clear_code;                  // 2^code_size
  std::int32_t end_code;                    // clear_code + 1
  std::int32_t width;                       // current code width, code_size + 1 .. 12
  std::int32_t max_code;                    // 2^width - 1: largest code of that width, also the code mask
  std::int32_t next_code;                   // next code to assign, end_code + 1 .. 4096
  // The two directions never run at once, so they share their storage.
  union {
    LzwDecoderFields decoder;
    LzwEncoderFields encoder;
  };
};

// Binds `stream` (not owned), empties the sub-block and the bit buffer, and
// stores the code size with its clear and end codes: the part of a begin
// that both directions share. It makes no table entries; each direction
// makes its own single-pixel codes 0 .. clear_code - 1, and lzw_reset_width
// sets the width and next_code. The caller guarantees code_size 2..8: the
// tables hold 4096 codes, which larger sizes would overrun.
void lzw_table_init(LzwState* state, ByteStream* stream, std::int32_t code_size);

// The width and table size right after a clear code: code_size + 1 bits, no
// entries above end_code.
inline void lzw_reset_width(LzwState* state) {
  state->width = state->code_size + 1;
  state->max_code = (1 << state->width) - 1;
  state->next_code = state->end_code + 1;
}

// One bit more per code. Callers only widen while next_code <= 4095
// (lzw_width_grows), which keeps the width at 12 or below.
inline void lzw_widen(LzwState* state) {
  assert(state->width < LZW_MAX_WIDTH);
  ++state->width;
  state->max_code = (1 << state->width) - 1;
}

// Whether `next_code`, the next code to be assigned, exceeds max_code, the
// largest code the width in force can carry.
inline bool lzw_exceeds_width(std::int32_t next_code, std::int32_t max_code) { return next_code > max_code; }

// The GIF widening rule, as a decoder follows it: once the next code that
// the decoder will assign exceeds max_code, every later code has one bit
// more, up to 12 bits; a full table (next_code 4096) makes no entries, and
// its width stays. The encoder is a code ahead of the decoder and asks with
// a count of its own (see lzw_encode_after_step).
inline bool lzw_width_grows(std::int32_t decoder_next_code, std::int32_t max_code) {
  return lzw_exceeds_width(decoder_next_code, max_code) && decoder_next_code < LZW_TABLE_SIZE;
}

// lzw_widen where the widening rule says so, for the decoder's count
// `decoder_next_code`.
inline void lzw_widen_as_decoder(LzwState* state, std::int32_t decoder_next_code) {
  if (lzw_width_grows(decoder_next_code, state->max_code)) lzw_widen(state);
}

}  // namespace quendril
