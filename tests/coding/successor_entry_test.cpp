// The adds of both forms (successors_add, which searches the pair list, and
// successors_add_indexed, which the models use) must keep every list exactly
// as the order rule in its plain form below does, and the operations by
// entry (successors_entry, successors_interval, successors_find_entry) must
// agree with the pair-list walks. Random adds with few distinct byte values
// meet every case of the leaving byte (the new byte itself, the last entry,
// another one, one still counted twice).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

#include "coding/successor_list.h"
#include "test_support/successor_reference.h"
#include "test_support/lcg.h"

namespace quendril {}
using namespace quendril;

namespace {

using Pairs = std::vector<std::pair<std::int32_t, std::int32_t>>;  // (byte, count) in list order

// The list order rule, written plainly: the oldest successor of a full list
// leaves first, the last entry taking the place of a byte whose count runs
// out; then the new byte is counted, appended at the end when not held.
struct ReferenceList {
  std::int32_t capacity;
  std::deque<std::int32_t> ring;  // oldest first
  Pairs pairs;

  Pairs::iterator entry_of(std::int32_t symbol) {
    return std::find_if(pairs.begin(), pairs.end(), [&](const auto& pair) { return pair.first == symbol; });
  }

  void add(std::int32_t symbol) {
    if (static_cast<std::int32_t>(ring.size()) == capacity) {
      const auto leaving = entry_of(ring.front());
      ring.pop_front();
      if (--leaving->second == 0) {
        *leaving = pairs.back();
        pairs.pop_back();
      }
    }
    ring.push_back(symbol);
    const auto held = entry_of(symbol);
    if (held == pairs.end()) {
      pairs.emplace_back(symbol, 1);
    } else {
      ++held->second;
    }
  }
};

void expect_list_of_reference(const SuccessorList& list, const ReferenceList& want) {
  ASSERT_EQ(list.fill, static_cast<std::int32_t>(want.ring.size()));
  for (std::int32_t i = 0; i < list.fill; ++i) {
    const std::int32_t at = (list.next - list.fill + i + list.capacity) % list.capacity;
    ASSERT_EQ(list.ring[at], want.ring[static_cast<std::size_t>(i)]) << "successor " << i;
  }
  Pairs got;
  for (std::int32_t i = 0; i < list.distinct; ++i) got.emplace_back(list.symbols[i], list.counts[i]);
  ASSERT_EQ(got, want.pairs);
}

TEST(SuccessorEntry, BothAddsKeepTheListOfThePlainOrderRule) {
  Lcg rng{3};
  for (const std::int32_t capacity : {1, 2, 3, 5, 17, 64, 80}) {
    for (const std::uint32_t alphabet : {2u, 4u, 9u, 40u, 256u}) {
      SCOPED_TRACE(::testing::Message() << "capacity " << capacity << ", alphabet " << alphabet);
      SuccessorList plain{};
      SuccessorList indexed{};
      SuccessorIndex index;
      successors_reset(&plain, capacity);
      successors_reset(&indexed, capacity);
      successors_index_reset(&index);
      ReferenceList reference{capacity, {}, {}};
      for (int n = 0; n < 3000; ++n) {
        const auto symbol = static_cast<std::int32_t>(rng.below(alphabet) * (256 / alphabet));
        const bool held = reference.entry_of(symbol) != reference.pairs.end();
        ASSERT_EQ(successors_entry(&plain, symbol) < plain.distinct, held);
        ASSERT_EQ(successors_entry_indexed(&index, symbol) < indexed.distinct, held);
        successors_add(&plain, symbol);
        successors_add_indexed(&indexed, &index, symbol);
        reference.add(symbol);
        expect_list_of_reference(plain, reference);
        expect_list_of_reference(indexed, reference);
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
