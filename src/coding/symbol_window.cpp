/*
 * Starts the window with equal counts and turns a decoder's target back into a symbol through the
 * tree.
 */
#include "coding/symbol_window.h"

namespace quendril {

void window_reset(SymbolWindow* window) {
  window->next = 0;
  window->fill = 0;
  for (std::int32_t s = 0; s < FREQ_TREE_LEAVES; ++s) window->tree.counts[s] = 1;
  freq_tree_build(&window->tree, FREQ_TREE_LEAVES);
}

std::int32_t window_find(const SymbolWindow* window, std::int32_t target, std::int32_t* low, std::int32_t* high) {
  // freq_tree_find only asserts this range, so a target outside it has to stop here.
  if (target < 0 || target >= window_total(window)) return -1;
  const std::int32_t symbol = freq_tree_find(target, &window->tree, low, FREQ_TREE_LEAVES);
  *high = *low + window->tree.counts[symbol];
  return symbol;
}

}  // namespace quendril
