// A result handed to the caller in a block of its own size. A growing output
// doubles its block, so a result may sit in one of up to twice its size (and
// a small one in the first block of 64 KiB); the slack goes back before the
// caller gets it.
#pragma once

#include <cstdint>

namespace quendril {

// Gives a block of exactly `size` bytes holding the first `size` of `block`
// (of `capacity` bytes, from alloc_hook), to use in its place: `block`
// itself where it is of that size already.
std::uint8_t* result_block_trim(std::uint8_t* block, std::int64_t size, std::int64_t capacity);

}  // namespace quendril
