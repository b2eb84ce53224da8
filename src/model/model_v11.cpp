/*
 * Brackets one coded file for a model record: both begins put the statistics in the same state,
 * without which the decoder could not follow the encoder, before binding the coder to its stream.
 */
#include "model/model_v11.h"

#include "model/byte_steps.h"
#include "model/count_pair.h"
#include "model/successor_block.h"

namespace quendril {

ModelV11* model11_create() { return model_create_with_successors<ModelV11>(); }

void model11_reset(ModelV11* model) {
  window_reset(&model->window);
  successor_block_reset(model->successors, model->successor_index, MODEL11_SUCCESSORS);
  // With both counts at 1, the first escape decision has a total of 2 and a miss owns [0, 1).
  count_pair_reset(model->escape_counts);
  model->prev_byte = 0;
}

std::int32_t model11_begin_encode(ModelV11* model, FileStream* output) {
  model11_reset(model);
  return arith_begin_encode(&model->coder, output);
}

std::int32_t model11_begin_decode(ModelV11* model, FileStream* input) {
  model11_reset(model);
  return arith_begin_decode(&model->coder, input);
}

std::int32_t model11_finish_encode(ModelV11* model) { return arith_finish_encode(&model->coder); }

std::int32_t model11_finish_decode(ModelV11* model) {
  arith_finish_decode(&model->coder);
  return 0;
}

}  // namespace quendril
