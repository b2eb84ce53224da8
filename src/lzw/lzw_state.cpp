/*
 * Rebinds the shared record to a new image; width and max_code stay stale until lzw_reset_width
 * runs.
 */
#include "lzw/lzw_state.h"

namespace quendril {

void lzw_table_init(LzwState* state, ByteStream* stream, std::int32_t code_size) {
  assert(code_size >= 2 && code_size <= 8);
  state->stream = stream;
  state->block_len = 0;
  state->block_pos = 0;
  state->bit_count = 0;
  state->bit_buffer = 0;
  state->code_size = code_size;
  // With code_size 8, pixels take codes 0..255, clear is 256 and end is 257.
  state->clear_code = 1 << code_size;
  state->end_code = state->clear_code + 1;
}

}  // namespace quendril
