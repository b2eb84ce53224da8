#include "lzw/lzw_state.h"

void lzw_table_init(LzwState* state, FileStream* stream, std::int32_t code_size) {
  state->stream = stream;
  state->block_len = 0;
  state->block_pos = 0;
  state->bit_count = 0;
  state->bit_buffer = 0;
  state->code_size = code_size;
  state->clear_code = 1 << code_size;
  state->end_code = state->clear_code + 1;
  for (std::int32_t code = 0; code < state->clear_code; ++code) {
    state->prefix[code] = -1;
    state->suffix[code] = static_cast<std::uint8_t>(code);
  }
}
