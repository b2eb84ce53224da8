// The coding steps of one byte that both models share: the escape decision
// with a given count pair, then the byte within the successor list of the
// previous byte (a hit) or within the order-0 window (a miss). The models
// differ in which pair they pass, in the capacity of their lists and in
// where they count the escape outcome; everything here is part of both file
// formats.
#pragma once

#include <cstdint>

#include "coding/arith_coder.h"
#include "coding/successor_list.h"
#include "coding/symbol_window.h"
#include "model/count_pair.h"

// Codes `byte` with the escape decision of `pair` and then within `list` or
// `window`, counting nothing. Gives the hit flag (1: found in `list`, 0: not),
// or -1: for a byte outside 0..255 (checked before anything is written) and
// when the coder cannot write.
inline std::int32_t byte_steps_encode(std::int32_t byte, const std::int32_t* pair, const SuccessorList* list,
                                      const SymbolWindow* window, ArithCoder* coder) {
  std::int32_t low = 0;
  std::int32_t high = 0;
  std::int32_t total = list->fill;
  const std::int32_t hit = successors_lookup(list, byte, &low, &high) > 0 ? 1 : 0;
  if (hit == 0) {
    // The window gives every byte value a count, so only an out-of-range
    // value finds none.
    if (window_lookup(window, byte, &low, &high) == 0) return -1;
    total = window_total(window);
  }
  if (count_pair_encode(hit, pair, coder) < 0) return -1;
  if (arith_encode(coder, low, high, total) < 0) return -1;
  return hit;
}

// Counts a coded byte: always in `list`, and in `window` after a miss.
// Gives 0, or -1 for a byte outside 0..255.
inline std::int32_t byte_steps_learn(std::int32_t byte, std::int32_t hit, SuccessorList* list, SymbolWindow* window) {
  if (successors_add(list, byte) < 0) return -1;
  if (hit == 0 && window_add(window, byte) < 0) return -1;
  return 0;
}

// Decodes the byte that follows an escape outcome `hit` and counts it as
// byte_steps_learn does. Gives the byte, or -1 when the coded data end or
// point outside the statistics (a hit while `list` is empty, which only a
// damaged stream gives).
inline std::int32_t byte_steps_decode_symbol(std::int32_t hit, SuccessorList* list, SymbolWindow* window,
                                             ArithCoder* coder) {
  std::int32_t low = 0;
  std::int32_t high = 0;
  std::int32_t byte = -1;
  std::int32_t total = 0;
  if (hit != 0) {
    // An empty list has no interval to point at; the coder is not asked for
    // a target of a total of 0.
    total = list->fill;
    if (total <= 0) return -1;
    byte = successors_find(list, arith_target(coder, total), &low, &high);
  } else {
    total = window_total(window);
    byte = window_find(window, arith_target(coder, total), &low, &high);
  }
  if (byte < 0) return -1;
  if (arith_decode(coder, low, high, total) < 0) return -1;
  if (byte_steps_learn(byte, hit, list, window) < 0) return -1;
  return byte;
}
