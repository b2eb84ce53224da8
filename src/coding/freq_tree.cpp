#include "coding/freq_tree.h"

void freq_tree_build(FreqTree* tree, std::int32_t n) {
  std::int32_t* layer = tree->counts;
  while (n > 1) {
    std::int32_t* parent = layer + n;
    for (std::int32_t i = 0; i < n / 2; ++i) parent[i] = layer[2 * i] + layer[2 * i + 1];
    layer = parent;
    n /= 2;
  }
}

void freq_tree_add(std::int32_t symbol, std::int32_t delta, FreqTree* tree, std::int32_t n) {
  std::int32_t* layer = tree->counts;
  std::int32_t i = symbol;
  while (n > 0) {
    layer[i] += delta;
    layer += n;
    n /= 2;
    i /= 2;
  }
}

// Climbing from the leaf, every time the node is a right child its left
// sibling's whole subtree lies below the symbol.
std::int32_t freq_tree_prefix(std::int32_t symbol, const FreqTree* tree, std::int32_t n) {
  const std::int32_t* layer = tree->counts;
  std::int32_t sum = 0;
  std::int32_t i = symbol;
  while (i != 0) {
    if (i & 1) sum += layer[i - 1];
    layer += n;
    n /= 2;
    i /= 2;
  }
  return sum;
}

// Walks down from the layer of two entries; each layer below starts before
// the one above by its own size. The comparison is signed so that a left
// child of count 0 never takes the target.
std::int32_t freq_tree_find(std::int32_t target, const FreqTree* tree, std::int32_t* cum_low, std::int32_t n) {
  std::int32_t position = 2 * n - 4;
  std::int32_t size = 2;
  std::int32_t low = 0;
  std::int32_t i = 0;
  for (;;) {
    i = 2 * i;
    const std::int32_t left = tree->counts[position + i];
    if (left <= target) {
      target -= left;
      low += left;
      i += 1;
    }
    if (size >= n) break;
    size *= 2;
    position -= size;
  }
  *cum_low = low;
  return i;
}
