/*
 * Pins the exact coding steps, coded bytes and failure behaviour of the v11 model. A byte is first
 * coded as a miss or a hit in the successor list of the byte before it; a hit is then coded inside
 * that list, a miss in the window, which covers all 256 byte values. The tests run calls through
 * encode and decode, then read the counts, lists, window and prev_byte left in the v11 record. A
 * begin resets that record, so it must be inspected before the next one.
 */
#include "model/model_v11.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <vector>

#include "common/alloc_hook.h"
#include "model_test_support.h"

namespace {

using ModelV11Test = ModelTest;

// Both directions are pinned: the bytes must match exactly, and decoding must stop right after the
// last of them, so no coded byte is left unread.
TEST_F(ModelV11Test, CodedDataOfTheFormatExamples) {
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
    EXPECT_EQ(back.position, static_cast<std::int32_t>(coded.size()));
  }
}

TEST_F(ModelV11Test, FirstByteIsAMissCodedInTheWholeWindow) {
  // 0 is also the initial previous byte, and 255 takes the last slot, [255, 256) of 256.
  for (std::int32_t x : {0, 65, 255}) {
    SCOPED_TRACE(x);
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

// The second 65 looks in the list of 65, not that of 0, yet its miss is [0, 2) of 3 because the
// counts carry over. That list then holds 65, so the third byte is a hit, [3, 4) of 4. From 1 and
// 1, two misses and two hits end at 3 and 3.
TEST_F(ModelV11Test, OneEscapePairServesEveryByte) {
  // Version 2.0 would code the fourth escape with its pair 1, as [1, 2) of 2.
  expect_steps(Version::v11, {{value(65), {{0, 1, 2}, {65, 66, 256}}},
                              {value(65), {{0, 2, 3}, {65, 67, 257}}},
                              {value(65), {{3, 4, 4}, {0, 1, 1}}},
                              {value(65), {{3, 5, 5}, {0, 2, 2}}}});
  EXPECT_EQ(v11->escape_counts[0], 3);
  EXPECT_EQ(v11->escape_counts[1], 3);
}

TEST_F(ModelV11Test, EscapePairIsHalvedWhenItsSumPasses512) {
  struct Case {
    std::int32_t miss, hit;
    bool code_a_hit;
    std::int32_t miss_after, hit_after;
  };
  // The expected pairs match adding one, then halving with rounding up: 1 and 510 become 1 and
  // 511, sum 512, and stay; 1 and 511 become 1 and 512, sum 513, then 1 and 256; 256 and 256
  // become 257 and 256, then 129 and 128.
  const Case cases[] = {{1, 510, true, 1, 511}, {1, 511, true, 1, 256}, {256, 256, false, 129, 128}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.miss << "," << c.hit);
    FileStream* out = stream_open(dir.path("coded").c_str(), 1);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(model11_begin_encode(v11, out), 0);
    ASSERT_EQ(model11_encode_byte(65, v11), 0);  // the list of 0 now holds 65
    ASSERT_EQ(model11_encode_byte(0, v11), 0);   // back to the list of 0
    // Set by hand only now, since the begin resets the counts; in the list of 0, 65 is a hit and
    // 66 a miss.
    v11->escape_counts[0] = c.miss;
    v11->escape_counts[1] = c.hit;
    ASSERT_EQ(model11_encode_byte(c.code_a_hit ? 65 : 66, v11), 0);
    EXPECT_EQ(v11->escape_counts[0], c.miss_after);
    EXPECT_EQ(v11->escape_counts[1], c.hit_after);
    stream_close(out);
  }
}

TEST_F(ModelV11Test, ListOfABytePreviousKeepsItsLast64Successors) {
  // 65 different successors of 10: the 65th drops the first.
  std::vector<Call> calls;
  // Only the step from 10 to s lands in the list of 10; the step back to 10 goes to the list of s.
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

TEST_F(ModelV11Test, ByteOutsideTheByteRangeChangesNothing) {
  expect_refused(Version::v11, v11, values({7, 7, 9, 7}),
                 {256, -1, 1000, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()},
                 values({9, 7}));
}

TEST_F(ModelV11Test, AByteWhoseBitsCannotBeWrittenCountsNothing) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "/dev/full is not available here";
  expect_a_failed_write_counts_nothing(Version::v11, v11);
}

TEST_F(ModelV11Test, VariedFilesOneAfterAnotherComeBackUnchanged) {
  const std::vector<std::vector<Call>> scripts = {varied_script(11, 12000, false), varied_script(12, 9000, false),
                                                  varied_script(13, 500, false)};
  std::vector<std::vector<std::uint8_t>> coded;
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    coded.push_back(encode(Version::v11, scripts[i], ("file" + std::to_string(i)).c_str()));
    expect_exact_indexes(v11);
    if (i == 0) {
      EXPECT_EQ(v11->window.fill, 1792);
      std::int32_t largest = 0;
      for (int p = 0; p < 256; ++p) largest = std::max(largest, v11->successors[p].fill);
      EXPECT_EQ(largest, MODEL11_SUCCESSORS);
    }
  }
  // This decode fails on purpose before the good ones, which run in another order than the coding
  // did: nothing left in the record may reach the next file.
  EXPECT_EQ(decode(Version::v11, {value(0)}, {0xFF, 0xFF, 0x00}).values, std::vector<std::int32_t>{-1});
  for (std::size_t i : {2u, 0u, 1u}) {
    SCOPED_TRACE(i);
    const Decoded back = decode(Version::v11, scripts[i], coded[i]);
    ASSERT_EQ(back.begin, 0);
    expect_exact_indexes(v11);
    EXPECT_TRUE(back.values == values_of(scripts[i]));
    EXPECT_EQ(back.position, static_cast<std::int32_t>(coded[i].size()));
  }
}

TEST_F(ModelV11Test, DamagedOrShortInputFails) {
  EXPECT_EQ(decode(Version::v11, {value(0)}, {0xFF, 0xFF, 0xFF}).values, std::vector<std::int32_t>{-1});

  const std::vector<Call> calls = varied_script(14, 400, false);
  std::vector<std::uint8_t> coded = encode(Version::v11, calls);
  // The shortened data still begins well, so the loss must show up as a final -1 after correct
  // values.
  coded.pop_back();
  const Decoded cut = decode(Version::v11, calls, coded);
  ASSERT_EQ(cut.begin, 0);
  ASSERT_FALSE(cut.values.empty());
  EXPECT_EQ(cut.values.back(), -1) << "the data ended inside the last bits";
  const std::vector<std::int32_t> all = values_of(calls);
  EXPECT_TRUE(std::equal(cut.values.begin(), cut.values.end() - 1, all.begin()));
}

TEST_F(ModelV11Test, BeginsNeedAStreamAndTwoBytesOfCodedData) {
  EXPECT_EQ(decode(Version::v11, {}, {}).begin, -1);
  EXPECT_EQ(decode(Version::v11, {}, {0x02}).begin, -1);
  EXPECT_EQ(decode(Version::v11, {}, {0x02, 0x00}).begin, 0);
  EXPECT_EQ(model11_begin_decode(v11, nullptr), -1);

  // Leaves prev_byte at 3, so the 0 expected below can only come from a reset.
  encode(Version::v11, values({1, 2, 3}));
  EXPECT_EQ(model11_begin_encode(v11, nullptr), -1);
  EXPECT_EQ(v11->prev_byte, 0) << "the model is reset all the same";
  EXPECT_EQ(window_total(&v11->window), 256);
}

TEST_F(ModelV11Test, CreationFailsCleanlyAtEitherAllocation) {
  for (int nth : {1, 2}) {
    SCOPED_TRACE(nth);
    const std::int64_t calls_before = alloc_hook_calls();
    alloc_hook_fail_nth(nth);
    EXPECT_EQ(model11_create(), nullptr);
    alloc_hook_fail_nth(0);
    // The refused call is counted too, so a difference of nth means that creation asked for no
    // more memory after the refusal.
    EXPECT_EQ(alloc_hook_calls() - calls_before, nth);
  }
}

}  // namespace
