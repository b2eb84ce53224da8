// Every allocation of the program and the library goes through these entries.
// They keep no state of their own and are safe to call from several threads
// at once. The tests link a counting form in their place, which can fail a
// chosen allocation; the program and the library have only this one.
#pragma once

#include <cstddef>

namespace quendril {

// Takes a block of `size` bytes from the standard allocator, or gives null
// when memory is short. The contents are undefined.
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
// null when memory is short, and then the old block stays as it was. A large
// block grows in place where the address space allows, without a copy, so
// that growing it never holds the old and the new block at once.
void* grow_hook(void* block, std::size_t size);

}  // namespace quendril
