#include "lzw/lzw_encoder.h"

#include <cassert>
#include <cstring>

namespace quendril {

namespace {

constexpr std::int32_t LZW_PROBE_STRIDE = 1237;

constexpr std::int32_t LZW_LONG_STRING_PIXELS = 3;

// Whether no slot holds a string, as after a clear whose caller kept to its
// contract (only the entries since the last clear in use).
[[maybe_unused]] bool no_slot_in_use(const LzwEncoderFields& encoder) {
  for (const std::uint32_t slot : encoder.string_slot) {
    if (slot != 0) return false;
  }
  return true;
}

}  // namespace

void lzw_encoder_clear(LzwState* state) {
  LzwEncoderFields& encoder = state->encoder;
  for (std::int32_t code = state->end_code + 1; code < state->next_code; ++code) {
    encoder.string_slot[encoder.slot_of_code[code]] = 0;
  }
  assert(no_slot_in_use(encoder));
  lzw_reset_width(state);
}

void lzw_encode_begin(LzwState* state, ByteStream* stream, std::int32_t code_size) {
  lzw_table_init(state, stream, code_size);
  // The storage may hold the decoder's fields or an earlier image's table.
  std::memset(state->encoder.string_slot, 0, sizeof state->encoder.string_slot);
  lzw_reset_width(state);
  state->encoder.current = -1;
  state->encoder.pixels_in_block = 0;
  state->encoder.strings_run_long = false;
}

std::int32_t lzw_write_block(LzwState* state) {
  if (stream_write_byte(state->block_len, state->stream) < 0) return -1;
  const auto count = static_cast<std::uint32_t>(state->block_len);
  if (stream_write_block(state->block, count, state->stream) != count) return -1;
  state->block_len = 0;
  return 0;
}

std::int32_t lzw_probe_slot(const LzwState* state, std::uint32_t key, std::int32_t slot) {
  // Neighbouring slots hold the same pixel's strings of neighbouring codes,
  // so the search leaps by an odd stride, which still visits every slot.
  for (;;) {
    slot = (slot + LZW_PROBE_STRIDE) & (LZW_STRING_SLOTS - 1);
    const std::uint32_t held = state->encoder.string_slot[slot];
    if (held == 0 || held >> 12 == key) return slot;
  }
}

std::int32_t lzw_encode_first_pixel(std::int32_t pixel, LzwState* state) {
  state->encoder.current = pixel;
  return lzw_put_code(state->clear_code, state);
}

namespace {

// From the pixels of the sub-block just written (254 bytes hold 2032 / width
// codes): whether the strings are long enough for the encoder to stop at a
// found string by a branch.
void choose_step_for_string_lengths(LzwState* state) {
  LzwEncoderFields& encoder = state->encoder;
  encoder.strings_run_long = encoder.pixels_in_block * state->width > LZW_LONG_STRING_PIXELS * 8 * LZW_SUB_BLOCK_BYTES;
  encoder.pixels_in_block = 0;
}

// Writes the first 254 collected bytes as a sub-block; the one byte that a
// two-byte code step may have stored beyond them starts the next sub-block.
std::int32_t write_full_block(LzwState* state) {
  const std::int32_t beyond = state->block_len - LZW_SUB_BLOCK_BYTES;
  const std::uint8_t carried = state->block[LZW_SUB_BLOCK_BYTES];
  state->block_len = LZW_SUB_BLOCK_BYTES;
  if (lzw_write_block(state) < 0) return -1;
  state->block[0] = carried;
  state->block_len = beyond;
  choose_step_for_string_lengths(state);
  return 0;
}

}  // namespace

std::int32_t lzw_encode_after_step(LzwState* state) {
  if (state->block_len >= LZW_SUB_BLOCK_BYTES && write_full_block(state) < 0) return -1;
  if (state->next_code == LZW_TABLE_SIZE) {
    // Never used full: the clear follows the code that added entry 4095, at
    // 12 bits, and the pixel just taken starts the new table's first string.
    if (lzw_put_code(state->clear_code, state) < 0) return -1;
    lzw_encoder_clear(state);
  } else {
    // The encoder makes a string's entry when it puts the string's code; a
    // decoder can make it only once it reads the next code, whose first
    // pixel ends the entry. So a decoder that has read the code just put
    // has one entry fewer, and the widening rule applies to next_code - 1:
    // the code put with the new entry keeps the old width, and every later
    // one has the new width, as the decoder reads them.
    lzw_widen_as_decoder(state, state->next_code - 1);
  }
  return 0;
}

namespace {

// Having read the last string's code, a GIF decoder has made one entry for
// every code since the clear but the first, as this encoder has (the last
// code makes no entry here), so the widening rule applies to next_code
// itself. That gives the end code the width the decoder reads it with. At
// the width in force, an end code ending on a byte boundary would have its
// last bit sought in the block terminator, and our own end check would
// refuse the restored file.
void widen_as_decoder_after_last_code(LzwState* state) { lzw_widen_as_decoder(state, state->next_code); }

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

}  // namespace quendril
