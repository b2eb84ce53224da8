#include "common/alloc_hook.h"

#include <cstdlib>

namespace {
std::int64_t calls_made = 0;
std::int64_t fail_countdown = 0;  // 0: disarmed
}  // namespace

void* alloc_hook(std::size_t size) {
  ++calls_made;
  if (fail_countdown > 0 && --fail_countdown == 0) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}

void release_hook(void* block) { std::free(block); }

void alloc_hook_fail_nth(std::int64_t n) { fail_countdown = n > 0 ? n : 0; }

std::int64_t alloc_hook_calls() { return calls_made; }
