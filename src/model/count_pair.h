// One adaptive binary decision: two counts c0 (outcome 0: a miss, or pixel 0)
// and c1 (outcome 1: a hit, or pixel 1). Outcome 0 owns [0, c0) and outcome 1
// [c0, c0 + c1) of the total c0 + c1. Shared by the escape decisions of both
// models and by the pixel decisions of version 2.0; the layout and the update
// are part of both file formats.
#pragma once

#include <cassert>
#include <cstdint>

#include "coding/arith_coder.h"

namespace quendril {

// Every count starts here after a reset.
inline constexpr std::int32_t COUNT_PAIR_START = 1;

// The two counts of a pair never add up to more than this between calls, which
// keeps every decision's total within the coder's limits and lets the pair
// forget old statistics.
inline constexpr std::int32_t COUNT_PAIR_LIMIT = 512;

static_assert(COUNT_PAIR_LIMIT <= ARITH_MAX_TOTAL, "a decision's total stays within the coder's limit");

// The history that chooses among `pairs` pairs (a power of two) after one
// more `outcome` (0 or 1): the newest outcome in bit 0, as many of the last
// outcomes kept as number the pairs.
inline std::int32_t count_pair_history_push(std::int32_t history, std::int32_t outcome, std::int32_t pairs) {
  assert(outcome == 0 || outcome == 1);
  return ((history * 2) | outcome) & (pairs - 1);
}

// Sets both counts of `pair` (two entries) to their start value.
inline void count_pair_reset(std::int32_t* pair) {
  pair[0] = COUNT_PAIR_START;
  pair[1] = COUNT_PAIR_START;
}

// count_pair_update of a pair whose counts the caller has already read,
// `count0` and `count1`: after a coding step they need not be read again.
inline void count_pair_store_counted(std::int32_t* pair, std::int32_t count0, std::int32_t count1,
                                     std::int32_t outcome) {
  assert(outcome == 0 || outcome == 1);
  assert(count0 + count1 <= COUNT_PAIR_LIMIT);
  count0 += outcome ^ 1;
  count1 += outcome;
  if (count0 + count1 > COUNT_PAIR_LIMIT) {
    count0 = (count0 + 1) / 2;
    count1 = (count1 + 1) / 2;
  }
  pair[0] = count0;
  pair[1] = count1;
}

// Counts one more `outcome` (0 or 1, which the caller guarantees) in `pair`.
// When the sum passes COUNT_PAIR_LIMIT (it reaches 513 exactly, since it was
// at most 512 before) both counts are halved, rounding up so that neither can
// drop to 0: (1, 511) and a 1 give (1, 256).
// Both counts are read before either is stored and then stored together: the
// next decision of a run usually reads the same pair at once, and a read that
// spans a store still in flight (the compiler reads the two counts as one
// word) would have to wait for that store to reach the cache.
inline void count_pair_update(std::int32_t* pair, std::int32_t outcome) {
  count_pair_store_counted(pair, pair[0], pair[1], outcome);
}

// Codes `outcome` (0 or 1, which the caller guarantees) with `pair`, without
// counting it. Gives 0, or -1 when the outcome's count is 0 (then nothing is
// written; the counting rules never let that happen in operation) or when the
// coder cannot write.
inline std::int32_t count_pair_encode(std::int32_t outcome, const std::int32_t* pair, ArithCoder* coder) {
  assert(outcome == 0 || outcome == 1);
  if (pair[outcome] <= 0) return -1;
  return arith_encode_decision(coder, outcome, pair[0], pair[0] + pair[1]);
}

// Decodes one outcome of `pair`, without counting it. Gives 0 or 1, or -1
// when the coded data end. A decision mostly codes its likely outcome, whose
// step mostly makes no doubling.
inline std::int32_t count_pair_decode(const std::int32_t* pair, ArithCoder* coder) {
  const std::int32_t total = pair[0] + pair[1];
  const std::int32_t outcome = arith_target_below(coder, total, pair[0]) ? 0 : 1;
  const std::int32_t cum_low = outcome == 0 ? 0 : pair[0];
  if (arith_decode_mostly_kept(coder, cum_low, cum_low + pair[outcome], total) < 0) return -1;
  return outcome;
}

}  // namespace quendril
