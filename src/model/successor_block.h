// The block of 256 successor lists that each model owns, one list per value
// of the previous byte, and the creation of a model record together with it.
#pragma once

#include <cstdint>

#include "coding/successor_list.h"
#include "common/alloc_hook.h"

namespace quendril {

inline constexpr std::int32_t MODEL_CONTEXTS = 256;

// Takes a model record and then its block of lists from alloc_hook. Gives
// null when either cannot be had; the record is given back first when only
// the block is missing. The contents are left to the model's reset.
template <typename Model>
Model* model_create_with_successors() {
  auto* model = static_cast<Model*>(alloc_hook(sizeof(Model)));
  if (model == nullptr) return nullptr;
  model->successors = static_cast<SuccessorList*>(alloc_hook(sizeof(SuccessorList) * MODEL_CONTEXTS));
  if (model->successors == nullptr) {
    release_hook(model);
    return nullptr;
  }
  return model;
}

// Gives back a record from model_create_with_successors with its block; null
// is accepted.
template <typename Model>
void model_release_with_successors(Model* model) {
  if (model == nullptr) return;
  release_hook(model->successors);
  release_hook(model);
}

// Empties every list of the block, gives it the model's capacity, and marks
// every byte as held by none of them in the lists' index (one per list).
inline void successor_block_reset(SuccessorList* lists, SuccessorIndex* index, std::int32_t capacity) {
  for (std::int32_t context = 0; context < MODEL_CONTEXTS; ++context) {
    successors_reset(&lists[context], capacity);
    successors_index_reset(&index[context]);
  }
}

}  // namespace quendril
