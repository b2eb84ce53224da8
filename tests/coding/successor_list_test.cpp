/*
 * Exercises the successor list, which pairs a ring of recent bytes with a list of distinct bytes
 * and their counts, and the side index that maps a byte to its entry. Fixed sequences pin down
 * entry order, interval bounds and eviction by hand-worked results. Random sequences then recount
 * the ring to verify the pair list, and run plain and indexed adds side by side so that each
 * checks the other. A list and its index both have to be reset before the first add, and an
 * indexed list must get its adds together with the same index, or the entries drift apart.
 */
#include "coding/successor_list.h"
#include "test_support/successor_reference.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <utility>
#include <vector>

namespace quendril {}
using namespace quendril;

namespace {

using Pairs = std::vector<std::pair<std::int32_t, std::int32_t>>;  // (symbol, count) in list order

// Only the first `distinct` entries are copied, and in list order, so comparing two results checks
// the order as well as the counts.
Pairs pairs_of(const SuccessorList& list) {
  Pairs pairs;
  for (std::int32_t i = 0; i < list.distinct; ++i) pairs.emplace_back(list.symbols[i], list.counts[i]);
  return pairs;
}

// Gives slot order, not age order: once the ring is full the oldest byte sits at `next`. Adding
// 10, 20, 30, 40 at capacity 3 gives 40, 20, 30. Before that, the slots in use are 0 to fill - 1,
// because a reset list starts writing at slot 0.
std::vector<std::int32_t> ring_of(const SuccessorList& list) {
  return std::vector<std::int32_t>(list.ring, list.ring + list.fill);
}

SuccessorList list_after(std::int32_t capacity, const std::vector<std::int32_t>& adds) {
  SuccessorList list;
  std::memset(&list, 0xAB, sizeof list);  // nothing may depend on what was there before
  successors_reset(&list, capacity);
  for (const std::int32_t symbol : adds) successors_add(&list, symbol);
  return list;
}

// `result` is a count when it comes from lookup and a byte value, or -1, when it comes from find.
// The interval includes `low` and excludes `high`.
struct Interval {
  std::int32_t result, low, high;
};

Interval lookup(const SuccessorList& list, std::int32_t symbol) {
  // Both bounds start at -1, which no real interval has, so a call that leaves them unwritten can
  // be told apart from one that stores 0.
  Interval i{0, -1, -1};
  i.result = successors_lookup(&list, symbol, &i.low, &i.high);
  return i;
}

Interval find(const SuccessorList& list, std::int32_t target) {
  Interval i{0, -1, -1};
  i.result = successors_find(&list, target, &i.low, &i.high);
  return i;
}

void expect_interval(const Interval& got, std::int32_t result, std::int32_t low, std::int32_t high) {
  EXPECT_EQ(got.result, result);
  EXPECT_EQ(got.low, low);
  EXPECT_EQ(got.high, high);
}

TEST(SuccessorList, ResetListHoldsNothing) {
  const SuccessorList list = list_after(80, {});
  EXPECT_EQ(list.fill, 0);
  EXPECT_EQ(list.distinct, 0);
  EXPECT_EQ(list.next, 0);
  EXPECT_EQ(list.capacity, 80);
  // All byte values are tried because the memory was filled with a pattern before the reset, and
  // nothing left in the entries may count as held.
  for (std::int32_t s = 0; s < 256; ++s) ASSERT_EQ(lookup(list, s).result, 0) << s;
  // With fill 0 there is no valid target, so even 0 is refused and the bounds stay at -1.
  expect_interval(find(list, 0), -1, -1, -1);
}

TEST(SuccessorList, RepeatedByteCountsTwiceBeforeANewOne) {
  const SuccessorList list = list_after(64, {7, 7, 9});
  EXPECT_EQ(pairs_of(list), (Pairs{{7, 2}, {9, 1}}));
  EXPECT_EQ(list.fill, 3);
  // The intervals follow list order: 7 with count 2 takes [0, 2) and 9 takes [2, 3). Valid targets
  // therefore run from 0 to fill - 1, here 0 to 2, and the finds of 3 and -1 below must fail.
  expect_interval(lookup(list, 9), 1, 2, 3);
  expect_interval(lookup(list, 7), 2, 0, 2);
  EXPECT_EQ(lookup(list, 8).result, 0);
  expect_interval(find(list, 0), 7, 0, 2);
  expect_interval(find(list, 1), 7, 0, 2);
  expect_interval(find(list, 2), 9, 2, 3);
  expect_interval(find(list, 3), -1, -1, -1);
  expect_interval(find(list, -1), -1, -1, -1);
}

// The order rules that the coded format depends on: the last entry fills the
// gap of a byte that leaves, and a byte leaving and coming back at once moves
// to the end.
TEST(SuccessorList, FullListReplacesTheOldestAndKeepsTheListOrder) {
  SuccessorList list = list_after(3, {10, 20, 30});
  EXPECT_EQ(pairs_of(list), (Pairs{{10, 1}, {20, 1}, {30, 1}}));
  // Three adds at capacity 3 bring `next` back to slot 0, which holds the oldest byte and is
  // overwritten by the next add.
  EXPECT_EQ(list.next, 0);

  // 40 pushes out 10, whose count drops to 0. The last entry, 30, moves into entry 0, and 40 is
  // then appended, while 20 keeps entry 1 and its interval [1, 2).
  successors_add(&list, 40);
  EXPECT_EQ(pairs_of(list), (Pairs{{30, 1}, {20, 1}, {40, 1}}));
  EXPECT_EQ(ring_of(list), (std::vector<std::int32_t>{40, 20, 30}));
  EXPECT_EQ(list.next, 1);
  EXPECT_EQ(list.fill, 3);
  expect_interval(lookup(list, 20), 1, 1, 2);
  expect_interval(find(list, 2), 40, 2, 3);

  // The oldest byte is now 20 itself, in slot 1. It leaves first, so 40 moves into entry 1, and
  // only then is 20 appended. Counting the new byte before removing the old one would keep the
  // order 30, 20, 40. The ring looks unchanged because 20 is written over 20.
  successors_add(&list, 20);
  EXPECT_EQ(pairs_of(list), (Pairs{{30, 1}, {40, 1}, {20, 1}}));
  EXPECT_EQ(ring_of(list), (std::vector<std::int32_t>{40, 20, 30}));
  EXPECT_EQ(list.next, 2);
}

TEST(SuccessorList, CountsStopAtTheCapacity) {
  // The last 5 of the 85 adds each remove one 200 and count another, so the count stays at 80 and
  // `next` ends at 85 - 80 = 5.
  const SuccessorList list = list_after(80, std::vector<std::int32_t>(85, 200));
  EXPECT_EQ(pairs_of(list), (Pairs{{200, 80}}));
  EXPECT_EQ(list.fill, 80);
  EXPECT_EQ(list.next, 5);
  expect_interval(find(list, 79), 200, 0, 80);
  expect_interval(find(list, 80), -1, -1, -1);
  expect_interval(lookup(list, 200), 80, 0, 80);
}

TEST(PairList, RemovingMovesOnlyTheLastEntry) {
  const struct {
    const char* name;
    std::int32_t removed;
    Pairs after;
  } table[] = {
      {"first, count 1", 5, {{8, 1}, {6, 3}, {7, 2}}},
      {"middle, count 3", 6, {{5, 1}, {6, 2}, {7, 2}, {8, 1}}},
      {"middle, count 2", 7, {{5, 1}, {6, 3}, {7, 1}, {8, 1}}},
      {"last, count 1", 8, {{5, 1}, {6, 3}, {7, 2}}},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    // The arrays are left uninitialised, so appending an entry has to set its count to 1 and
    // cannot rely on a zero being there.
    std::uint8_t symbols[8];
    std::int8_t counts[8];
    std::int32_t distinct = 0;
    // Builds 5 with count 1, 6 with 3, 7 with 2 and 8 with 1. Removing 5 empties its entry and 8
    // moves to the front; removing 6 or 7 only lowers a count; removing 8 just shortens the list,
    // since it is the last entry itself.
    for (const std::int32_t s : {5, 6, 7, 6, 8, 7, 6}) pairs_add_one(s, symbols, counts, &distinct);
    ASSERT_EQ(distinct, 4);
    pairs_remove_one(c.removed, symbols, counts, &distinct);
    Pairs got;
    for (std::int32_t i = 0; i < distinct; ++i) got.emplace_back(symbols[i], counts[i]);
    EXPECT_EQ(got, c.after);
  }
}

TEST(PairList, LookupAndFindWalkTheListInOrder) {
  const std::uint8_t symbols[] = {250, 3, 77};
  const std::int8_t counts[] = {2, 1, 4};
  std::int32_t low = -1;
  EXPECT_EQ(pairs_lookup(77, symbols, counts, 3, &low), 4);
  EXPECT_EQ(low, 3);
  // Set back to -1 so that the check after the three misses shows that a failed lookup leaves
  // `low` alone.
  low = -1;
  EXPECT_EQ(pairs_lookup(4, symbols, counts, 3, &low), 0);
  EXPECT_EQ(pairs_lookup(77, symbols, counts, 2, &low), 0);  // beyond the entries in use
  EXPECT_EQ(pairs_lookup(250, symbols, counts, 0, &low), 0);
  EXPECT_EQ(low, -1);

  // The counts 2, 1 and 4 give the intervals [0, 2), [2, 3) and [3, 7). pairs_find gets no entry
  // count to stop at, so the targets stay below the total of 7.
  const struct {
    std::int32_t target, symbol, low, high;
  } finds[] = {{0, 250, 0, 2}, {1, 250, 0, 2}, {2, 3, 2, 3}, {3, 77, 3, 7}, {6, 77, 3, 7}};
  for (const auto& f : finds) {
    std::int32_t high = -1;
    EXPECT_EQ(pairs_find(f.target, symbols, counts, &low, &high), f.symbol) << f.target;
    EXPECT_EQ(low, f.low) << f.target;
    EXPECT_EQ(high, f.high) << f.target;
  }
}

// After every add the pair list describes exactly the bytes in the ring, and
// lookup and find agree on every interval.
TEST(SuccessorList, RandomAddsKeepListAndRingInStep) {
  // At capacity 1 each add after the first replaces the only entry. The 256-byte alphabet makes
  // entries run out often, while 3 byte values sharing 80 places build up high counts.
  const struct {
    std::int32_t capacity;
    std::uint32_t seed;
    std::uint32_t alphabet;
  } table[] = {{1, 1, 4}, {3, 2, 5}, {64, 3, 12}, {80, 4, 256}, {80, 5, 3}};
  for (const auto& c : table) {
    SCOPED_TRACE(c.capacity);
    SuccessorList list = list_after(c.capacity, {});
    std::mt19937 random(c.seed);
    for (int n = 0; n < 600; ++n) {
      successors_add(&list, static_cast<std::int32_t>(random() % c.alphabet));
      ASSERT_EQ(list.fill, std::min(n + 1, c.capacity));
      // Recounting the ring gives the expected counts without using the pair list. Maps are
      // compared, so slot order and entry order play no part here.
      std::map<std::int32_t, std::int32_t> in_ring;
      for (const std::int32_t s : ring_of(list)) ++in_ring[s];
      std::map<std::int32_t, std::int32_t> in_list;
      for (const auto& [symbol, count] : pairs_of(list)) {
        ASSERT_GE(count, 1);
        // A byte listed twice would otherwise overwrite its first count in the map and could go
        // unnoticed.
        ASSERT_EQ(in_list.count(symbol), 0u) << "byte " << symbol << " listed twice";
        in_list[symbol] = count;
      }
      ASSERT_EQ(in_list, in_ring) << "after add " << n + 1;

      // The intervals must lie end to end: the first starts at 0, each later one starts where the
      // previous ended, and the last ends at `fill`. Every target in between has to find its own
      // byte.
      std::int32_t expected_low = 0;
      for (const auto& [symbol, count] : pairs_of(list)) {
        const Interval got = lookup(list, symbol);
        ASSERT_EQ(got.result, count);
        ASSERT_EQ(got.low, expected_low);
        for (std::int32_t t = got.low; t < got.high; ++t) expect_interval(find(list, t), symbol, got.low, got.high);
        expected_low = got.high;
      }
      ASSERT_EQ(expected_low, list.fill);
      ASSERT_EQ(find(list, list.fill).result, -1);
    }
  }
}

// The side index and the operations that keep it (used by the models) must
// leave every list exactly as the plain adds do, with the index telling each
// byte's entry, and the fast interval and find must agree with the pair-list
// walks on every entry and target. Alphabets above the capacity make the
// leaving byte's entry go (the last moving into it); small ones and runs
// give counts of many occurrences; each stream slides its lists many times.
struct IndexedCase {
  std::int32_t capacity;
  std::uint32_t alphabet;
  std::uint32_t run_percent;  // chance that the previous byte comes again
};

void expect_same_state(const SuccessorList& got, const SuccessorList& want) {
  ASSERT_EQ(got.fill, want.fill);
  ASSERT_EQ(got.next, want.next);
  ASSERT_EQ(got.capacity, want.capacity);
  ASSERT_EQ(got.distinct, want.distinct);
  ASSERT_EQ(ring_of(got), ring_of(want));
  ASSERT_EQ(pairs_of(got), pairs_of(want));
  // Counts beyond `distinct` must be 0 in both lists, so the reset has to clear the fill pattern
  // and a removal has to clear the entry it gives up.
  for (std::int32_t i = got.distinct; i < SUCCESSOR_MAX_CAPACITY; ++i) {
    ASSERT_EQ(got.counts[i], 0) << "count past the entries in use, at " << i;
    ASSERT_EQ(want.counts[i], 0) << "count past the entries in use, at " << i;
  }
}

void expect_exact_index(const SuccessorIndex& index, const SuccessorList& list) {
  for (std::int32_t symbol = 0; symbol < 256; ++symbol) {
    const std::int32_t entry = successors_entry(&list, symbol);
    // The search reports a byte that is not held as some entry at or past `distinct`, while the
    // index uses one fixed marker, so the two are brought to the same form before comparing. Going
    // through all 256 bytes also catches a stale entry for a byte that has left.
    const std::int32_t want = entry < list.distinct ? entry : SUCCESSOR_NOT_HELD;
    ASSERT_EQ(successors_entry_indexed(&index, symbol), want) << "byte " << symbol;
  }
}

void expect_fast_intervals_and_finds(const SuccessorList& list) {
  for (std::int32_t entry = 0; entry < list.distinct; ++entry) {
    std::int32_t low = -1, high = -1, pairs_low = -1;
    const std::int32_t count = successors_interval(&list, entry, &low, &high);
    ASSERT_EQ(count, pairs_lookup(list.symbols[entry], list.symbols, list.counts, list.distinct, &pairs_low));
    ASSERT_EQ(low, pairs_low) << "entry " << entry;
    ASSERT_EQ(high, low + count) << "entry " << entry;
  }
  for (std::int32_t target = 0; target < list.fill; ++target) {
    std::int32_t low = -1, high = -1, pairs_low = -1, pairs_high = -1;
    const std::int32_t entry = successors_find_entry(&list, target, &low, &high);
    ASSERT_GE(entry, 0) << "target " << target;
    ASSERT_EQ(list.symbols[entry], pairs_find(target, list.symbols, list.counts, &pairs_low, &pairs_high));
    ASSERT_EQ(low, pairs_low) << "target " << target;
    ASSERT_EQ(high, pairs_high) << "target " << target;
  }
  // Any value no interval can have would do here; a refused target, one past the end or negative,
  // must leave both bounds untouched.
  std::int32_t low = -7, high = -7;
  ASSERT_EQ(successors_find_entry(&list, list.fill, &low, &high), -1);
  ASSERT_EQ(successors_find_entry(&list, -1, &low, &high), -1);
  ASSERT_EQ(low, -7);
  ASSERT_EQ(high, -7);
}

TEST(SuccessorIndex, IndexedAddsKeepThePlainListAndAnExactIndex) {
  const IndexedCase table[] = {{64, 2, 0},   {64, 9, 30},  {64, 63, 0},  {64, 70, 0},  {64, 256, 10},
                               {80, 3, 60},  {80, 20, 0},  {80, 79, 0},  {80, 90, 5},  {80, 256, 40}};
  std::uint32_t seed = 1;
  for (const IndexedCase& c : table) {
    SCOPED_TRACE(::testing::Message() << "capacity " << c.capacity << ", alphabet " << c.alphabet << ", runs "
                                      << c.run_percent << "%");
    SuccessorList plain = list_after(c.capacity, {});
    SuccessorList indexed = list_after(c.capacity, {});
    SuccessorIndex index;
    std::memset(&index, 0x5A, sizeof index);  // the reset must not depend on it
    successors_index_reset(&index);
    std::mt19937 random(seed++);
    std::int32_t symbol = 0;
    // The ring is full after the first `capacity` adds, so the other 19 parts of 20 all make a
    // byte leave.
    for (int n = 0; n < 20 * c.capacity; ++n) {
      // With run_percent 30, draws of 0 to 29 repeat the previous byte and 30 to 99 pick a new
      // one, which may happen to be the same.
      if (random() % 100 >= c.run_percent) symbol = static_cast<std::int32_t>(random() % c.alphabet);
      const std::int32_t plain_entry = successors_entry(&plain, symbol);
      const std::int32_t entry = successors_entry_indexed(&index, symbol);
      // Before the add, only being held or not is compared, because the two forms may give
      // different values for a byte that is not held. The entry numbers must match only when it
      // is.
      ASSERT_EQ(entry < indexed.distinct, plain_entry < plain.distinct);
      if (entry < indexed.distinct) {
        ASSERT_EQ(entry, plain_entry);
      }
      successors_add(&plain, symbol);
      successors_add_indexed(&indexed, &index, symbol);
      expect_same_state(indexed, plain);
      expect_exact_index(index, indexed);
      expect_fast_intervals_and_finds(indexed);
      // A failed ASSERT inside a helper returns from that helper alone, so the loop has to stop
      // here itself.
      if (HasFatalFailure()) return;
    }
  }
}

TEST(SuccessorIndex, LeavingBytesMoveTheLastEntryInTheIndexToo) {
  // The small full list of the plain adds: 10 leaves and 30 takes its place,
  // then the leaving 20 goes and comes back at the end.
  SuccessorList list = list_after(3, {});
  SuccessorIndex index;
  successors_index_reset(&index);
  for (const std::int32_t symbol : {10, 20, 30, 40}) successors_add_indexed(&list, &index, symbol);
  EXPECT_EQ(pairs_of(list), (Pairs{{30, 1}, {20, 1}, {40, 1}}));
  // 30 was appended as entry 2 and moved to entry 0 when 10 left, so the index must follow the
  // move as well as drop 10.
  EXPECT_EQ(successors_entry_indexed(&index, 30), 0);
  EXPECT_EQ(successors_entry_indexed(&index, 40), 2);
  EXPECT_EQ(successors_entry_indexed(&index, 10), SUCCESSOR_NOT_HELD);
  successors_add_indexed(&list, &index, 20);
  EXPECT_EQ(pairs_of(list), (Pairs{{30, 1}, {40, 1}, {20, 1}}));
  EXPECT_EQ(list.next, 2);
  // 40 moves from entry 2 to the gap at 1, and 20 is then appended at 2.
  EXPECT_EQ(successors_entry_indexed(&index, 40), 1);
  EXPECT_EQ(successors_entry_indexed(&index, 20), 2);
  // A rebuilt index is the kept one.
  SuccessorIndex rebuilt;
  // `rebuilt` starts uninitialised and the whole array is compared, so the rebuild must also write
  // the marker for every byte the list does not hold.
  successors_index_rebuild(&rebuilt, &list);
  EXPECT_EQ(std::memcmp(rebuilt.entry, index.entry, sizeof index.entry), 0);
}

}  // namespace
