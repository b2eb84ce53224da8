#include "common/alloc_hook.h"

#include <cstdlib>

namespace quendril {

void* alloc_hook(std::size_t size) { return std::malloc(size == 0 ? 1 : size); }

void release_hook(void* block) { std::free(block); }

// glibc moves the pages of a block it took with mmap (mremap): no copy.
void* grow_hook(void* block, std::size_t size) { return std::realloc(block, size == 0 ? 1 : size); }

void* shrink_hook(void* block, std::size_t size) {
  void* shrunk = std::realloc(block, size == 0 ? 1 : size);
  return shrunk != nullptr ? shrunk : block;
}

}  // namespace quendril
