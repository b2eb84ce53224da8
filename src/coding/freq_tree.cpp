/*
 * Fills the layers above the leaves from the bottom up, n - 1 additions in all.
 */
#include "coding/freq_tree.h"

namespace quendril {

void freq_tree_build(FreqTree* tree, std::int32_t n) {
  std::int32_t* layer = tree->counts;
  while (n > 1) {
    std::int32_t* parent = layer + n;
    for (std::int32_t i = 0; i < n / 2; ++i) parent[i] = layer[2 * i] + layer[2 * i + 1];
    layer = parent;
    n /= 2;
  }
}

}  // namespace quendril
