#include "model/model20.h"

#include "model/byte_steps.h"
#include "model/count_pair.h"
#include "model/successor_block.h"

namespace quendril {

namespace {

// Counts the pixel in its pair and shifts it into the history.
void remember_pixel(Model20* model, std::int32_t pixel) {
  count_pair_update(model->bit_counts[model->bit_history], pixel);
  model->bit_history = count_pair_history_push(model->bit_history, pixel, MODEL20_BIT_PAIRS);
}

}  // namespace

std::int32_t model20_encode_pixel(std::int32_t pixel, Model20* model) {
  // A 1-bit image may still carry the LZW literals 2 and 3; a pixel pair has
  // room for 0 and 1 only, and anything else would come back as 1.
  if (pixel != 0 && pixel != 1) return -1;
  if (count_pair_encode(pixel, model->bit_counts[model->bit_history], &model->coder) < 0) return -1;
  remember_pixel(model, pixel);
  return 0;
}

std::int32_t model20_decode_pixel(Model20* model) {
  const std::int32_t pixel = count_pair_decode(model->bit_counts[model->bit_history], &model->coder);
  if (pixel < 0) return -1;
  remember_pixel(model, pixel);
  return pixel;
}

Model20* model20_create() { return model_create_with_successors<Model20>(); }

void model20_reset(Model20* model) {
  window_reset(&model->window);
  successor_block_reset(model->successors, model->successor_index, MODEL20_SUCCESSORS);
  for (auto& pair : model->escape_counts) count_pair_reset(pair);
  model->hit_history = 0;
  model->prev_byte = 0;
  model->pixel_bits = 0;
}

std::int32_t model20_begin_encode(Model20* model, ByteStream* output) {
  model20_reset(model);
  return arith_begin_encode(&model->coder, output);
}

std::int32_t model20_begin_decode(Model20* model, ByteStream* input) {
  model20_reset(model);
  return arith_begin_decode(&model->coder, input);
}

void model20_set_pixel_bits(Model20* model, std::int32_t bits) {
  model->pixel_bits = bits;
  if (bits != 1) return;
  // Every 1-bit image starts its pixel statistics afresh.
  for (auto& pair : model->bit_counts) count_pair_reset(pair);
  model->bit_history = 0;
}

void model20_end_pixels(Model20* model) { model->pixel_bits = 0; }

std::int32_t model20_finish_encode(Model20* model) { return arith_finish_encode(&model->coder); }

std::int32_t model20_finish_decode(Model20* model) {
  arith_finish_decode(&model->coder);
  return 0;
}

}  // namespace quendril
