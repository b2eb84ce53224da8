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

#include <cstdint>

#include "lzw/lzw_state.h"
#include "stream/file_stream.h"

// A sub-block goes to the stream as soon as it holds this many bytes.
inline constexpr std::int32_t LZW_SUB_BLOCK_BYTES = 254;

// Starts an image: binds `stream` (not owned) with an empty sub-block and bit
// buffer, an empty table and no current string. The caller guarantees
// code_size 2..8.
void lzw_encode_begin(LzwState* state, FileStream* stream, std::int32_t code_size);

// Completes the image's data: the last string's code, the end code, the
// partly filled last byte (high bits 0), the last sub-block (unless the codes
// ended exactly on a full one) and the block terminator. The end code has the
// width at which a GIF decoder reads it after the last code, so its end check
// finds it even when it ends on a byte boundary. Gives 0, or -1 when the
// stream fails. Afterwards block_len is 0.
std::int32_t lzw_encode_end(LzwState* state);

// Internal operations, in the header for their inline callers.

// Empties the table: width code_size + 1, no entries above end_code, no
// child lists. Only child_head and the rows in use of pixel_pair_code are
// zeroed; stale nodes are never reached.
void lzw_encoder_clear(LzwState* state);

// Writes the collected sub-block (length byte, then its bytes) and empties
// it. 0, or -1 when the stream fails.
std::int32_t lzw_write_block(LzwState* state);

// The code of the current string extended by `pixel`, or -1 when the table
// has no such string. A code has at most one child per pixel value, so the
// walk is short. Needs current >= 0.
inline std::int32_t lzw_find_child(const LzwState* state, std::int32_t pixel) {
  const LzwEncoderFields& encoder = state->encoder;
  if (encoder.current < state->clear_code) {
    const std::int32_t code = encoder.pixel_pair_code[encoder.current * LZW_MAX_PIXELS + pixel];
    return code != 0 ? code : -1;
  }
  for (std::int32_t node = encoder.child_head[encoder.current]; node != 0; node = encoder.node_next[node]) {
    if (encoder.node_pixel[node] == pixel) return encoder.node_code[node];
  }
  return -1;
}

// Links the new entry `code` (prefix and suffix already set) at the head of
// its parent's child list, or for a single-pixel parent into the table by
// pixel.
inline void lzw_add_child(LzwState* state, std::int32_t code) {
  LzwEncoderFields& encoder = state->encoder;
  const std::int32_t parent = state->prefix[code];
  if (parent < state->clear_code) {
    encoder.pixel_pair_code[parent * LZW_MAX_PIXELS + state->suffix[code]] = static_cast<std::uint16_t>(code);
    return;
  }
  const std::int32_t node = encoder.node_count++;
  encoder.node_next[node] = encoder.child_head[parent];
  encoder.child_head[parent] = node;
  encoder.node_pixel[node] = state->suffix[code];
  encoder.node_code[node] = code;
}

// Appends `code` at the width in force (masked by max_code). Whole bytes go
// into the sub-block, which is written when it reaches 254 bytes. 0, or -1
// when that write fails.
inline std::int32_t lzw_put_code(std::int32_t code, LzwState* state) {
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

// The out-of-line part of lzw_encode_pixel: the first pixel of the image, or
// a pixel that does not extend the current string, which makes a new entry
// and puts the current string's code.
std::int32_t lzw_encode_new_string(std::int32_t pixel, LzwState* state);

// Takes the next pixel. Gives 0, or -1 when the output stream fails or the
// pixel is not below clear_code: such a pixel can only come from damaged
// compressed data, and is refused before it changes anything, so that no
// image with wrong pixels is written.
inline std::int32_t lzw_encode_pixel(std::int32_t pixel, LzwState* state) {
  if (static_cast<std::uint32_t>(pixel) >= static_cast<std::uint32_t>(state->clear_code)) return -1;
  LzwEncoderFields& encoder = state->encoder;
  if (encoder.current >= 0) {
    const std::int32_t child = lzw_find_child(state, pixel);
    if (child >= 0) {
      encoder.current = child;
      return 0;
    }
  }
  return lzw_encode_new_string(pixel, state);
}
