// The list operations by entry (successors_entry, successors_interval,
// successors_find_entry, successors_add_entry), which let a model search a
// list once per byte, must keep every list exactly as the pair-list steps
// do: remove the leaving byte's occurrence, then count the new byte. Random
// adds with few distinct byte values meet every case of the leaving byte (the
// new byte itself, the last entry, another one, one still counted twice).
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "coding/successor_list.h"
#include "test_support/lcg.h"

namespace {

// successors_add as the pair-list steps write it.
void add_by_pairs(SuccessorList* list, std::int32_t symbol) {
  if (list->fill == list->capacity) {
    pairs_remove_one(list->ring[list->next], list->symbols, list->counts, &list->distinct);
  } else {
    ++list->fill;
  }
  list->ring[list->next] = static_cast<std::uint8_t>(symbol);
  list->next = (list->next + 1) % list->capacity;
  pairs_add_one(symbol, list->symbols, list->counts, &list->distinct);
}

void expect_same_list(const SuccessorList& a, const SuccessorList& b) {
  ASSERT_EQ(a.fill, b.fill);
  ASSERT_EQ(a.next, b.next);
  ASSERT_EQ(a.distinct, b.distinct);
  for (std::int32_t i = 0; i < a.fill; ++i) ASSERT_EQ(a.ring[i], b.ring[i]) << i;
  for (std::int32_t i = 0; i < a.distinct; ++i) {
    ASSERT_EQ(a.symbols[i], b.symbols[i]) << i;
    ASSERT_EQ(a.counts[i], b.counts[i]) << i;
  }
}

TEST(SuccessorEntry, AddingByEntryKeepsTheListOfThePairSteps) {
  Lcg rng{3};
  for (const std::int32_t capacity : {1, 2, 3, 5, 17, 64, 80}) {
    for (const std::uint32_t alphabet : {2u, 4u, 9u, 40u, 256u}) {
      SCOPED_TRACE(::testing::Message() << "capacity " << capacity << ", alphabet " << alphabet);
      SuccessorList by_entry{};
      SuccessorList by_pairs{};
      successors_reset(&by_entry, capacity);
      successors_reset(&by_pairs, capacity);
      for (int n = 0; n < 3000; ++n) {
        const auto symbol = static_cast<std::int32_t>(rng.below(alphabet) * (256 / alphabet));
        const std::int32_t entry = successors_entry(&by_entry, symbol);
        std::int32_t low = 0, high = 0;
        ASSERT_EQ(entry < by_entry.distinct, successors_lookup(&by_pairs, symbol, &low, &high) > 0);
        successors_add_entry(&by_entry, symbol, entry);
        add_by_pairs(&by_pairs, symbol);
        expect_same_list(by_entry, by_pairs);
        if (HasFatalFailure()) return;
      }
    }
  }
}

TEST(SuccessorEntry, IntervalsAndTargetsAgreeWithThePairList) {
  Lcg rng{4};
  SuccessorList list{};
  successors_reset(&list, 80);
  for (int n = 0; n < 2000; ++n) {
    successors_add(&list, static_cast<std::int32_t>(rng.below(n % 3 == 0 ? 256 : 30)));
    for (std::int32_t entry = 0; entry < list.distinct; ++entry) {
      std::int32_t low = -1, high = -1, pairs_low = -1;
      const std::int32_t count = successors_interval(&list, entry, &low, &high);
      ASSERT_EQ(count, pairs_lookup(list.symbols[entry], list.symbols, list.counts, list.distinct, &pairs_low));
      ASSERT_EQ(low, pairs_low);
      ASSERT_EQ(high, low + count);
      ASSERT_EQ(successors_entry(&list, list.symbols[entry]), entry);
    }
    for (std::int32_t target = 0; target < list.fill; ++target) {
      std::int32_t low = -1, high = -1, pairs_low = -1, pairs_high = -1;
      const std::int32_t entry = successors_find_entry(&list, target, &low, &high);
      ASSERT_GE(entry, 0);
      ASSERT_EQ(list.symbols[entry], pairs_find(target, list.symbols, list.counts, &pairs_low, &pairs_high));
      ASSERT_EQ(low, pairs_low);
      ASSERT_EQ(high, pairs_high);
    }
    std::int32_t low = -1, high = -1;
    ASSERT_EQ(successors_find_entry(&list, list.fill, &low, &high), -1);
    ASSERT_EQ(successors_find_entry(&list, -1, &low, &high), -1);
  }
}

}  // namespace
