// The allocation entries of common/alloc_hook.h with a count and a failure
// switch, for the tests that fail each allocation of a path in turn. An
// executable that links alloc_faults.cpp gets these entries in place of the
// shipped ones (whose object the linker then does not take from the room's
// archive): the same blocks from the same allocator.
#pragma once

#include <cstdint>

#include "common/alloc_hook.h"

namespace quendril {

// alloc_hook_fail_nth(n) makes the n-th call of alloc_hook from now on give
// null (n = 1: the very next call); every other call succeeds. n <= 0
// disarms it. alloc_hook_calls() counts the calls made since start-up, so a
// test can first count the allocations of a path and then fail each in turn.
void alloc_hook_fail_nth(std::int64_t n);
std::int64_t alloc_hook_calls();

}  // namespace quendril
