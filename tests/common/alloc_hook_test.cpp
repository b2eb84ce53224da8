// The shipped allocation entries: a block of any size including 0, the
// release of null, and a shrink that keeps the block's first bytes, in place
// for a large block.
#include "common/alloc_hook.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace quendril {}
using namespace quendril;

namespace {

TEST(AllocHook, GivesBlocksOfEverySizeAndTakesNullBack) {
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{4096}, std::size_t{1} << 20}) {
    void* block = alloc_hook(size);
    ASSERT_NE(block, nullptr) << size;
    std::memset(block, 0x5A, size);
    release_hook(block);
  }
  release_hook(nullptr);
}

TEST(ShrinkHook, KeepsTheFirstBytes) {
  for (const std::size_t size : {std::size_t{64}, std::size_t{1} << 22}) {
    auto* block = static_cast<std::uint8_t*>(alloc_hook(size));
    ASSERT_NE(block, nullptr);
    for (std::size_t i = 0; i < size; ++i) block[i] = static_cast<std::uint8_t>(i * 7);
    const std::size_t kept = size / 3 + 1;
    auto* shrunk = static_cast<std::uint8_t*>(shrink_hook(block, kept));
    ASSERT_NE(shrunk, nullptr);
    for (std::size_t i = 0; i < kept; ++i) ASSERT_EQ(shrunk[i], static_cast<std::uint8_t>(i * 7)) << i;
    // A large block shrinks where it is, without a copy (the sanitizers'
    // allocators move every block they resize).
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    if (size > (std::size_t{1} << 20)) {
      EXPECT_EQ(shrunk, block);
    }
#endif
    release_hook(shrunk);
  }
}

}  // namespace
