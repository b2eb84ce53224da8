/*
 * Checks the version 1.1 byte model through its coded bytes, the intervals it hands to its coder
 * and the counts it keeps. A byte is first looked up in the successor list of the byte before it,
 * and one escape pair codes whether it was found. A hit is then coded from that list, a miss from
 * the window. Tests that read the counts rely on each begin starting the model afresh and on the
 * finish leaving them readable.
 */
#include "model/model11.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "common/alloc_hook.h"
#include "model_test_support.h"

namespace quendril {}
using namespace quendril;

namespace {

using Model11Test = ModelTest;

TEST_F(Model11Test, CodedDataOfTheFormatExamples) {
  struct Case {
    const char* what;
    std::vector<Call> calls;
    const char* coded;
  };
  const std::vector<Case> cases = {
      {"65 x3", repeated(65, 3), "04 69 04 00 00"},
      {"65 x8", repeated(65, 8), "04 69 BC 00 00"},
      {"0 x10", repeated(0, 10), "00 7E 00 00"},
      {"1 2 x4", values({1, 2, 1, 2, 1, 2, 1, 2}), "00 01 FF 3D 01 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::uint8_t> coded = encode(Version::v11, c.calls);
    EXPECT_EQ(hex(coded), c.coded);
    const Decoded back = decode(Version::v11, c.calls, coded);
    ASSERT_EQ(back.begin, 0);
    EXPECT_EQ(back.values, values_of(c.calls));
    EXPECT_EQ(back.finish, 0);
    // The finish has to leave the input right behind the coded data, neither short of the last
    // byte nor past it.
    EXPECT_EQ(back.position, static_cast<std::int32_t>(coded.size()));
  }
}

TEST_F(Model11Test, FirstByteIsAMissCodedInTheWholeWindow) {
  for (std::int32_t x : {0, 65, 255}) {
    SCOPED_TRACE(x);
    // The previous byte starts as 0 and its list is empty, so x misses: outcome 0 of a fresh pair
    // (1, 1) is [0, 1) of 2. The window starts with a count of 1 for each byte value, which makes
    // x [x, x + 1) of 256.
    expect_steps(Version::v11, {{value(x), {{0, 1, 2}, {x, x + 1, 256}}}});
    EXPECT_EQ(v11->escape_counts[0], 2);
    EXPECT_EQ(v11->escape_counts[1], 1);
    std::int32_t low = -1;
    std::int32_t high = -1;
    EXPECT_EQ(v11->successors[0].fill, 1);
    EXPECT_EQ(successors_lookup(&v11->successors[0], x, &low, &high), 1);
    EXPECT_EQ(v11->prev_byte, x);
  }
}

TEST_F(Model11Test, OneEscapePairServesEveryByte) {
  // Version 2.0 would code the fourth escape with its pair 1, as [1, 2) of 2.
  expect_steps(Version::v11, {{value(65), {{0, 1, 2}, {65, 66, 256}}},
                              {value(65), {{0, 2, 3}, {65, 67, 257}}},
                              {value(65), {{3, 4, 4}, {0, 1, 1}}},
                              {value(65), {{3, 5, 5}, {0, 2, 2}}}});
  // Two misses take the pair from (1, 1) to (3, 1), then two hits to (3, 3).
  EXPECT_EQ(v11->escape_counts[0], 3);
  EXPECT_EQ(v11->escape_counts[1], 3);
}

TEST_F(Model11Test, EscapePairIsHalvedWhenItsSumPasses512) {
  struct Case {
    std::int32_t miss, hit;
    bool code_a_hit;
    std::int32_t miss_after, hit_after;
  };
  const Case cases[] = {{1, 510, true, 1, 511}, {1, 511, true, 1, 256}, {256, 256, false, 129, 128}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.miss << "," << c.hit);
    ByteStream* out = stream_open(dir.path("coded").c_str(), 1);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(model11_begin_encode(v11, out), 0);
    ASSERT_EQ(model11_encode_byte(65, v11), 0);  // the list of 0 now holds 65
    ASSERT_EQ(model11_encode_byte(0, v11), 0);   // back to the list of 0
    // Loaded only after the two setup bytes, because coding those moves the pair too.
    v11->escape_counts[0] = c.miss;
    v11->escape_counts[1] = c.hit;
    // After 0, byte 65 is a hit and 66 a miss. The miss turns (256, 256) into (257, 256), whose
    // sum 513 halves to (129, 128).
    ASSERT_EQ(model11_encode_byte(c.code_a_hit ? 65 : 66, v11), 0);
    EXPECT_EQ(v11->escape_counts[0], c.miss_after);
    EXPECT_EQ(v11->escape_counts[1], c.hit_after);
    stream_close(out);
  }
}

TEST_F(Model11Test, ListOfABytePreviousKeepsItsLast64Successors) {
  // 65 different successors of 10: the 65th drops the first.
  std::vector<Call> calls;
  // The script runs 10, 100, 10, 101 and so on up to 10, 164, so each s is learned in the list of
  // 10.
  for (std::int32_t s = 100; s < 165; ++s) calls = calls + values({10, s});
  encode(Version::v11, calls);
  const SuccessorList& list = v11->successors[10];
  std::int32_t low = 0;
  std::int32_t high = 0;
  EXPECT_EQ(list.capacity, MODEL11_SUCCESSORS);
  EXPECT_EQ(list.fill, 64);
  EXPECT_EQ(successors_lookup(&list, 100, &low, &high), 0);
  EXPECT_EQ(successors_lookup(&list, 101, &low, &high), 1);
  EXPECT_EQ(successors_lookup(&list, 164, &low, &high), 1);
  expect_round_trip(Version::v11, calls);
}

}  // namespace
