#include "common/alloc_hook.h"

#include <cstdlib>

namespace quendril {

void* alloc_hook(std::size_t size) { return std::malloc(size == 0 ? 1 : size); }

void release_hook(void* block) { std::free(block); }

void* shrink_hook(void* block, std::size_t size) {
  void* shrunk = std::realloc(block, size == 0 ? 1 : size);
  return shrunk != nullptr ? shrunk : block;
}

}  // namespace quendril
