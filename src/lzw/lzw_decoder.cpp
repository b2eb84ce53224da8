#include "lzw/lzw_decoder.h"

namespace {

// Reads the n data bytes of a sub-block whose length byte has been taken.
std::int32_t load_block(LzwState* state, std::int32_t n) {
  if (stream_read_block(state->block, static_cast<std::uint32_t>(n), state->stream) != static_cast<std::uint32_t>(n)) {
    return -1;
  }
  state->block_len = n;
  state->block_pos = 0;
  return 0;
}

// The entry the previous string makes with the first pixel of `code`. When
// `code` is the entry being made (the previous string repeated), its first
// pixel is the previous string's, which is why first[] is set before it is
// read.
void add_entry(LzwState* state, std::int32_t code) {
  LzwDecoderFields& decoder = state->decoder;
  const std::int32_t entry = state->next_code++;
  state->prefix[entry] = decoder.prev_code;
  decoder.first[entry] = decoder.first[decoder.prev_code];
  state->suffix[entry] = decoder.first[code];
  if (state->next_code > state->max_code && state->next_code < LZW_TABLE_SIZE) lzw_widen(state);
}

// Puts the string of `code` on the stack except its first pixel, which is
// returned: it would be the next pixel popped anyway.
std::int32_t deliver_string(LzwState* state, std::int32_t code) {
  LzwDecoderFields& decoder = state->decoder;
  while (state->prefix[code] >= 0) {
    decoder.stack[decoder.stack_count++] = state->suffix[code];
    code = state->prefix[code];
  }
  return state->suffix[code];
}

}  // namespace

void lzw_decoder_clear(LzwState* state) {
  lzw_reset_width(state);
  state->decoder.prev_code = -1;
}

void lzw_decode_begin(LzwState* state, FileStream* stream, std::int32_t code_size) {
  lzw_table_init(state, stream, code_size);
  lzw_decoder_clear(state);
  for (std::int32_t code = 0; code < state->clear_code; ++code) {
    state->decoder.first[code] = static_cast<std::uint8_t>(code);
  }
  state->decoder.stack_count = 0;
}

std::int32_t lzw_read_sub_block(LzwState* state) {
  const std::int32_t n = stream_read_byte(state->stream);
  if (n <= 0) return -1;  // input ended, or the terminator in the middle of a code
  return load_block(state, n);
}

std::int32_t lzw_decode_pixel(LzwState* state) {
  LzwDecoderFields& decoder = state->decoder;
  if (decoder.stack_count > 0) return decoder.stack[--decoder.stack_count];
  for (;;) {
    const std::int32_t code = lzw_read_code(state);
    if (code < 0) return -1;
    if (code == state->end_code) return -1;  // the data end before the image's last pixel
    if (code > state->next_code) return -1;
    if (code == state->clear_code) {
      lzw_decoder_clear(state);
      continue;
    }
    // A full table takes no entries: every code up to 4095 stays valid until
    // the next clear code.
    if (decoder.prev_code >= 0 && state->next_code < LZW_TABLE_SIZE) add_entry(state, code);
    // Still next_code: no entry could be made, so the code is undefined
    // (for instance end_code + 1 right after a clear).
    if (code == state->next_code) return -1;
    decoder.prev_code = code;
    return deliver_string(state, code);
  }
}

std::int32_t lzw_decode_end(LzwState* state) {
  if (state->block_pos == state->block_len) {
    const std::int32_t n = stream_read_byte(state->stream);
    if (n == 0) return 0;  // terminator right after the used-up sub-block
    if (n < 0) return -1;
    if (load_block(state, n) < 0) return -1;
  }
  if (lzw_read_code(state) != state->end_code) return -1;
  return stream_read_byte(state->stream) == 0 ? 0 : -1;
}
