// Order-0 statistics of the last 1792 symbols added: each byte value counts
// 1 + its occurrences in the window, so no value ever has a count of 0.
//
// A symbol s owns [low, high) of the total, low being the sum of the counts
// of the symbols below s and high = low + count(s). The total (the tree's
// root) is 256 + fill, so 256..2048, within the coder's limit.
//
// Use per symbol x: encode window_lookup(x) with window_total as the total;
// decode with the coder's target for window_total and window_find of it;
// afterwards window_add(x) when the model so decides.
#pragma once

#include <cstdint>

#include "coding/byte_symbol.h"
#include "coding/freq_tree.h"

namespace quendril {

inline constexpr std::int32_t WINDOW_CAPACITY = 1792;

struct SymbolWindow {
  std::uint8_t ring[WINDOW_CAPACITY];  // the symbols added, circular
  std::int32_t fill;                   // entries of ring in use, 0..1792
  std::int32_t next;                   // where the next symbol goes; the oldest once full
  FreqTree tree;                       // leaf s = 1 + occurrences of s in ring
};

// Empties the window: every count 1, total 256. The ring's bytes are not
// cleared; only those written since are ever read.
void window_reset(SymbolWindow* window);

// Counts `symbol` (0..255) as the newest of the window; once 1792 are held,
// the oldest is taken out first (also when it is the same value). Gives 0, or
// -1 for a symbol outside 0..255 (negative ones included), changing nothing.
// Inline, as window_lookup: the encoder calls both for every byte after a
// miss, with the tree's size a constant that unrolls its walks. Once the
// window is full the oldest symbol's count moves to the new one, and the
// total stays.
inline std::int32_t window_add(SymbolWindow* window, std::int32_t symbol) {
  if (!symbol_is_byte(symbol)) return -1;
  if (window->fill == WINDOW_CAPACITY) {
    freq_tree_move(window->ring[window->next], symbol, &window->tree, FREQ_TREE_LEAVES);
  } else {
    ++window->fill;
    freq_tree_add(symbol, 1, &window->tree, FREQ_TREE_LEAVES);
  }
  window->ring[window->next] = static_cast<std::uint8_t>(symbol);
  if (++window->next == WINDOW_CAPACITY) window->next = 0;
  return 0;
}

// The count of `symbol` (at least 1) with its interval in *low, *high.
// Gives 0 for a symbol outside 0..255, and then writes neither output.
inline std::int32_t window_lookup(const SymbolWindow* window, std::int32_t symbol, std::int32_t* low,
                                  std::int32_t* high) {
  if (!symbol_is_byte(symbol)) return 0;
  const std::int32_t count = window->tree.counts[symbol];
  *low = freq_tree_prefix(symbol, &window->tree, FREQ_TREE_LEAVES);
  *high = *low + count;
  return count;
}

// The symbol whose interval [*low, *high) holds `target`. Gives -1 when the
// target is negative or not below the total (only damaged coded data leads
// there), and then writes neither output.
std::int32_t window_find(const SymbolWindow* window, std::int32_t target, std::int32_t* low, std::int32_t* high);

// The total of all counts, 256..2048: the coder's total for this window.
inline std::int32_t window_total(const SymbolWindow* window) { return window->tree.counts[FREQ_TREE_ENTRIES - 1]; }

}  // namespace quendril
