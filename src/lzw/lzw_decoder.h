// GIF LZW decoder: turns one image's raster data, read straight from the
// input stream, into its pixel values, one at a time in stored order, and
// passes over what follows the last pixel up to the block terminator.
//
// Calling order per image: lzw_decode_begin right after the image's
// code-size byte has been read; lzw_pop_pixel (or lzw_decode_pixel) exactly
// width x height times; lzw_decode_end once. Nothing else reads the stream in
// between. Every error is the result -1; after one the record keeps whatever
// state it reached until the next begin.
#pragma once

#include <algorithm>
#include <cstdint>

#include "lzw/lzw_state.h"
#include "stream/byte_stream.h"

namespace quendril {

// Starts an image: binds `stream` (not owned) with an empty sub-block and bit
// buffer, a fresh table and an empty pixel stack. The caller guarantees
// code_size 2..8. The data may begin with a clear code or directly with a
// data code.
void lzw_decode_begin(LzwState* state, ByteStream* stream, std::int32_t code_size);

// The next pixel, 0 .. clear_code - 1, or -1 when the input ends or a
// sub-block is short while code bits are needed, when the block terminator
// comes in the middle of a code, when the end code comes before the image's
// last pixel, or when a code is not yet defined. Takes the pixel from the
// stack while it holds one; otherwise reads codes up to the next data code
// and puts its whole string on the stack, followed by the strings of the
// data codes after it that lie in the same sub-block, up to a few dozen
// pixels. A code read ahead is never one that fails or clears, and no
// sub-block is loaded ahead: failures come at the pixel where reading one
// code at a time would meet them.
std::int32_t lzw_decode_pixel(LzwState* state);

// Same result as lzw_decode_pixel; the common case, a pixel still on the
// stack, is taken here in place.
inline std::int32_t lzw_pop_pixel(LzwState* state) {
  LzwDecoderFields& decoder = state->decoder;
  if (decoder.stack_count > 0) return decoder.stack[decoder.stack_end - decoder.stack_count--];
  return lzw_decode_pixel(state);
}

// After the image's last pixel: passes over what is left of the image's
// LZW data up to its block terminator, and gives 0 there, or -1 when the
// input ends (or a sub-block is shorter than its length byte) first. What
// stands after the last pixel is not looked at: the end code, or padding,
// surplus codes or a clear code in its place, and any further sub-blocks.
// Pixels left on the stack are dropped. On success the stream stands right
// after the image's block terminator.
std::int32_t lzw_decode_end(LzwState* state);

// Internal operations, in the header for their inline callers.

// After a clear code: width code_size + 1, no entries above end_code, no
// previous code. Old entries stay; they are overwritten as codes are
// assigned again.
void lzw_decoder_clear(LzwState* state);

// Loads the next sub-block whole into `block`: 0, or -1 when the input ends,
// the block terminator comes, or the sub-block is shorter than its length
// byte. Called only when code bits are missing and `block` is used up.
std::int32_t lzw_read_sub_block(LzwState* state);

// Takes the bytes a code still lacks when they may lie across the end of
// the sub-block: the next sub-block is loaded when its first bit is needed.
// 0, or -1 when the bits cannot be had.
std::int32_t lzw_fill_across_blocks(LzwState* state);

// The bits that a code of `width` bits still lacks beyond the `bit_count`
// held, taken from the two bytes at `at` (both lie in the sub-block): `bits`,
// placed above those held, and the number of bytes they take, 0, 1 or 2.
// Whether a code needs 0, 1 or 2 more bytes follows the widths and the codes
// before it, a pattern branch prediction guesses poorly, so both bytes are
// read and the needed count of them kept.
struct LzwCodeBytes {
  std::int32_t bits;
  std::int32_t bytes;
};

inline LzwCodeBytes lzw_take_code_bytes(const std::uint8_t* at, std::int32_t bit_count, std::int32_t width) {
  const std::int32_t bytes = std::max((width - bit_count + 7) >> 3, 0);
  const std::int32_t two_bytes = at[0] | at[1] << 8;
  return {(two_bytes & ((1 << (8 * bytes)) - 1)) << bit_count, bytes};
}

// The next code (0 .. max_code) at the width in force, or -1 when its bits
// cannot be had. Bytes are taken into bit_buffer only when bits are missing,
// so a sub-block's length byte is read only when its first bit is needed.
// While two bytes remain in the sub-block the code's bytes are taken with
// lzw_take_code_bytes.
inline std::int32_t lzw_read_code(LzwState* state) {
  if (state->block_pos + 2 <= state->block_len) {
    const LzwCodeBytes taken = lzw_take_code_bytes(state->block + state->block_pos, state->bit_count, state->width);
    state->bit_buffer |= taken.bits;
    state->bit_count += 8 * taken.bytes;
    state->block_pos += taken.bytes;
  } else if (lzw_fill_across_blocks(state) < 0) {
    return -1;
  }
  const std::int32_t code = state->bit_buffer & state->max_code;
  state->bit_buffer >>= state->width;
  state->bit_count -= state->width;
  return code;
}

}  // namespace quendril
