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

}  // namespace quendril
