// Cumulative counts of 256 symbols in layers (leaves first, root last), so
// that an add, a prefix sum and a search each take one entry per layer.
#pragma once

#include <cstdint>

inline constexpr std::int32_t FREQ_TREE_LEAVES = 256;
inline constexpr std::int32_t FREQ_TREE_ENTRIES = 2 * FREQ_TREE_LEAVES - 1;

struct FreqTree {
  std::int32_t counts[FREQ_TREE_ENTRIES];  // 0..255 leaves, ..., 510 the total
};
