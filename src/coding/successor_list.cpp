#include "coding/successor_list.h"

#include <cassert>
#include <cstring>

namespace quendril {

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

}  // namespace quendril
