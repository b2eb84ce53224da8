// Order-0 statistics of the last 1792 symbols added: each byte value counts
// 1 + its occurrences in the window, so no value ever has a count of 0.
#pragma once

#include <cstdint>

#include "coding/freq_tree.h"

inline constexpr std::int32_t WINDOW_CAPACITY = 1792;

struct SymbolWindow {
  std::uint8_t ring[WINDOW_CAPACITY];  // the symbols added, circular
  std::int32_t fill;                   // entries of ring in use, 0..1792
  std::int32_t next;                   // where the next symbol goes; the oldest once full
  FreqTree tree;                       // leaf s = 1 + occurrences of s in ring
};
