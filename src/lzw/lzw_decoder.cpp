#include "lzw/lzw_decoder.h"

#include <bit>
#include <cstring>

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
  const std::int32_t parent = decoder.prev_code;
  decoder.first[entry] = decoder.first[parent];
  const std::uint64_t pixel = decoder.first[code];
  const std::int32_t parent_length = decoder.string_length[parent];
  decoder.string_length[entry] = static_cast<std::uint16_t>(parent_length + 1);
  // Both outcomes are formed and one chosen: whether the parent's last piece
  // is full follows the picture, not a pattern.
  const bool parent_piece_full = parent_length % LZW_PIECE_PIXELS == 0;
  const std::uint64_t extended = decoder.last_piece[parent] << 8 | pixel;
  decoder.last_piece[entry] = parent_piece_full ? pixel : extended;
  decoder.piece_link[entry] = parent_piece_full ? static_cast<std::int16_t>(parent) : decoder.piece_link[parent];
  if (state->next_code > state->max_code && state->next_code < LZW_TABLE_SIZE) lzw_widen(state);
}

// Stores the 8 pixels of `piece` at `at`, the low byte first.
void store_piece(std::uint8_t* at, std::uint64_t piece) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(at, &piece, sizeof piece);
  } else {
    for (std::int32_t i = 0; i < LZW_PIECE_PIXELS; ++i) at[i] = static_cast<std::uint8_t>(piece >> (8 * i));
  }
}

// Puts the string of `code` on the stack except its first pixel, which is
// returned: it would be the next pixel popped anyway.
std::int32_t deliver_string(LzwState* state, std::int32_t code) {
  LzwDecoderFields& decoder = state->decoder;
  const std::int32_t length = decoder.string_length[code];
  store_piece(decoder.stack, decoder.last_piece[code]);
  std::int32_t at = (length - 1) % LZW_PIECE_PIXELS + 1;
  for (std::int32_t link = decoder.piece_link[code]; link >= 0; link = decoder.piece_link[link]) {
    store_piece(decoder.stack + at, decoder.last_piece[link]);
    at += LZW_PIECE_PIXELS;
  }
  decoder.stack_count = length - 1;
  return decoder.first[code];
}

}  // namespace

void lzw_decoder_clear(LzwState* state) {
  lzw_reset_width(state);
  state->decoder.prev_code = -1;
}

void lzw_decode_begin(LzwState* state, FileStream* stream, std::int32_t code_size) {
  lzw_table_init(state, stream, code_size);
  lzw_decoder_clear(state);
  LzwDecoderFields& decoder = state->decoder;
  for (std::int32_t code = 0; code < state->clear_code; ++code) {
    decoder.first[code] = static_cast<std::uint8_t>(code);
    decoder.string_length[code] = 1;
    decoder.piece_link[code] = -1;
    decoder.last_piece[code] = static_cast<std::uint64_t>(code);
  }
  state->decoder.stack_count = 0;
}

std::int32_t lzw_read_sub_block(LzwState* state) {
  const std::int32_t n = stream_read_byte(state->stream);
  if (n <= 0) return -1;  // input ended, or the terminator in the middle of a code
  return load_block(state, n);
}

std::int32_t lzw_fill_across_blocks(LzwState* state) {
  while (state->bit_count < state->width) {
    if (state->block_pos < state->block_len) {
      state->bit_buffer |= state->block[state->block_pos++] << state->bit_count;
      state->bit_count += 8;
    } else if (lzw_read_sub_block(state) < 0) {
      return -1;
    }
  }
  return 0;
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
