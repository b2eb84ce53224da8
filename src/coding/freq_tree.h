// Cumulative counts of 256 symbols in layers (leaves first, root last), so
// that an add, a prefix sum and a search each take one entry per layer.
//
// Layout for n leaves: layer 0 (the leaves, symbol i at entry i) takes
// positions 0..n-1, each next layer of half the size follows right after the
// previous one, and entry i of a layer is the sum of entries 2i and 2i + 1 of
// the layer below. With 256 leaves the layers start at 0, 256, 384, 448, 480,
// 496, 504, 508, and the root (the total) is at 510.
//
// The operations take the number of leaves n, a power of two (always 256 in
// this program; freq_tree_find needs at least 2). They check no bounds;
// the asserts below state what their callers keep to.
#pragma once

#include <cassert>
#include <cstdint>

namespace quendril {

inline constexpr std::int32_t FREQ_TREE_LEAVES = 256;
inline constexpr std::int32_t FREQ_TREE_ENTRIES = 2 * FREQ_TREE_LEAVES - 1;

struct FreqTree {
  std::int32_t counts[FREQ_TREE_ENTRIES];  // 0..255 leaves, ..., 510 the total
};

// Sets every entry above the leaves from the n leaves, which the caller has
// filled in before.
void freq_tree_build(FreqTree* tree, std::int32_t n);

// The three walks are inline: the window calls them with n = 256, a constant
// that lets the compiler unroll them into straight code, one step per layer.

// Adds `delta` to the leaf of `symbol` (0..n-1) and to every entry above it,
// the root last: log2(n) + 1 entries. The caller keeps every leaf >= 0.
inline void freq_tree_add(std::int32_t symbol, std::int32_t delta, FreqTree* tree, std::int32_t n) {
  assert(symbol >= 0 && symbol < n && tree->counts[symbol] + delta >= 0);
  std::int32_t* layer = tree->counts;
  std::int32_t i = symbol;
  while (n > 0) {
    layer[i] += delta;
    layer += n;
    n /= 2;
    i /= 2;
  }
}

// Moves one count from the leaf of `from` to the leaf of `to` (both 0..n-1;
// the caller keeps every leaf >= 0), as freq_tree_add of -1 and then of +1
// would, without touching the root, whose total stays.
inline void freq_tree_move(std::int32_t from, std::int32_t to, FreqTree* tree, std::int32_t n) {
  assert(from >= 0 && from < n && to >= 0 && to < n && tree->counts[from] >= 1);
  std::int32_t* layer = tree->counts;
  while (n > 1) {
    --layer[from];
    ++layer[to];
    layer += n;
    n /= 2;
    from /= 2;
    to /= 2;
  }
}

// The sum of the counts of the symbols 0 .. symbol - 1 (0 for symbol 0), for
// symbol in 0..n-1. Climbing from the leaf, every time the node is a right
// child its left sibling's whole subtree lies below the symbol; the sibling
// is added masked by that bit rather than behind a test on it.
inline std::int32_t freq_tree_prefix(std::int32_t symbol, const FreqTree* tree, std::int32_t n) {
  assert(symbol >= 0 && symbol < n);
  const std::int32_t* layer = tree->counts;
  std::int32_t sum = 0;
  std::int32_t i = symbol;
  while (n > 1) {
    const std::int32_t right_child = -(i & 1);
    sum += layer[(i - 1) & right_child] & right_child;
    layer += n;
    n /= 2;
    i /= 2;
  }
  return sum;
}

// The symbol s with cum_low(s) <= target < cum_low(s) + count(s), with
// cum_low(s) stored in *cum_low. Requires 0 <= target < the total; the symbol
// found then always has a count of at least 1, since a subtree of count 0
// never holds the target. The root itself is not read. Walks down from the
// layer of two entries; each layer below starts before the one above by its
// own size. The comparison is signed so that a left child of count 0 never
// takes the target.
//
// Which way the walk turns is as good as random for a symbol coded after an
// escape, and a branch on it was mispredicted about every other layer, so
// each layer's turn is a mask (all ones to the right) that takes the left
// child's count away from the target and adds it to the low end.
inline std::int32_t freq_tree_find(std::int32_t target, const FreqTree* tree, std::int32_t* cum_low, std::int32_t n) {
  assert(n >= 2 && target >= 0 && target < tree->counts[2 * n - 2]);
  std::int32_t position = 2 * n - 4;
  std::int32_t size = 2;
  std::int32_t low = 0;
  std::int32_t i = 0;
  for (;;) {
    const std::int32_t left = tree->counts[position + 2 * i];
    const std::int32_t right = -static_cast<std::int32_t>(left <= target);
    target -= left & right;
    low += left & right;
    i = 2 * i - right;
    if (size >= n) break;
    size *= 2;
    position -= size;
  }
  *cum_low = low;
  return i;
}

}  // namespace quendril
