/*
 * Keeps a ring of symbols and a frequency tree in step: window_add changes both, window_lookup and
 * window_find read the tree alone, and window_reset must come first because they all build on its
 * counts.
 */
#include "coding/symbol_window.h"

#include "coding/byte_symbol.h"

void window_reset(SymbolWindow* window) {
  window->next = 0;
  window->fill = 0;
  for (std::int32_t s = 0; s < FREQ_TREE_LEAVES; ++s) window->tree.counts[s] = 1;
  freq_tree_build(&window->tree, FREQ_TREE_LEAVES);
}

// The oldest symbol leaves before the new one is counted, so a full window's
// total never passes 2048.
std::int32_t window_add(SymbolWindow* window, std::int32_t symbol) {
  if (!symbol_is_byte(symbol)) return -1;
  if (window->fill == WINDOW_CAPACITY) {
    // Once the ring is full, next is the oldest entry's slot, so that entry's count is taken off
    // before the new symbol overwrites it.
    freq_tree_add(window->ring[window->next], -1, &window->tree, FREQ_TREE_LEAVES);
  } else {
    ++window->fill;
  }
  window->ring[window->next] = static_cast<std::uint8_t>(symbol);
  window->next = (window->next + 1) % WINDOW_CAPACITY;
  freq_tree_add(symbol, 1, &window->tree, FREQ_TREE_LEAVES);
  return 0;
}

std::int32_t window_lookup(const SymbolWindow* window, std::int32_t symbol, std::int32_t* low, std::int32_t* high) {
  if (!symbol_is_byte(symbol)) return 0;
  const std::int32_t count = window->tree.counts[symbol];
  if (count > 0) {
    *low = freq_tree_prefix(symbol, &window->tree, FREQ_TREE_LEAVES);
    *high = *low + count;
  }
  return count;
}

std::int32_t window_find(const SymbolWindow* window, std::int32_t target, std::int32_t* low, std::int32_t* high) {
  // A target equal to the total is refused too: with a total of 256, 255 is the last valid one.
  if (target < 0 || target >= window_total(window)) return -1;
  const std::int32_t symbol = freq_tree_find(target, &window->tree, low, FREQ_TREE_LEAVES);
  *high = *low + window->tree.counts[symbol];
  return symbol;
}
