/*
 * Sets up and closes the version 1.1 byte model around the inline byte calls: a begin clears the
 * statistics and then starts the coder, while a finish touches the coder alone.
 */
#include "model/model11.h"

#include "model/byte_steps.h"
#include "model/count_pair.h"
#include "model/successor_block.h"

namespace quendril {

Model11* model11_create() { return model_create_with_successors<Model11>(); }

void model11_reset(Model11* model) {
  window_reset(&model->window);
  successor_block_reset(model->successors, model->successor_index, MODEL11_SUCCESSORS);
  count_pair_reset(model->escape_counts);
  // The first byte is therefore looked up in list 0, which is still empty, so it is coded as a
  // miss.
  model->prev_byte = 0;
}

std::int32_t model11_begin_encode(Model11* model, ByteStream* output) {
  model11_reset(model);
  return arith_begin_encode(&model->coder, output);
}

std::int32_t model11_begin_decode(Model11* model, ByteStream* input) {
  model11_reset(model);
  return arith_begin_decode(&model->coder, input);
}

std::int32_t model11_finish_encode(Model11* model) { return arith_finish_encode(&model->coder); }

std::int32_t model11_finish_decode(Model11* model) {
  arith_finish_decode(&model->coder);
  return 0;
}

}  // namespace quendril
