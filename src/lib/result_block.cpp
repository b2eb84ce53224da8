#include "lib/result_block.h"

#include <cstring>

#include "common/alloc_hook.h"

std::uint8_t* result_block_trim(std::uint8_t* block, std::int64_t size, std::int64_t capacity) {
  if (block == nullptr || size <= 0 || size >= capacity) return block;
  auto* trimmed = static_cast<std::uint8_t*>(alloc_hook(static_cast<std::size_t>(size)));
  if (trimmed == nullptr) return block;
  std::memcpy(trimmed, block, static_cast<std::size_t>(size));
  release_hook(block);
  return trimmed;
}
