#include "lzw/lzw_encoder.h"

#include <cstring>

void lzw_encoder_clear(LzwState* state) {
  lzw_reset_width(state);
  std::memset(state->encoder.child_head, 0, sizeof state->encoder.child_head);
  const auto rows_in_use = static_cast<std::size_t>(state->clear_code);
  std::memset(state->encoder.pixel_pair_code, 0, rows_in_use * LZW_MAX_PIXELS * sizeof(std::uint16_t));
  state->encoder.node_count = 1;  // node 0 ends every list
}

void lzw_encode_begin(LzwState* state, FileStream* stream, std::int32_t code_size) {
  lzw_table_init(state, stream, code_size);
  lzw_encoder_clear(state);
  state->encoder.current = -1;
}

std::int32_t lzw_write_block(LzwState* state) {
  if (stream_write_byte(state->block_len, state->stream) < 0) return -1;
  const auto count = static_cast<std::uint32_t>(state->block_len);
  if (stream_write_block(state->block, count, state->stream) != count) return -1;
  state->block_len = 0;
  return 0;
}

std::int32_t lzw_encode_new_string(std::int32_t pixel, LzwState* state) {
  LzwEncoderFields& encoder = state->encoder;
  if (encoder.current < 0) {
    // Every image's data begin with a clear code.
    encoder.current = pixel;
    return lzw_put_code(state->clear_code, state);
  }
  // The entry goes in before its parent's code is put and the width grows
  // after that code, which is the point at which a GIF decoder widens.
  const std::int32_t entry = state->next_code++;
  state->prefix[entry] = encoder.current;
  state->suffix[entry] = static_cast<std::uint8_t>(pixel);
  lzw_add_child(state, entry);
  if (lzw_put_code(encoder.current, state) < 0) return -1;
  encoder.current = pixel;
  if (state->next_code == LZW_TABLE_SIZE) {
    // Never used full: the clear follows the code that added entry 4095, at
    // 12 bits, and the pixel just taken starts the new table's first string.
    if (lzw_put_code(state->clear_code, state) < 0) return -1;
    lzw_encoder_clear(state);
  } else if (entry > state->max_code) {
    lzw_widen(state);
  }
  return 0;
}

namespace {

// Having read the last string's code, a GIF decoder has made one entry for
// every code since the clear but the first, as this encoder has, and widens
// when that makes next_code exceed max_code. The same test here gives the end
// code the width the decoder reads it with. At the width in force, an end
// code ending on a byte boundary would have its last bit sought in the block
// terminator, and our own end check would refuse the restored file.
void widen_as_decoder_after_last_code(LzwState* state) {
  if (state->next_code > state->max_code && state->next_code < LZW_TABLE_SIZE) lzw_widen(state);
}

}  // namespace

std::int32_t lzw_encode_end(LzwState* state) {
  if (state->encoder.current >= 0) {
    if (lzw_put_code(state->encoder.current, state) < 0) return -1;
    widen_as_decoder_after_last_code(state);
  }
  if (lzw_put_code(state->end_code, state) < 0) return -1;
  if (state->bit_count > 0) {
    state->block[state->block_len++] = static_cast<std::uint8_t>(state->bit_buffer);
    state->bit_count = 0;
    state->bit_buffer = 0;
  }
  if (state->block_len > 0 && lzw_write_block(state) < 0) return -1;
  return stream_write_byte(0, state->stream) < 0 ? -1 : 0;
}
