#include "coding/successor_list.h"

#include <cstring>

// The entry holding `symbol`, or `distinct` when it is not held. The models
// find entries through their index instead; the plain operations search with
// the C library's memchr, which compares many entries per step; a byte occurs
// at most once, so the first match is the one.
static inline std::int32_t pairs_index(std::int32_t symbol, const std::uint8_t* symbols, std::int32_t distinct) {
  const void* found = std::memchr(symbols, symbol, static_cast<std::size_t>(distinct));
  if (found == nullptr) return distinct;
  return static_cast<std::int32_t>(static_cast<const std::uint8_t*>(found) - symbols);
}

// Tested as unsigned so that negative values fall outside too.
static inline bool successor_symbol_valid(std::int32_t symbol) {
  return static_cast<std::uint32_t>(symbol) <= 255u;
}

void pairs_add_one(std::int32_t symbol, std::uint8_t* symbols, std::int8_t* counts, std::int32_t* distinct) {
  const std::int32_t i = pairs_index(symbol, symbols, *distinct);
  if (i < *distinct) {
    ++counts[i];
    return;
  }
  symbols[i] = static_cast<std::uint8_t>(symbol);
  counts[i] = 1;
  ++*distinct;
}

// Moving the last entry into the gap keeps the removal to one copy; the list
// order this gives is part of the coded format. A symbol that is not held
// (which the callers rule out) leaves the list untouched rather than reading
// past the entries in use.
void pairs_remove_one(std::int32_t symbol, std::uint8_t* symbols, std::int8_t* counts, std::int32_t* distinct) {
  const std::int32_t i = pairs_index(symbol, symbols, *distinct);
  if (i == *distinct) return;
  if (counts[i] <= 1) {
    --*distinct;
    symbols[i] = symbols[*distinct];
    counts[i] = counts[*distinct];
    counts[*distinct] = 0;
  } else {
    --counts[i];
  }
}

// The entry whose interval holds `target`, which the caller keeps below the
// sum of the counts; the sum of the counts before it in *low.
static inline std::int32_t pairs_find_entry(std::int32_t target, const std::int8_t* counts, std::int32_t* low) {
  std::int32_t sum = 0;
  std::int32_t i = 0;
  while (sum + counts[i] <= target) {
    sum += counts[i];
    ++i;
  }
  *low = sum;
  return i;
}

std::int32_t pairs_lookup(std::int32_t symbol, const std::uint8_t* symbols, const std::int8_t* counts,
                          std::int32_t distinct, std::int32_t* low) {
  const std::int32_t i = pairs_index(symbol, symbols, distinct);
  if (i == distinct) return 0;
  std::int32_t sum = 0;
  for (std::int32_t j = 0; j < i; ++j) sum += counts[j];
  *low = sum;
  return counts[i];
}

std::int32_t pairs_find(std::int32_t target, const std::uint8_t* symbols, const std::int8_t* counts,
                        std::int32_t* low, std::int32_t* high) {
  const std::int32_t i = pairs_find_entry(target, counts, low);
  *high = *low + counts[i];
  return symbols[i];
}

// The counts are cleared although only entries in use count: the look-ups
// read them eight at a time, and every removal clears the count it vacates,
// so the counts past the entries in use are always 0.
void successors_reset(SuccessorList* list, std::int32_t capacity) {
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
  return pairs_index(symbol, list->symbols, list->distinct);
}

// The oldest successor leaves before the new one is counted, so counts never
// pass the capacity and stay within a signed byte. When the leaving byte's
// last occurrence goes, the last entry takes its place, and the new byte's
// entry follows: it is gone if it was the leaving one, at the gap if it was
// the last one, and "not held" (one past the entries) stays so.
void successors_add_entry(SuccessorList* list, std::int32_t symbol, std::int32_t entry) {
  if (list->fill == list->capacity) {
    const std::int32_t leaving = pairs_index(list->ring[list->next], list->symbols, list->distinct);
    if (list->counts[leaving] <= 1) {
      const std::int32_t last = --list->distinct;
      list->symbols[leaving] = list->symbols[last];
      list->counts[leaving] = list->counts[last];
      list->counts[last] = 0;
      if (entry == leaving || entry > last) {
        entry = last;
      } else if (entry == last) {
        entry = leaving;
      }
    } else {
      --list->counts[leaving];
    }
  } else {
    ++list->fill;
  }
  list->ring[list->next] = static_cast<std::uint8_t>(symbol);
  // A compare rather than a remainder: the capacity is not a constant here.
  if (++list->next == list->capacity) list->next = 0;
  if (entry < list->distinct) {
    ++list->counts[entry];
  } else {
    list->symbols[entry] = static_cast<std::uint8_t>(symbol);
    list->counts[entry] = 1;
    ++list->distinct;
  }
}

std::int32_t successors_add(SuccessorList* list, std::int32_t symbol) {
  if (!successor_symbol_valid(symbol)) return -1;
  successors_add_entry(list, symbol, successors_entry(list, symbol));
  return 0;
}

// high is written only for a held symbol: for one that is not, low was left
// unwritten and the caller's variable may hold nothing yet.
std::int32_t successors_lookup(const SuccessorList* list, std::int32_t symbol, std::int32_t* low, std::int32_t* high) {
  if (!successor_symbol_valid(symbol)) return 0;
  const std::int32_t entry = successors_entry(list, symbol);
  if (entry == list->distinct) return 0;
  return successors_interval(list, entry, low, high);
}

std::int32_t successors_find(const SuccessorList* list, std::int32_t target, std::int32_t* low, std::int32_t* high) {
  const std::int32_t entry = successors_find_entry(list, target, low, high);
  return entry < 0 ? -1 : list->symbols[entry];
}
