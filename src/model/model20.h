// Byte model of compressed-file format version 2.0, the default format.
//
// Every byte is coded in two steps of the model's own arithmetic coder: an
// escape decision (was the byte among the recent successors of the previous
// byte?) with one of 64 count pairs chosen by the hit/miss outcomes of the
// last six bytes, then the byte itself, within the successor list of the
// previous byte after a hit, or within the order-0 window of escaped bytes
// after a miss. The pixels of a one-bit-per-pixel image ("bit mode") are coded
// instead as single decisions with one of 16 count pairs chosen by the last
// four pixels of that image.
//
// Encoder and decoder update the same statistics after every byte, so both
// see the same counts for the next one. There is no end-of-data symbol: the
// caller knows from the GIF structure when to stop and then finishes.
//
// One record serves every file of a run, in one direction per file: a begin
// resets all statistics, then byte calls (each image's pixels bracketed by
// model20_set_pixel_bits / model20_end_pixels), then the matching finish.
// After a -1 the file is to be abandoned; nothing is rolled back.
#pragma once

#include <cstdint>

#include "coding/arith_coder.h"
#include "coding/successor_list.h"
#include "coding/symbol_window.h"
#include "model/byte_steps.h"
#include "model/count_pair.h"
#include "stream/byte_stream.h"

namespace quendril {

// Recent successors kept per previous byte.
inline constexpr std::int32_t MODEL20_SUCCESSORS = 80;
// Escape pairs: one per pattern of the last six hit flags.
inline constexpr std::int32_t MODEL20_ESCAPE_PAIRS = 64;
// Pixel pairs: one per pattern of the last four pixels.
inline constexpr std::int32_t MODEL20_BIT_PAIRS = 16;

static_assert(MODEL20_SUCCESSORS <= SUCCESSOR_MAX_CAPACITY, "a list holds the model's successors");
// The histories keep their last outcomes by masking (count_pair_history_push).
static_assert((MODEL20_ESCAPE_PAIRS & (MODEL20_ESCAPE_PAIRS - 1)) == 0, "escape pairs: a power of two");
static_assert((MODEL20_BIT_PAIRS & (MODEL20_BIT_PAIRS - 1)) == 0, "pixel pairs: a power of two");

struct Model20 {
  SymbolWindow window;                                  // order-0 counts of bytes coded after a miss
  SuccessorList* successors;                            // 256 lists, one per previous byte; owned
  std::int32_t escape_counts[MODEL20_ESCAPE_PAIRS][2];  // (miss, hit), chosen by hit_history
  std::int32_t prev_byte;                               // last byte coded in byte mode, 0..255
  std::int32_t hit_history;                             // last six hit flags, newest in bit 0
  std::int32_t bit_counts[MODEL20_BIT_PAIRS][2];        // (pixel 0, pixel 1), chosen by bit_history
  std::int32_t bit_history;                             // last four pixels of this image, newest in bit 0
  std::int32_t pixel_bits;                              // bits per pixel of the current image, 0 outside; 1 = bit mode
  ArithCoder coder;                                     // bound to the stream given at begin
  SuccessorIndex successor_index[256];                  // entry of every byte in each list
};

// Takes the record and then its block of 256 successor lists from alloc_hook.
// Gives null when either cannot be had (a record whose block is missing goes
// back through release_hook first). The contents stay undefined until a
// begin. A conversion state keeps the record for its whole life and gives it
// back with its block (model_release_with_successors).
Model20* model20_create();

// Resets every statistic: the window, all 256 lists (capacity 80), all escape
// pairs to (1, 1), prev_byte, hit_history and pixel_bits to 0. The bit pairs
// are set up only when bit mode is entered. Both begins call it.
void model20_reset(Model20* model);

// Resets the model and starts its coder on `output`, which the caller owns and
// keeps open until after the finish. Gives 0, or -1 when `output` is null (the
// model has been reset all the same).
std::int32_t model20_begin_encode(Model20* model, ByteStream* output);

// Resets the model and starts its coder on `input`, reading the first 16 bits
// of the coded data at once. Gives 0, or -1 when `input` is null or holds
// fewer than 16 bits.
std::int32_t model20_begin_decode(Model20* model, ByteStream* input);

// Called at the start of each image's pixels with its bits per pixel (1..8).
// With 1 the model enters bit mode with fresh pixel statistics (all 16 pairs
// (1, 1), bit_history 0); any other value keeps byte mode and changes nothing
// else. The byte statistics carry on untouched either way.
void model20_set_pixel_bits(Model20* model, std::int32_t bits);

// Called after each image's last pixel: back to byte mode.
void model20_end_pixels(Model20* model);

// Whether the current image's pixels are coded as single decisions.
inline bool model20_in_bit_mode(const Model20* model) { return model->pixel_bits == 1; }

// After a byte coded in byte mode, by either direction: it becomes the
// context of the next byte, and its escape outcome `hit` joins the history.
inline void model20_next_context(Model20* model, std::int32_t byte, std::int32_t hit) {
  model->prev_byte = byte;
  model->hit_history = count_pair_history_push(model->hit_history, hit, MODEL20_ESCAPE_PAIRS);
}

// Bit mode, both directions (model20.cpp): one pixel of a 1-bit image, 0
// or 1. The encoder refuses any other value with -1; the decoder gives -1
// when the coded data end.
std::int32_t model20_encode_pixel(std::int32_t pixel, Model20* model);
std::int32_t model20_decode_pixel(Model20* model);

// Byte mode, both directions. They are inline: the routing calls one of them
// for every byte and pixel, and a call would save and restore registers
// around each. The decoder counts the escape pair as soon as the outcome is
// known, the encoder once both steps are coded; the pair, the list and the
// window are independent, so the order of their updates does not change what
// the next byte sees.

// Codes `byte` (byte first, model second, like the standard library's
// character output). In byte mode the value must be 0..255; in bit mode it is
// one pixel and must be 0 or 1. Gives 0, or -1: for a value out of range
// (then before any output and with no statistic changed; a 1-bit image whose
// pixels carry 2 or 3 therefore fails instead of coming back altered), and
// when the coder cannot write (the byte's statistics are then not updated).
inline std::int32_t model20_encode_byte(std::int32_t byte, Model20* model) {
  if (model20_in_bit_mode(model)) return model20_encode_pixel(byte, model);
  const std::int32_t hit =
      byte_steps_encode(byte, model->escape_counts[model->hit_history], &model->successors[model->prev_byte],
                        &model->successor_index[model->prev_byte], &model->window, &model->coder);
  if (hit < 0) return -1;
  model20_next_context(model, byte, hit);
  return 0;
}

// Decodes the next value: a byte 0..255 in byte mode, a pixel 0 or 1 in bit
// mode. Gives -1 when the coded data end before it is complete, or when the
// data point outside the statistics, which only a damaged stream does (say a
// hit while the previous byte's list is empty).
inline std::int32_t model20_decode_byte(Model20* model) {
  if (model20_in_bit_mode(model)) return model20_decode_pixel(model);
  std::int32_t* pair = model->escape_counts[model->hit_history];
  const std::int32_t hit = count_pair_decode(pair, &model->coder);
  if (hit < 0) return -1;
  count_pair_update(pair, hit);
  const std::int32_t byte =
      byte_steps_decode_symbol(hit, &model->successors[model->prev_byte],
                               &model->successor_index[model->prev_byte], &model->window, &model->coder);
  if (byte < 0) return -1;
  model20_next_context(model, byte, hit);
  return byte;
}

// Writes the coder's closing bits and completes the last byte. Gives 0, or -1
// when the stream cannot take them. The statistics are left as they are.
std::int32_t model20_finish_encode(Model20* model);

// Moves the input to the first whole byte after the coded data. Gives 0.
std::int32_t model20_finish_decode(Model20* model);

}  // namespace quendril
