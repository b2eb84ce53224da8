/*
 * Checks a binary tree of symbol counts, and the sliding window that keeps its counts in such a
 * tree, against plain sums computed beside them. A prefix query gives the start of a symbol's
 * cumulative range, and a find maps a target inside that range back to the symbol. The tree tests
 * fill the leaves, build the upper layers once and then apply deltas. The window tests reset
 * first, then add symbols and compare lookup, find, total and the ring position. The full 256-leaf
 * check is shared by both groups.
 */
#include "coding/symbol_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace quendril {}
using namespace quendril;

namespace {

// Layer starts of a 256-leaf tree, leaves first; the root is at 510.
constexpr std::int32_t kLayerStart[] = {0, 256, 384, 448, 480, 496, 504, 508, 510};

// Works only for 256 leaves. A failed ASSERT returns from this helper alone, so the calling test
// goes on to its next statement.
void expect_tree_matches_leaves(const FreqTree& tree, const std::vector<std::int32_t>& leaves) {
  for (std::int32_t s = 0; s < 256; ++s) ASSERT_EQ(tree.counts[s], leaves[s]) << "leaf " << s;
  for (int layer = 1; layer < 9; ++layer) {
    const std::int32_t size = 256 >> layer;
    for (std::int32_t i = 0; i < size; ++i) {
      const std::int32_t* below = tree.counts + kLayerStart[layer - 1];
      ASSERT_EQ(tree.counts[kLayerStart[layer] + i], below[2 * i] + below[2 * i + 1])
          << "layer " << layer << " entry " << i;
    }
  }
  std::int32_t sum = 0;
  for (std::int32_t s = 0; s < 256; ++s) {
    ASSERT_EQ(freq_tree_prefix(s, &tree, 256), sum) << "prefix of " << s;
    // Tries each target in the leaf's half-open range. A zero leaf has an empty range, so this
    // loop skips it, and its neighbours' targets prove that find never lands on it.
    for (std::int32_t t = sum; t < sum + leaves[s]; ++t) {
      std::int32_t cum_low = -1;
      ASSERT_EQ(freq_tree_find(t, &tree, &cum_low, 256), s) << "target " << t;
      ASSERT_EQ(cum_low, sum) << "target " << t;
    }
    sum += leaves[s];
  }
  ASSERT_EQ(tree.counts[510], sum);
}

// Leaves with long runs of zeros (the window never has them, the tree must
// still step past them) and a zero tail, then random adds on top.
TEST(FreqTree, BuildAddPrefixAndFindAgreeWithPlainSums) {
  const struct {
    const char* name;
    std::uint32_t seed;
    int zero_percent;
  } table[] = {{"all counts", 1, 0}, {"some zeros", 2, 40}, {"mostly zeros", 3, 95}};
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    std::mt19937 random(c.seed);
    std::vector<std::int32_t> leaves(256);
    for (std::int32_t s = 0; s < 256; ++s) {
      // The random draw comes before the tail test, so each leaf uses one up even when
      // zero_percent is 0. Leaves 250 to 255 are zero in every case.
      const bool zero = static_cast<int>(random() % 100) < c.zero_percent || s >= 250;
      leaves[s] = zero ? 0 : static_cast<std::int32_t>(1 + random() % 9);
    }
    leaves[7] = 3;  // never empty
    FreqTree tree;
    for (std::int32_t s = 0; s < 256; ++s) tree.counts[s] = leaves[s];
    freq_tree_build(&tree, 256);
    expect_tree_matches_leaves(tree, leaves);

    // Ends at leaf 7 at the latest, because that leaf was forced above zero.
    std::int32_t highest = 255;
    while (leaves[highest] == 0) --highest;
    std::int32_t cum_low = -1;
    // The total minus one is the last valid target, so it must stop at the last nonzero leaf and
    // not run on into the zero tail.
    EXPECT_EQ(freq_tree_find(tree.counts[510] - 1, &tree, &cum_low, 256), highest);
    EXPECT_EQ(freq_tree_prefix(0, &tree, 256), 0);
    EXPECT_EQ(freq_tree_prefix(255, &tree, 256), tree.counts[510] - leaves[255]);

    for (int i = 0; i < 300; ++i) {
      const std::int32_t s = static_cast<std::int32_t>(random() % 256);
      // A leaf drops by one only when it is above zero, so no count goes negative; otherwise it
      // grows by 1 to 3. A leaf at zero can therefore come back into use.
      const std::int32_t delta = leaves[s] > 0 && random() % 2 ? -1 : 1 + static_cast<std::int32_t>(random() % 3);
      leaves[s] += delta;
      freq_tree_add(s, delta, &tree, 256);
    }
    expect_tree_matches_leaves(tree, leaves);
  }
}

// With four leaves the pair sums sit at 4 and 5 and the root at 6. Adding 4 to leaf 1 changes
// entries 1, 4 and 6 only.
TEST(FreqTree, SmallerPowersOfTwoUseTheSameLayout) {
  FreqTree tree;
  const std::int32_t leaves[4] = {2, 0, 5, 1};
  for (int s = 0; s < 4; ++s) tree.counts[s] = leaves[s];
  freq_tree_build(&tree, 4);
  EXPECT_EQ(tree.counts[4], 2);
  EXPECT_EQ(tree.counts[5], 6);
  EXPECT_EQ(tree.counts[6], 8);
  freq_tree_add(1, 4, &tree, 4);
  EXPECT_EQ(tree.counts[1], 4);
  EXPECT_EQ(tree.counts[4], 6);
  EXPECT_EQ(tree.counts[6], 12);
  EXPECT_EQ(freq_tree_prefix(3, &tree, 4), 11);
  std::int32_t cum_low = -1;
  // The ranges are now 0-1, 2-5, 6-10 and 11, so target 5 is the last one of leaf 1.
  EXPECT_EQ(freq_tree_find(5, &tree, &cum_low, 4), 1);
  EXPECT_EQ(cum_low, 2);
  EXPECT_EQ(freq_tree_find(11, &tree, &cum_low, 4), 3);
  EXPECT_EQ(cum_low, 11);
}

TEST(SymbolWindow, ResetGivesEveryByteOneCount) {
  SymbolWindow window;
  window_reset(&window);
  EXPECT_EQ(window_total(&window), 256);
  EXPECT_EQ(window.fill, 0);
  EXPECT_EQ(window.next, 0);
  for (std::int32_t s = 0; s < 256; ++s) {
    std::int32_t low = -1;
    std::int32_t high = -1;
    ASSERT_EQ(window_lookup(&window, s, &low, &high), 1);
    EXPECT_EQ(low, s);
    EXPECT_EQ(high, s + 1);
    ASSERT_EQ(window_find(&window, s, &low, &high), s);
    EXPECT_EQ(low, s);
    EXPECT_EQ(high, s + 1);
  }
  // Valid targets run from 0 to 255 here, so 256 is the first one past the end. The -7 shows that
  // a failed find leaves both outputs untouched.
  for (const std::int32_t target : {256, -1, 100000}) {
    std::int32_t low = -7;
    std::int32_t high = -7;
    EXPECT_EQ(window_find(&window, target, &low, &high), -1);
    EXPECT_EQ(low, -7);
    EXPECT_EQ(high, -7);
  }
}

TEST(SymbolWindow, OneAddWidensThatSymbolAndShiftsTheRest) {
  SymbolWindow window;
  window_reset(&window);
  ASSERT_EQ(window_add(&window, 65), 0);
  EXPECT_EQ(window_total(&window), 257);
  const struct {
    std::int32_t symbol, count, low, high;
  } lookups[] = {{65, 2, 65, 67}, {66, 1, 67, 68}, {64, 1, 64, 65}, {255, 1, 256, 257}};
  for (const auto& e : lookups) {
    std::int32_t low = -1;
    std::int32_t high = -1;
    EXPECT_EQ(window_lookup(&window, e.symbol, &low, &high), e.count) << e.symbol;
    EXPECT_EQ(low, e.low) << e.symbol;
    EXPECT_EQ(high, e.high) << e.symbol;
  }
  // Targets 65 and 66 both fall in the widened range of symbol 65, so symbol 66 is first reached
  // at 67.
  const struct {
    std::int32_t target, symbol, low, high;
  } finds[] = {{65, 65, 65, 67}, {66, 65, 65, 67}, {67, 66, 67, 68}, {256, 255, 256, 257}};
  for (const auto& e : finds) {
    std::int32_t low = -1;
    std::int32_t high = -1;
    EXPECT_EQ(window_find(&window, e.target, &low, &high), e.symbol) << e.target;
    EXPECT_EQ(low, e.low) << e.target;
    EXPECT_EQ(high, e.high) << e.target;
  }
}

TEST(SymbolWindow, SymbolsOutsideAByteAreRefused) {
  SymbolWindow window;
  window_reset(&window);
  ASSERT_EQ(window_add(&window, 3), 0);
  // Cut down to a byte, these values would pass for symbols 0 or 255, so the range test has to see
  // the whole integer.
  for (const std::int32_t symbol : {256, -1, -256, 1 << 30}) {
    SCOPED_TRACE(symbol);
    EXPECT_EQ(window_add(&window, symbol), -1);
    EXPECT_EQ(window_total(&window), 257);
    EXPECT_EQ(window.fill, 1);
    EXPECT_EQ(window.next, 1);
    std::int32_t low = -7;
    std::int32_t high = -7;
    EXPECT_EQ(window_lookup(&window, symbol, &low, &high), 0);
    EXPECT_EQ(low, -7);
    EXPECT_EQ(high, -7);
  }
}

// Counts follow the last 1792 symbols: the window fills, then each add takes
// out the oldest symbol before counting the new one.
TEST(SymbolWindow, SlidesOverTheLast1792Symbols) {
  SymbolWindow window;
  window_reset(&window);
  std::mt19937 random(5);
  std::vector<std::int32_t> added;
  for (int i = 0; i < 2500; ++i) {
    // A small alphabet so the symbol leaving is often the one coming in.
    const std::int32_t symbol = i % 3 == 0 ? static_cast<std::int32_t>(random() % 256)
                                           : static_cast<std::int32_t>(random() % 4);
    if (i == 1792) {
      const std::int32_t first = added[0];
      std::int32_t low = 0;
      std::int32_t high = 0;
      const std::int32_t before = window_lookup(&window, first, &low, &high);
      // The symbol added differs from the one leaving; with the same symbol the two changes would
      // cancel and the count would not move.
      ASSERT_EQ(window_add(&window, first == 0 ? 1 : 0), 0);
      EXPECT_EQ(window_lookup(&window, first, &low, &high), before - 1) << "the first symbol left";
      added.push_back(first == 0 ? 1 : 0);
    } else {
      ASSERT_EQ(window_add(&window, symbol), 0);
      added.push_back(symbol);
    }
    ASSERT_EQ(window_total(&window), 256 + std::min<std::int32_t>(i + 1, 1792)) << "after add " << i + 1;
  }
  // 2500 adds wrap the 1792 slots once, leaving 2500 - 1792 = 708 as the next slot.
  EXPECT_EQ(window.next, 708);
  EXPECT_EQ(window.fill, 1792);
  // Starts at one because the count each byte gets at reset never slides out.
  std::vector<std::int32_t> leaves(256, 1);
  for (std::size_t i = added.size() - 1792; i < added.size(); ++i) ++leaves[added[i]];
  expect_tree_matches_leaves(window.tree, leaves);
  for (std::int32_t s = 0; s < 256; ++s) {
    std::int32_t low = -1;
    std::int32_t high = -1;
    ASSERT_EQ(window_lookup(&window, s, &low, &high), leaves[s]);
    std::int32_t found_low = -1;
    std::int32_t found_high = -1;
    // No count falls below one, so high - 1 is always a target inside the symbol's own range.
    ASSERT_EQ(window_find(&window, high - 1, &found_low, &found_high), s);
    EXPECT_EQ(found_low, low);
    EXPECT_EQ(found_high, high);
  }
}

}  // namespace
