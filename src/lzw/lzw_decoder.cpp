#include "lzw/lzw_decoder.h"

#include <bit>
#include <cassert>
#include <cstring>

namespace quendril {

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

// The table's growth for one data code read after another: one entry, unless
// the table is full, and the width that follows.
void count_entry(LzwState* state) {
  if (state->next_code >= LZW_TABLE_SIZE) return;  // a full table takes no entries
  ++state->next_code;
  lzw_widen_as_decoder(state, state->next_code);
}

// Makes `entry` the string of `parent` followed by the first pixel of
// `code`. When `code` is the entry being made (the previous string
// repeated), its first pixel is the parent's, which is why first[] is set
// before it is read.
inline void make_entry(LzwDecoderFields* decoder, std::int32_t entry, std::int32_t parent, std::int32_t code) {
  decoder->first[entry] = decoder->first[parent];
  const std::uint64_t pixel = decoder->first[code];
  const std::int32_t parent_length = decoder->string_length[parent];
  decoder->string_length[entry] = static_cast<std::uint16_t>(parent_length + 1);
  // Both outcomes are formed and one chosen: whether the parent's last piece
  // is full follows the picture, not a pattern.
  const std::int32_t parent_piece_pixels = (parent_length - 1) % LZW_PIECE_PIXELS + 1;
  const bool parent_piece_full = parent_piece_pixels == LZW_PIECE_PIXELS;
  const std::uint64_t extended = decoder->last_piece[parent] | pixel << (8 * (parent_piece_pixels % LZW_PIECE_PIXELS));
  decoder->last_piece[entry] = parent_piece_full ? pixel : extended;
  decoder->piece_link[entry] = parent_piece_full ? static_cast<std::int16_t>(parent) : decoder->piece_link[parent];
}

// Stores the 8 pixels of `piece` at `at`, the low byte first.
void store_piece(std::uint8_t* at, std::uint64_t piece) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(at, &piece, sizeof piece);
  } else {
    for (std::int32_t i = 0; i < LZW_PIECE_PIXELS; ++i) at[i] = static_cast<std::uint8_t>(piece >> (8 * i));
  }
}

// Writes the string of `code` at stack[at] and gives the position after it.
// The last piece goes first, at the string's end, so that its spare bytes
// are overwritten by the string that follows; the linked pieces then fill
// the string from there down.
inline std::int32_t append_string(LzwDecoderFields* decoder, std::int32_t code, std::int32_t at) {
  const std::int32_t length = decoder->string_length[code];
  std::uint8_t* const start = decoder->stack + at;
  std::int32_t piece_at = length - ((length - 1) % LZW_PIECE_PIXELS + 1);
  store_piece(start + piece_at, decoder->last_piece[code]);
  for (std::int32_t link = decoder->piece_link[code]; link >= 0; link = decoder->piece_link[link]) {
    piece_at -= LZW_PIECE_PIXELS;
    store_piece(start + piece_at, decoder->last_piece[link]);
  }
  return at + length;
}

// Decodes the codes after the batch's first while fewer than
// LZW_BATCH_PIXELS pixels wait, as lzw_decode_pixel would, but only codes
// sure to succeed without a clear and without loading a sub-block: at least
// two bytes of the sub-block remain (a code takes at most two) and the code
// is a defined data code, which after another data code means any code up
// to next_code (an entry is made before it is looked up, or the table is
// full and holds every code below 4096). A code that is not taken is left
// unread. The reading state is kept in locals: the pixel stores could
// otherwise alias it.
void decode_ahead(LzwState* state) {
  LzwDecoderFields& decoder = state->decoder;
  const std::uint8_t* const block = state->block;
  const std::int32_t block_len = state->block_len;
  std::int32_t bit_buffer = state->bit_buffer;
  std::int32_t bit_count = state->bit_count;
  std::int32_t block_pos = state->block_pos;
  std::int32_t width = state->width;
  std::int32_t next_code = state->next_code;
  std::int32_t prev_code = decoder.prev_code;
  std::int32_t stack_end = decoder.stack_end;
  while (stack_end < LZW_BATCH_PIXELS && block_pos + 2 <= block_len) {
    const LzwCodeBytes taken = lzw_take_code_bytes(block + block_pos, bit_count, width);
    const std::int32_t bits = bit_buffer | taken.bits;
    const std::int32_t code = bits & ((1 << width) - 1);
    if (code == state->clear_code || code == state->end_code || code > next_code) break;
    bit_buffer = bits >> width;
    bit_count += 8 * taken.bytes - width;
    block_pos += taken.bytes;
    if (next_code < LZW_TABLE_SIZE) {
      make_entry(&decoder, next_code, prev_code, code);
      ++next_code;
      if (lzw_width_grows(next_code, (1 << width) - 1)) ++width;
    }
    prev_code = code;
    stack_end = append_string(&decoder, code, stack_end);
  }
  state->bit_buffer = bit_buffer;
  state->bit_count = bit_count;
  state->block_pos = block_pos;
  state->width = width;
  state->max_code = (1 << width) - 1;
  state->next_code = next_code;
  decoder.prev_code = prev_code;
  decoder.stack_end = stack_end;
}

}  // namespace

void lzw_decoder_clear(LzwState* state) {
  lzw_reset_width(state);
  state->decoder.prev_code = -1;
}

void lzw_decode_begin(LzwState* state, ByteStream* stream, std::int32_t code_size) {
  lzw_table_init(state, stream, code_size);
  lzw_decoder_clear(state);
  LzwDecoderFields& decoder = state->decoder;
  for (std::int32_t code = 0; code < state->clear_code; ++code) {
    decoder.first[code] = static_cast<std::uint8_t>(code);
    decoder.string_length[code] = 1;
    decoder.piece_link[code] = -1;
    decoder.last_piece[code] = static_cast<std::uint64_t>(code);
  }
  decoder.stack_count = 0;
  decoder.stack_end = 0;
}

std::int32_t lzw_read_sub_block(LzwState* state) {
  assert(state->block_pos == state->block_len);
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
  if (decoder.stack_count > 0) return decoder.stack[decoder.stack_end - decoder.stack_count--];
  decoder.stack_end = 0;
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
    if (decoder.prev_code >= 0 && state->next_code < LZW_TABLE_SIZE) {
      make_entry(&decoder, state->next_code, decoder.prev_code, code);
      count_entry(state);
    }
    // Still next_code: no entry could be made, so the code is undefined
    // (for instance end_code + 1 right after a clear).
    if (code == state->next_code) return -1;
    decoder.prev_code = code;
    decoder.stack_end = append_string(&decoder, code, 0);
    break;
  }
  decode_ahead(state);
  decoder.stack_count = decoder.stack_end - 1;
  return decoder.stack[0];
}

// Every pixel is in, and the restored GIF's raster data are written afresh
// with an end of their own, so whatever stands between the last pixel and the
// block terminator carries nothing: an end code, padding bits in place of it,
// codes for surplus pixels, a clear code, further sub-blocks. The rest of the
// sub-block at hand is passed over, and every sub-block after it up to the
// terminator. Codes read ahead never load a sub-block, so the sub-block at
// hand is the one that held the last pixel's code.
std::int32_t lzw_decode_end(LzwState* state) {
  state->block_pos = state->block_len;
  for (;;) {
    const std::int32_t n = stream_read_byte(state->stream);
    if (n == 0) return 0;
    if (n < 0 || load_block(state, n) < 0) return -1;  // the input ends before the terminator
  }
}

}  // namespace quendril
