#include "test_support/alloc_faults.h"

#include <atomic>
#include <cstdlib>

namespace quendril {

namespace {
// Conversions on several threads allocate at once.
std::atomic<std::int64_t> calls_made{0};
std::atomic<std::int64_t> fail_countdown{0};  // 0: disarmed
}  // namespace

void* alloc_hook(std::size_t size) {
  calls_made.fetch_add(1, std::memory_order_relaxed);
  if (fail_countdown.load(std::memory_order_relaxed) > 0 &&
      fail_countdown.fetch_sub(1, std::memory_order_relaxed) == 1)
    return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}

void release_hook(void* block) { std::free(block); }

// A growth counts as a call of alloc_hook, and an armed failure may fall on it.
void* grow_hook(void* block, std::size_t size) {
  calls_made.fetch_add(1, std::memory_order_relaxed);
  if (fail_countdown.load(std::memory_order_relaxed) > 0 &&
      fail_countdown.fetch_sub(1, std::memory_order_relaxed) == 1)
    return nullptr;
  return std::realloc(block, size == 0 ? 1 : size);
}

void* shrink_hook(void* block, std::size_t size) {
  void* shrunk = std::realloc(block, size == 0 ? 1 : size);
  return shrunk != nullptr ? shrunk : block;
}

void alloc_hook_fail_nth(std::int64_t n) { fail_countdown.store(n > 0 ? n : 0, std::memory_order_relaxed); }

std::int64_t alloc_hook_calls() { return calls_made.load(std::memory_order_relaxed); }

}  // namespace quendril
