// Every allocation of the program and the library goes through these two
// entries. Both are safe to call from several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quendril {

// Takes a block of `size` bytes from the standard allocator, or gives null
// when memory is short (or when a test has armed a failure, below). The
// contents are undefined.
void* alloc_hook(std::size_t size);

// Gives back a block from alloc_hook; null is accepted and ignored.
void release_hook(void* block);

// Gives back the end of a block from alloc_hook, keeping its first `size`
// bytes (1 or more, and no more than the block has): gives the block, moved
// or not, to use from then on in place of `block`. It cannot fail: where the
// allocator cannot shrink it, the block stays as it was. A large block
// shrinks in place, without a copy.
void* shrink_hook(void* block, std::size_t size);

// Makes a block from alloc_hook (or null) `size` bytes long, keeping its
// first bytes as far as both sizes reach: gives the block, moved or not, or
// null when memory is short (or a test's armed failure, which counts it as
// a call of alloc_hook), and then the old block stays as it was. A large
// block grows in place where the address space allows, without a copy, so
// that growing it never holds the old and the new block at once.
void* grow_hook(void* block, std::size_t size);

// Test support. alloc_hook_fail_nth(n) makes the n-th call of alloc_hook from
// now on give null (n = 1: the very next call); every other call succeeds.
// n <= 0 disarms it. alloc_hook_calls() counts the calls made since start-up,
// so a test can first count the allocations of a path and then fail each in
// turn.
void alloc_hook_fail_nth(std::int64_t n);
std::int64_t alloc_hook_calls();

}  // namespace quendril
