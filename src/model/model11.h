// Byte model of compressed-file format version 1.1, the older format.
//
// Codes every byte as version 2.0 does in byte mode, with one escape pair for
// all bytes instead of 64 chosen by a hit history, successor lists of at most
// 64 bytes instead of 80, and no bit mode: the pixels of every image are
// ordinary bytes. Files of the two versions are not interchangeable.
//
// One record serves every file of a run, in one direction per file: a begin
// resets all statistics, then byte calls, then the matching finish. After a
// -1 the file is to be abandoned; nothing is rolled back.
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
inline constexpr std::int32_t MODEL11_SUCCESSORS = 64;

static_assert(MODEL11_SUCCESSORS <= SUCCESSOR_MAX_CAPACITY, "a list holds the model's successors");

struct Model11 {
  SymbolWindow window;              // order-0 counts of bytes coded after a miss
  SuccessorList* successors;        // 256 lists, one per previous byte; owned
  std::int32_t escape_counts[2];    // (miss, hit) for every byte
  std::int32_t prev_byte;           // last byte coded, 0..255
  ArithCoder coder;                 // bound to the stream given at begin
  SuccessorIndex successor_index[256];  // entry of every byte in each list
};

// Takes the record and then its block of 256 successor lists from alloc_hook.
// Gives null when either cannot be had (a record whose block is missing goes
// back through release_hook first). The contents stay undefined until a
// begin. A conversion state keeps the record for its whole life and gives it
// back with its block (model_release_with_successors).
Model11* model11_create();

// Resets every statistic: the window, all 256 lists (capacity 64), the escape
// pair to (1, 1) and prev_byte to 0. Both begins call it.
void model11_reset(Model11* model);

// Resets the model and starts its coder on `output`, which the caller owns and
// keeps open until after the finish. Gives 0, or -1 when `output` is null (the
// model has been reset all the same).
std::int32_t model11_begin_encode(Model11* model, ByteStream* output);

// Resets the model and starts its coder on `input`, reading the first 16 bits
// of the coded data at once. Gives 0, or -1 when `input` is null or holds
// fewer than 16 bits.
std::int32_t model11_begin_decode(Model11* model, ByteStream* input);

// Both directions of the byte step, side by side and inline for the reason
// the version 2.0 model's are. The decoder counts the escape pair as soon as
// the outcome is known, before the lists; the encoder once both steps are
// coded, before the lists.

// Codes `byte` (byte first, model second, like the standard library's
// character output), which must be 0..255. Gives 0, or -1: for a value out of
// range (then before any output and with no statistic changed), and when the
// coder cannot write.
inline std::int32_t model11_encode_byte(std::int32_t byte, Model11* model) {
  const std::int32_t hit =
      byte_steps_encode(byte, model->escape_counts, &model->successors[model->prev_byte],
                        &model->successor_index[model->prev_byte], &model->window, &model->coder);
  if (hit < 0) return -1;
  model->prev_byte = byte;
  return 0;
}

// Decodes the next byte, 0..255. Gives -1 when the coded data end before it
// is complete, or when the data point outside the statistics, which only a
// damaged stream does (say a hit while the previous byte's list is empty).
inline std::int32_t model11_decode_byte(Model11* model) {
  const std::int32_t hit = count_pair_decode(model->escape_counts, &model->coder);
  if (hit < 0) return -1;
  count_pair_update(model->escape_counts, hit);
  const std::int32_t byte =
      byte_steps_decode_symbol(hit, &model->successors[model->prev_byte],
                               &model->successor_index[model->prev_byte], &model->window, &model->coder);
  if (byte < 0) return -1;
  model->prev_byte = byte;
  return byte;
}

// Writes the coder's closing bits and completes the last byte. Gives 0, or -1
// when the stream cannot take them. The statistics are left as they are.
std::int32_t model11_finish_encode(Model11* model);

// Moves the input to the first whole byte after the coded data. Gives 0.
std::int32_t model11_finish_decode(Model11* model);

}  // namespace quendril
