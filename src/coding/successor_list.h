// The recent successors of one context (one value of the previous byte), with
// a count per distinct byte in a list whose order is part of the file format.
//
// A held byte owns [low, low + count) of the total `fill`, low being the sum
// of the counts of the entries before it in the list, so encoder and decoder
// must keep their lists in exactly the same order. Order rules (stated in
// pairs_append and pairs_uncount_at): a new byte is appended at the end; a
// byte whose last occurrence leaves the ring is replaced in its place by the
// last entry. The total is at most SUCCESSOR_MAX_CAPACITY.
//
// Use per byte x after the previous byte p: encode a hit (x held in p's list)
// with its interval and `fill` as the total; decode a hit with the coder's
// target for `fill` and successors_find_entry; after every byte coded in byte
// mode, hit or miss, add x to p's list. The models do all of it through the
// *_indexed operations, which keep a SuccessorIndex per list so that no list
// is searched for a byte.
#pragma once

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>

#include "coding/byte_symbol.h"

namespace quendril {

inline constexpr std::int32_t SUCCESSOR_MAX_CAPACITY = 80;

// The word-wide sums below (successors_interval, successors_find_entry) read
// the counts eight at a time, in whole words up to the array's end, and keep
// entry numbers and sums of counts in the seven low bits of a byte lane.
static_assert(SUCCESSOR_MAX_CAPACITY % 8 == 0, "the counts are read in whole words of eight");
static_assert(SUCCESSOR_MAX_CAPACITY >= 16, "the first two words of counts are always read");
static_assert(SUCCESSOR_MAX_CAPACITY < 128, "entries and sums of counts fit a byte lane below its bit 7");

struct SuccessorList {
  std::uint8_t ring[SUCCESSOR_MAX_CAPACITY];    // successors held, circular
  std::int32_t fill;                            // successors held; the coding total
  std::int32_t next;                            // where the next goes; the oldest once full
  std::int32_t capacity;                        // 64 (version 1.1) or 80 (version 2.0)
  std::uint8_t symbols[SUCCESSOR_MAX_CAPACITY]; // distinct successors, in list order
  std::int8_t counts[SUCCESSOR_MAX_CAPACITY];   // occurrences of each in ring
  std::int32_t distinct;                        // entries in use of symbols/counts
};

// The 256 lists of a model fill exactly one 64 KB block.
static_assert(sizeof(SuccessorList) == 256, "a SuccessorList is 256 bytes");

// Empties the list and sets its capacity, which the caller keeps in
// 1..SUCCESSOR_MAX_CAPACITY. `ring` and `symbols` are not cleared (only
// entries in use are read there); `counts` is, and every removal clears the
// count it vacates, so that counts can be read whole words at a time.
void successors_reset(SuccessorList* list, std::int32_t capacity);

// Pair list: entries 0 .. *distinct - 1 of `symbols` and `counts`, each byte
// at most once and each count at least 1, the counts past them 0 (the
// word-wide sums read them). A byte is found through the list's index
// (SuccessorIndex, below). The list order decides the coded intervals, so its two rules,
// stated once in pairs_append and pairs_uncount_at below, are part of the
// file format: a byte not held is appended at the end, and the last entry
// fills the place of a byte whose count runs out. Every add and removal of
// every form goes through them.

// The two take the arrays as their callers name them: a list's own arrays
// (as arrays, so that the compiler sees the stores stay inside them and
// keeps the list's other fields in registers) or plain pointers.

// A byte not held goes to the end of the list with count 1 (the caller keeps
// `distinct` below the arrays' size). Gives its entry.
template <typename Symbols, typename Counts>
inline std::int32_t pairs_append(std::int32_t symbol, Symbols& symbols, Counts& counts, std::int32_t& distinct) {
  const std::int32_t entry = distinct++;
  symbols[entry] = static_cast<std::uint8_t>(symbol);
  counts[entry] = 1;
  return entry;
}

// Takes one occurrence out of `entry`, an entry in use. An entry whose count
// runs out gets the last entry's byte and count (nothing moves when it was
// the last itself), every other entry keeping its place, and the count
// vacated at the end goes back to 0. Gives the byte now at `entry` when the
// entry ran out (the leaving byte itself when it was the last), else -1.
template <typename Symbols, typename Counts>
inline std::int32_t pairs_uncount_at(std::int32_t entry, Symbols& symbols, Counts& counts, std::int32_t& distinct) {
  assert(entry >= 0 && entry < distinct);
  if (counts[entry] > 1) {
    --counts[entry];
    return -1;
  }
  const std::int32_t last = --distinct;
  const std::uint8_t moved = symbols[last];
  symbols[entry] = moved;
  counts[entry] = counts[last];
  counts[last] = 0;
  return moved;
}

// The ring's part of an add, after the oldest successor of a full list has
// left the pair list (or `fill` has grown): `symbol` goes in as the newest.
inline void successors_ring_put(SuccessorList* list, std::int32_t symbol) {
  list->ring[list->next] = static_cast<std::uint8_t>(symbol);
  // A compare rather than a remainder: the capacity is not a constant here.
  if (++list->next == list->capacity) list->next = 0;
}

// Eight counts, entry j of them in bits 8j..8j+7: one load where words are
// stored least significant byte first, else put together byte by byte.
inline std::uint64_t successors_counts_word(const std::int8_t* counts) {
  std::uint64_t word = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&word, counts, sizeof word);
  } else {
    for (std::int32_t j = 0; j < 8; ++j) {
      word |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(counts[j])) << (8 * j);
    }
  }
  return word;
}

// The count of entry `entry` (below `distinct`) with its interval in *low,
// *high.
//
// The counts are summed eight per word, with no walk up to the entry
// (DESIGN.md: Intervals by words of counts).
inline std::int32_t successors_interval(const SuccessorList* list, std::int32_t entry, std::int32_t* low,
                                        std::int32_t* high) {
  assert(entry >= 0 && entry < list->distinct);
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  constexpr std::uint64_t tops = 0x8080808080808080ULL;
  constexpr std::uint64_t first_lanes = 0x0807060504030201ULL;  // 8k + j + 1 for k = 0
  const std::uint64_t bound = (ones * static_cast<std::uint64_t>(entry)) | tops;
  std::uint64_t lanes = 0;
  const auto add_word = [&](std::int32_t base) {
    const std::uint64_t before = (bound - (first_lanes + ones * static_cast<std::uint64_t>(base))) & tops;
    lanes += successors_counts_word(list->counts + base) & (before - (before >> 7));
  };
  add_word(0);
  add_word(8);
  for (std::int32_t base = 16; base < list->distinct; base += 8) add_word(base);
  const auto sum = static_cast<std::int32_t>((lanes * ones) >> 56);
  *low = sum;
  *high = sum + list->counts[entry];
  return list->counts[entry];
}

// The entry whose interval [*low, *high) holds `target`; -1 for a target
// outside [0, fill) (an empty list rejects every target; only damaged coded
// data leads there), and then neither output is written.
//
// Counted eight entries per word, with no branch on where the target lies
// (DESIGN.md: Finding a target by words of counts).
inline std::int32_t successors_find_entry(const SuccessorList* list, std::int32_t target, std::int32_t* low,
                                          std::int32_t* high) {
  if (target < 0 || target >= list->fill) return -1;
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  constexpr std::uint64_t tops = 0x8080808080808080ULL;
  const std::uint64_t above_target = ones * static_cast<std::uint64_t>(target + 1);
  std::uint64_t sum_before = 0;     // the counts of the words before, in every byte
  std::uint64_t entries_below = 0;  // per byte: entries ending at or below t
  std::uint64_t counts_below = 0;   // per byte: their counts
  const auto count_word = [&](std::int32_t base) {
    const std::uint64_t word = successors_counts_word(list->counts + base);
    const std::uint64_t through = word * ones + sum_before;
    const std::uint64_t at_most = ~((through | tops) - above_target) & tops;
    entries_below += at_most >> 7;
    counts_below += word & (at_most - (at_most >> 7));
    sum_before = (through >> 56) * ones;
  };
  count_word(0);
  count_word(8);
  for (std::int32_t base = 16; base < list->distinct; base += 8) count_word(base);
  const auto entry = static_cast<std::int32_t>((entries_below * ones) >> 56);
  *low = static_cast<std::int32_t>((counts_below * ones) >> 56);
  *high = *low + list->counts[entry];
  return entry;
}

// Side index of one list, kept by a model beside it: `entry`[s] is the entry
// of byte s in the list, or SUCCESSOR_NOT_HELD. It turns the two searches per
// coded byte (for the byte and for the oldest successor leaving) into loads.
// Only the *_indexed operations keep it.
inline constexpr std::uint8_t SUCCESSOR_NOT_HELD = 0xFF;

struct SuccessorIndex {
  std::uint8_t entry[256];
};

static_assert(sizeof(SuccessorIndex) == 256, "a SuccessorIndex is 256 bytes");

// Marks every byte as not held: the index of a list just reset.
void successors_index_reset(SuccessorIndex* index);

// The entry holding `symbol` (0..255,
// which the caller guarantees), or SUCCESSOR_NOT_HELD, which is above every
// `distinct`, so `entry < list->distinct` tells a hit in both forms.
inline std::int32_t successors_entry_indexed(const SuccessorIndex* index, std::int32_t symbol) {
  assert(symbol_is_byte(symbol));
  return index->entry[symbol];
}

// The oldest successor of a full list leaves its pair list, and the index
// follows the last entry if it moves.
inline void successors_leave_indexed(SuccessorList* list, SuccessorIndex* index) {
  const std::uint8_t leaving_symbol = list->ring[list->next];
  const std::int32_t leaving = index->entry[leaving_symbol];
  const std::int32_t moved = pairs_uncount_at(leaving, list->symbols, list->counts, list->distinct);
  if (moved < 0) return;
  // In this order, so that a leaving byte that was itself the last ends up
  // not held.
  index->entry[moved] = static_cast<std::uint8_t>(leaving);
  index->entry[leaving_symbol] = SUCCESSOR_NOT_HELD;
}

// Records `symbol` (0..255, which the caller guarantees) as the newest
// successor, the oldest of a full list leaving first (so a byte that
// occurred only once and both leaves and comes back moves to the end of the
// list), keeping
// `index` (the list's own, exact before the call) exact. The byte's entry is
// read after the oldest has left, which may have moved or removed it.
inline void successors_add_indexed(SuccessorList* list, SuccessorIndex* index, std::int32_t symbol) {
  assert(symbol_is_byte(symbol));
  if (list->fill == list->capacity) {
    successors_leave_indexed(list, index);
  } else {
    ++list->fill;
  }
  successors_ring_put(list, symbol);
  const std::int32_t held = index->entry[symbol];
  if (held != SUCCESSOR_NOT_HELD) {
    ++list->counts[held];
    return;
  }
  index->entry[symbol] = static_cast<std::uint8_t>(pairs_append(symbol, list->symbols, list->counts, list->distinct));
}

}  // namespace quendril
