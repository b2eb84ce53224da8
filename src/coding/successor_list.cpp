#include "coding/successor_list.h"

#include <cassert>
#include <cstring>

namespace quendril {

// The entry holding `symbol` among the `distinct` entries in use, or
// `distinct` when it is not held. The models find entries through their index
// instead; the plain operations search with the C library's memchr, which
// compares many entries per step. A byte occurs at most once, so the first
// match is the one.
static std::int32_t pairs_entry(std::int32_t symbol, const std::uint8_t* symbols, std::int32_t distinct) {
  const void* found = std::memchr(symbols, symbol, static_cast<std::size_t>(distinct));
  if (found == nullptr) return distinct;
  return static_cast<std::int32_t>(static_cast<const std::uint8_t*>(found) - symbols);
}

void pairs_add_one(std::int32_t symbol, std::uint8_t* symbols, std::int8_t* counts, std::int32_t* distinct) {
  const std::int32_t entry = pairs_entry(symbol, symbols, *distinct);
  if (entry < *distinct) {
    ++counts[entry];
  } else {
    pairs_append(symbol, symbols, counts, *distinct);
  }
}

// A symbol that is not held (which the callers rule out) leaves the list
// untouched rather than reading past the entries in use.
void pairs_remove_one(std::int32_t symbol, std::uint8_t* symbols, std::int8_t* counts, std::int32_t* distinct) {
  const std::int32_t entry = pairs_entry(symbol, symbols, *distinct);
  assert(entry < *distinct);
  if (entry == *distinct) return;
  pairs_uncount_at(entry, symbols, counts, *distinct);
}

std::int32_t pairs_lookup(std::int32_t symbol, const std::uint8_t* symbols, const std::int8_t* counts,
                          std::int32_t distinct, std::int32_t* low) {
  const std::int32_t entry = pairs_entry(symbol, symbols, distinct);
  if (entry == distinct) return 0;
  std::int32_t sum = 0;
  for (std::int32_t j = 0; j < entry; ++j) sum += counts[j];
  *low = sum;
  return counts[entry];
}

std::int32_t pairs_find(std::int32_t target, const std::uint8_t* symbols, const std::int8_t* counts,
                        std::int32_t* low, std::int32_t* high) {
  assert(target >= 0);
  std::int32_t sum = 0;
  std::int32_t entry = 0;
  while (sum + counts[entry] <= target) {
    sum += counts[entry];
    ++entry;
  }
  *low = sum;
  *high = sum + counts[entry];
  return symbols[entry];
}

// The counts are cleared although only entries in use count: the look-ups
// read them eight at a time, and every removal clears the count it vacates,
// so the counts past the entries in use are always 0.
void successors_reset(SuccessorList* list, std::int32_t capacity) {
  assert(capacity >= 1 && capacity <= SUCCESSOR_MAX_CAPACITY);
  list->next = 0;
  list->fill = 0;
  list->capacity = capacity;
  list->distinct = 0;
  std::memset(list->counts, 0, sizeof list->counts);
}

void successors_index_reset(SuccessorIndex* index) {
  std::memset(index->entry, SUCCESSOR_NOT_HELD, sizeof index->entry);
}

void successors_index_rebuild(SuccessorIndex* index, const SuccessorList* list) {
  successors_index_reset(index);
  for (std::int32_t entry = 0; entry < list->distinct; ++entry) {
    index->entry[list->symbols[entry]] = static_cast<std::uint8_t>(entry);
  }
}

std::int32_t successors_entry(const SuccessorList* list, std::int32_t symbol) {
  assert(symbol_is_byte(symbol));
  return pairs_entry(symbol, list->symbols, list->distinct);
}

// The oldest successor leaves before the new one is counted, so counts never
// pass the capacity and stay within a signed byte. The new byte is searched
// for after that, since the leaving one may have moved or removed its entry.
std::int32_t successors_add(SuccessorList* list, std::int32_t symbol) {
  if (!symbol_is_byte(symbol)) return -1;
  if (list->fill == list->capacity) {
    pairs_remove_one(list->ring[list->next], list->symbols, list->counts, &list->distinct);
  } else {
    ++list->fill;
  }
  successors_ring_put(list, symbol);
  pairs_add_one(symbol, list->symbols, list->counts, &list->distinct);
  return 0;
}

// high is written only for a held symbol: for one that is not, low was left
// unwritten and the caller's variable may hold nothing yet.
std::int32_t successors_lookup(const SuccessorList* list, std::int32_t symbol, std::int32_t* low, std::int32_t* high) {
  if (!symbol_is_byte(symbol)) return 0;
  const std::int32_t entry = successors_entry(list, symbol);
  if (entry == list->distinct) return 0;
  return successors_interval(list, entry, low, high);
}

std::int32_t successors_find(const SuccessorList* list, std::int32_t target, std::int32_t* low, std::int32_t* high) {
  const std::int32_t entry = successors_find_entry(list, target, low, high);
  return entry < 0 ? -1 : list->symbols[entry];
}

}  // namespace quendril
