// GIF LZW encoder: turns one image's pixel values back into GIF raster data
// (codes packed least significant bit first into data sub-blocks, then the
// block terminator) on the output stream. The output depends only on the
// pixels and the code size, so a restored GIF is the same every time.
//
// Calling order per image: lzw_encode_begin right after the code-size byte
// has been written; lzw_encode_pixel once per pixel (at least once);
// lzw_encode_end once. Nothing else writes the stream in between. Every
// sub-block but an image's last carries 254 data bytes. The data begin with a
// clear code, and the table is cleared as soon as it is full, so it is never
// used full.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstdint>

#include "lzw/lzw_state.h"
#include "stream/byte_stream.h"

namespace quendril {

// A sub-block goes to the stream as soon as it holds this many bytes.
inline constexpr std::int32_t LZW_SUB_BLOCK_BYTES = 254;

// lzw_encode_pixel stores two bytes at block_len, which is at most 253 there.
static_assert(LZW_SUB_BLOCK_BYTES + 1 < LZW_BLOCK_CAPACITY, "a two-byte store after 253 bytes fits the block");

// Starts an image: binds `stream` (not owned) with an empty sub-block and bit
// buffer, an empty table and no current string. The caller guarantees
// code_size 2..8.
void lzw_encode_begin(LzwState* state, ByteStream* stream, std::int32_t code_size);

// Completes the image's data: the last string's code, the end code, the
// partly filled last byte (high bits 0), the last sub-block (unless the codes
// ended exactly on a full one) and the block terminator. The end code has the
// width at which a GIF decoder reads it after the last code, so its end check
// finds it even when it ends on a byte boundary. Gives 0, or -1 when the
// stream fails. Afterwards block_len is 0.
std::int32_t lzw_encode_end(LzwState* state);

// Internal operations, in the header for their inline callers.

// Empties the table: width code_size + 1, no entries above end_code. Only
// the slots of the entries made since the last clear are emptied; the caller
// guarantees that no other slot is in use.
void lzw_encoder_clear(LzwState* state);

// Writes the collected sub-block (length byte, then its bytes) and empties
// it. 0, or -1 when the stream fails.
std::int32_t lzw_write_block(LzwState* state);

// The pair (code of a known string, pixel) that names the string one pixel
// longer; 20 bits for codes below 4096 and pixels below 256, which leaves
// the 12 low bits of a slot for the longer string's code.
static_assert(LZW_TABLE_SIZE <= 1 << 12, "a slot holds a 20-bit pair above a 12-bit code");

inline std::uint32_t lzw_string_key(std::int32_t code, std::int32_t pixel) {
  assert(code >= 0 && code < LZW_TABLE_SIZE && pixel >= 0 && pixel < 256);
  return static_cast<std::uint32_t>(code) << 8 | static_cast<std::uint32_t>(pixel);
}

// The slot at which the search for (code, pixel) starts: the code with the
// bits of a pattern chosen by the pixel flipped (lzw/DESIGN.md: The string
// table's slots).
inline std::int32_t lzw_home_slot(std::int32_t code, std::int32_t pixel) {
  static_assert(LZW_STRING_SLOTS == 4 * LZW_TABLE_SIZE, "codes fill a quarter of the slot numbers");
  const auto value = static_cast<std::uint32_t>(pixel);
  const std::uint32_t pattern = (value & 3) << 12 | ((value >> 2) * 0x9E3779B1u) >> 20;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(code) ^ pattern);
}

// The rest of the search when `slot` holds another pair, up to the pair or
// an empty slot. The table is never more than a quarter full, so an empty
// slot comes soon.
std::int32_t lzw_probe_slot(const LzwState* state, std::uint32_t key, std::int32_t slot);

// The slot holding `key` (the pair of `code` and `pixel`), or the empty slot
// where it belongs.
inline std::int32_t lzw_find_slot(const LzwState* state, std::int32_t code, std::int32_t pixel, std::uint32_t key) {
  const std::int32_t slot = lzw_home_slot(code, pixel);
  const std::uint32_t held = state->encoder.string_slot[slot];
  // Either empty or holding the pair: one test of the smaller of the two,
  // which a compiler keeps as one branch.
  const std::uint32_t other_pair = (held >> 12) ^ key;
  if (std::min(other_pair, held) == 0) return slot;
  return lzw_probe_slot(state, key, slot);
}

// Appends `code` at the width in force (masked by max_code). Whole bytes go
// into the sub-block, which is written when it reaches 254 bytes. 0, or -1
// when that write fails. Between calls fewer than 8 bits are held.
inline std::int32_t lzw_put_code(std::int32_t code, LzwState* state) {
  assert(state->bit_count >= 0 && state->bit_count < 8);
  state->bit_buffer |= (code & state->max_code) << state->bit_count;
  state->bit_count += state->width;
  while (state->bit_count > 7) {
    state->block[state->block_len++] = static_cast<std::uint8_t>(state->bit_buffer);
    state->bit_buffer >>= 8;
    state->bit_count -= 8;
    if (state->block_len == LZW_SUB_BLOCK_BYTES && lzw_write_block(state) < 0) return -1;
  }
  return 0;
}

// The image's first pixel: the clear code that starts every image's data,
// and the pixel as the current string.
std::int32_t lzw_encode_first_pixel(std::int32_t pixel, LzwState* state);

// The rare work after a step of lzw_encode_pixel, in this order: the full
// sub-block goes out (a byte beyond its 254 starts the next one), then a
// full table is cleared after a 12-bit clear code, or else the width grows
// by the widening rule. 0, or -1 when a write fails.
std::int32_t lzw_encode_after_step(LzwState* state);

// Takes the next pixel. Gives 0, or -1 when the output stream fails or the
// pixel is not below clear_code: such a pixel can only come from damaged
// compressed data, and is refused before it changes anything, so that no
// image with wrong pixels is written. Both outcomes of a step are worked out
// and one is chosen without a branch, except where strings run long
// (lzw/DESIGN.md: The encoder's step).
inline std::int32_t lzw_encode_pixel(std::int32_t pixel, LzwState* state) {
  if (static_cast<std::uint32_t>(pixel) >= static_cast<std::uint32_t>(state->clear_code)) return -1;
  LzwEncoderFields& encoder = state->encoder;
  if (encoder.current < 0) return lzw_encode_first_pixel(pixel, state);
  assert(state->block_len < LZW_SUB_BLOCK_BYTES && state->bit_count < 8);
  assert(encoder.current <= state->max_code && state->next_code < LZW_TABLE_SIZE);
  const std::uint32_t key = lzw_string_key(encoder.current, pixel);
  const std::int32_t slot = lzw_find_slot(state, encoder.current, pixel, key);
  const std::uint32_t held = encoder.string_slot[slot];
  ++encoder.pixels_in_block;
  // Where strings run long the string mostly goes on, a branch predicts that
  // well, and the step is over at once.
  if (encoder.strings_run_long && held != 0) {
    encoder.current = static_cast<std::int32_t>(held & 0xFFF);
    return 0;
  }
  // All ones when the string does not go on. The stores are chosen by masks
  // because compilers turn conditional forms with stores back into branches.
  const std::int32_t new_string = held == 0 ? 1 : 0;
  const std::int32_t new_mask = -new_string;
  const std::int32_t entry = state->next_code;
  encoder.string_slot[slot] = held | ((key << 12 | static_cast<std::uint32_t>(entry)) & static_cast<std::uint32_t>(new_mask));
  encoder.slot_of_code[entry] = static_cast<std::uint16_t>(slot);
  // current <= max_code always holds (next_code <= max_code + 1), so no mask.
  state->bit_buffer |= (encoder.current & new_mask) << state->bit_count;
  state->bit_count += state->width & new_mask;
  state->block[state->block_len] = static_cast<std::uint8_t>(state->bit_buffer);
  state->block[state->block_len + 1] = static_cast<std::uint8_t>(state->bit_buffer >> 8);
  const std::int32_t whole_bytes = state->bit_count >> 3;
  state->block_len += whole_bytes;
  state->bit_buffer >>= 8 * whole_bytes;
  state->bit_count &= 7;
  state->next_code = entry + new_string;
  // A plain selection of two values in registers becomes a conditional move,
  // one step shorter on the chain to the next lookup than the masks.
  const auto child = static_cast<std::int32_t>(held & 0xFFF);
  encoder.current = held != 0 ? child : pixel;
  // The entry just made is next_code - 1 (see lzw_encode_after_step).
  if ((state->block_len >= LZW_SUB_BLOCK_BYTES) | lzw_exceeds_width(state->next_code - 1, state->max_code) |
      (state->next_code == LZW_TABLE_SIZE)) {
    return lzw_encode_after_step(state);
  }
  return 0;
}

}  // namespace quendril
