// The plain form of the successor lists, for the tests: each operation as
// the format states it, searching the pair list for a byte, over the same
// order rules (pairs_append and pairs_uncount_at) and the same fast sums as
// the models' indexed operations, which the tests hold against it.
#pragma once

#include <cassert>
#include <cstdint>
#include <cstring>

#include "coding/successor_list.h"

namespace quendril {

// The entry holding `symbol` among the `distinct` entries in use, or
// `distinct` when it is not held. A byte occurs at most once.
inline std::int32_t pairs_entry(std::int32_t symbol, const std::uint8_t* symbols, std::int32_t distinct) {
  const void* found = std::memchr(symbols, symbol, static_cast<std::size_t>(distinct));
  if (found == nullptr) return distinct;
  return static_cast<std::int32_t>(static_cast<const std::uint8_t*>(found) - symbols);
}

// Adds 1 to the count of `symbol`, or appends it with count 1 at the end.
inline void pairs_add_one(std::int32_t symbol, std::uint8_t* symbols, std::int8_t* counts, std::int32_t* distinct) {
  const std::int32_t entry = pairs_entry(symbol, symbols, *distinct);
  if (entry < *distinct) {
    ++counts[entry];
  } else {
    pairs_append(symbol, symbols, counts, *distinct);
  }
}

// Takes 1 from the count of `symbol`, which is held.
inline void pairs_remove_one(std::int32_t symbol, std::uint8_t* symbols, std::int8_t* counts, std::int32_t* distinct) {
  const std::int32_t entry = pairs_entry(symbol, symbols, *distinct);
  assert(entry < *distinct);
  pairs_uncount_at(entry, symbols, counts, *distinct);
}

// The count of `symbol`, with the sum of the counts before its entry in
// *low; 0 when absent, and then *low is not written. A walk, for the fast
// sums to be held against.
inline std::int32_t pairs_lookup(std::int32_t symbol, const std::uint8_t* symbols, const std::int8_t* counts,
                                 std::int32_t distinct, std::int32_t* low) {
  const std::int32_t entry = pairs_entry(symbol, symbols, distinct);
  if (entry == distinct) return 0;
  std::int32_t sum = 0;
  for (std::int32_t j = 0; j < entry; ++j) sum += counts[j];
  *low = sum;
  return counts[entry];
}

// The byte whose interval [*low, *high) holds `target` (0 <= target < the
// sum of the counts), by a walk.
inline std::int32_t pairs_find(std::int32_t target, const std::uint8_t* symbols, const std::int8_t* counts,
                               std::int32_t* low, std::int32_t* high) {
  std::int32_t sum = 0;
  std::int32_t entry = 0;
  while (sum + counts[entry] <= target) sum += counts[entry++];
  *low = sum;
  *high = sum + counts[entry];
  return symbols[entry];
}

// The entry holding `symbol` (0..255), or `distinct` when it is not held.
inline std::int32_t successors_entry(const SuccessorList* list, std::int32_t symbol) {
  return pairs_entry(symbol, list->symbols, list->distinct);
}

// Records `symbol` (0..255) as the newest successor, the oldest of a full
// list leaving first.
inline void successors_add(SuccessorList* list, std::int32_t symbol) {
  assert(symbol >= 0 && symbol <= 255);
  if (list->fill == list->capacity) {
    pairs_remove_one(list->ring[list->next], list->symbols, list->counts, &list->distinct);
  } else {
    ++list->fill;
  }
  successors_ring_put(list, symbol);
  pairs_add_one(symbol, list->symbols, list->counts, &list->distinct);
}

// The count of `symbol` (0..255) with its interval in *low, *high; 0 when
// it is not held, and then neither output is written.
inline std::int32_t successors_lookup(const SuccessorList* list, std::int32_t symbol, std::int32_t* low,
                                      std::int32_t* high) {
  const std::int32_t entry = successors_entry(list, symbol);
  if (entry == list->distinct) return 0;
  return successors_interval(list, entry, low, high);
}

// The byte whose interval holds `target`, or -1 for one outside [0, fill).
inline std::int32_t successors_find(const SuccessorList* list, std::int32_t target, std::int32_t* low,
                                    std::int32_t* high) {
  const std::int32_t entry = successors_find_entry(list, target, low, high);
  return entry < 0 ? -1 : list->symbols[entry];
}

// The index of `list` made afresh from its entries in use.
inline void successors_index_rebuild(SuccessorIndex* index, const SuccessorList* list) {
  successors_index_reset(index);
  for (std::int32_t entry = 0; entry < list->distinct; ++entry) {
    index->entry[list->symbols[entry]] = static_cast<std::uint8_t>(entry);
  }
}

}  // namespace quendril
