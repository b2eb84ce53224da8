// The coding steps of one byte that both models share: the escape decision
// with a given count pair, then the byte within the successor list of the
// previous byte (a hit) or within the order-0 window (a miss). The models
// differ in which pair they pass and in the capacity of their lists;
// everything here is part of both file formats.
#pragma once

#include <cstdint>

#include "coding/arith_coder.h"
#include "coding/byte_symbol.h"
#include "coding/successor_list.h"
#include "coding/symbol_window.h"
#include "model/count_pair.h"

namespace quendril {

// The totals the steps hand to the coder: a list's fill and the window's
// total, which stay within the coder's limit.
static_assert(SUCCESSOR_MAX_CAPACITY <= ARITH_MAX_TOTAL, "a list's total stays within the coder's limit");
static_assert(FREQ_TREE_LEAVES + WINDOW_CAPACITY <= ARITH_MAX_TOTAL, "the window's total stays within the coder's limit");

// A hit in a list that holds a single distinct byte: that byte owns the
// whole total, and coding the whole interval leaves the coder's interval as
// it is (between steps it never needs a doubling), so the step is skipped on
// both sides. Runs of one colour make this the most common step of all.
inline bool byte_steps_owns_whole_list(std::int32_t hit, const SuccessorList* list) {
  return hit != 0 && list->distinct == 1;
}

// Counts a coded byte (0..255): always in `list` (keeping its `index`), and
// in `window` after a miss.
inline void byte_steps_learn(std::int32_t byte, std::int32_t hit, SuccessorList* list, SuccessorIndex* index,
                             SymbolWindow* window) {
  successors_add_indexed(list, index, byte);
  if (hit == 0) window_add(window, byte);
}

// Codes `byte` with the escape decision of `pair` and then within `list`
// (whose index is `index`) or `window`, and counts it: in the pair, and as
// byte_steps_learn does. Gives the escape outcome (1 for a hit, 0 for a
// miss), or -1: for a byte outside 0..255 (checked before anything is
// written) and when the coder cannot write (then nothing is counted). Where
// the coder is sure of its room the byte is counted before its steps
// (model/DESIGN.md: Counting before coding).
inline std::int32_t byte_steps_encode(std::int32_t byte, std::int32_t* pair, SuccessorList* list,
                                      SuccessorIndex* index, SymbolWindow* window, ArithCoder* coder) {
  if (!symbol_is_byte(byte)) return -1;
  const std::int32_t count0 = pair[0];
  const std::int32_t count1 = pair[1];
  std::int32_t low = 0;
  std::int32_t high = 0;
  std::int32_t total = list->fill;
  const std::int32_t entry = successors_entry_indexed(index, byte);
  const std::int32_t hit = entry < list->distinct ? 1 : 0;
  const bool whole_list = byte_steps_owns_whole_list(hit, list);
  if (whole_list) {
    // Nothing to code, so nothing to sum.
  } else if (hit != 0) {
    successors_interval(list, entry, &low, &high);
  } else {
    window_lookup(window, byte, &low, &high);
    total = window_total(window);
  }
  if ((hit != 0 ? count1 : count0) <= 0) return -1;
  const bool counted_first = arith_encoder_sure_of_room(coder);
  if (counted_first) {
    count_pair_store_counted(pair, count0, count1, hit);
    byte_steps_learn(byte, hit, list, index, window);
  }
  if (arith_encode_decision(coder, hit, count0, count0 + count1) < 0) return -1;
  if (!whole_list && arith_encode(coder, low, high, total) < 0) return -1;
  if (!counted_first) {
    count_pair_store_counted(pair, count0, count1, hit);
    byte_steps_learn(byte, hit, list, index, window);
  }
  return hit;
}

// Decodes the byte that follows an escape outcome `hit` and counts it as
// byte_steps_learn does. Gives the byte, or -1 when the coded data end or
// point outside the statistics (a hit while `list` is empty, which only a
// damaged stream gives).
inline std::int32_t byte_steps_decode_symbol(std::int32_t hit, SuccessorList* list, SuccessorIndex* index,
                                             SymbolWindow* window, ArithCoder* coder) {
  std::int32_t low = 0;
  std::int32_t high = 0;
  std::int32_t byte = -1;
  std::int32_t total = 0;
  if (hit != 0) {
    // An empty list has no interval to point at; the coder is not asked for
    // a target of a total of 0.
    total = list->fill;
    if (total <= 0) return -1;
    if (byte_steps_owns_whole_list(hit, list)) {
      byte = list->symbols[0];
      byte_steps_learn(byte, hit, list, index, window);
      return byte;
    }
    if (arith_target_below(coder, total, list->counts[0])) {
      // The first entry of a list is mostly its context's most frequent byte
      // (entries only move when a byte leaves the list), so it holds most
      // targets of well-predicted data; it is told without the division
      // that the target takes, which would stand in the way of every step
      // after it. Its interval is mostly most of the total, so its step
      // mostly makes no doubling.
      high = list->counts[0];
      byte = list->symbols[0];
      byte_steps_learn(byte, hit, list, index, window);
      return arith_decode_mostly_kept(coder, 0, high, total) < 0 ? -1 : byte;
    }
    const std::int32_t entry = successors_find_entry(list, arith_target(coder, total), &low, &high);
    if (entry < 0) return -1;
    byte = list->symbols[entry];
  } else {
    total = window_total(window);
    byte = window_find(window, arith_target(coder, total), &low, &high);
    if (byte < 0) return -1;
  }
  // Counted before the coder's step rather than after it: the step ends the
  // byte's chain of dependent work, and the next byte's first step then
  // follows it with no stores to the statistics in between.
  byte_steps_learn(byte, hit, list, index, window);
  if (arith_decode(coder, low, high, total) < 0) return -1;
  return byte;
}

}  // namespace quendril
