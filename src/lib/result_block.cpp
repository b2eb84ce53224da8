/*
 * Shrinks a block to its used size through the shrink hook.
 */
#include "lib/result_block.h"

#include "common/alloc_hook.h"

namespace quendril {

std::uint8_t* result_block_trim(std::uint8_t* block, std::int64_t size, std::int64_t capacity) {
  // Size 0 returns the block unchanged, so the hook only gets sizes from 1 to capacity - 1.
  if (block == nullptr || size <= 0 || size >= capacity) return block;
  return static_cast<std::uint8_t*>(shrink_hook(block, static_cast<std::size_t>(size)));
}

}  // namespace quendril
