/*
 * Checks the version 2.0 byte model, which has a byte mode and a separate mode for images of 1 bit
 * per pixel. In byte mode the recent hits and misses choose the escape pair, whose outcome sends
 * the byte to the successor list of the previous byte or to the window. Between the pixel bracket
 * calls of a 1-bit image, pixels are coded from bit pairs chosen by the pixels before them, and
 * the byte statistics stand still. Other depths go on in byte mode. The tests compare coded bytes
 * and intervals, and some load counts directly after a begin to reach rare states.
 */
#include "model/model20.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "common/alloc_hook.h"
#include "model_test_support.h"

namespace quendril {}
using namespace quendril;

namespace {

using Model20Test = ModelTest;

// Everything that byte mode learns; bit mode must leave it alone.
std::vector<std::uint8_t> byte_statistics(const Model20* model) {
  // The coder, the pixel depth and the bit pairs with their history are left out, since bit mode
  // does change those.
  std::vector<std::uint8_t> bytes(sizeof model->window + sizeof model->escape_counts + 2 * sizeof(std::int32_t));
  std::uint8_t* at = bytes.data();
  std::memcpy(at, &model->window, sizeof model->window);
  at += sizeof model->window;
  std::memcpy(at, model->escape_counts, sizeof model->escape_counts);
  at += sizeof model->escape_counts;
  std::memcpy(at, &model->prev_byte, sizeof(std::int32_t));
  std::memcpy(at + sizeof(std::int32_t), &model->hit_history, sizeof(std::int32_t));
  const auto* lists = reinterpret_cast<const std::uint8_t*>(model->successors);
  // The insert may move the vector's storage, so the pointer used for the copies above must not be
  // used after it.
  bytes.insert(bytes.end(), lists, lists + 256 * sizeof(SuccessorList));
  return bytes;
}

// Fresh means that both pixel values are equally likely in every context, (1, 1), and that the
// context starts as if the pixels before the image were 0.
void expect_fresh_bit_pairs(const Model20* model) {
  for (const auto& pair : model->bit_counts) {
    EXPECT_EQ(pair[0], 1);
    EXPECT_EQ(pair[1], 1);
  }
  EXPECT_EQ(model->bit_history, 0);
}

// The bytes around the image show which byte serves as context after it: with 1 bit per pixel the
// closing 0 still follows the 2, at other depths it follows the last pixel, 1.
std::vector<Call> pixel_example(std::int32_t bits) {
  return values({2}) + std::vector<Call>{set_pixel_bits(bits)} + values({0, 0, 0, 1, 0, 0, 0, 1}) +
         std::vector<Call>{end_pixels()} + values({0});
}

TEST_F(Model20Test, CodedDataOfTheFormatExamples) {
  struct Case {
    const char* what;
    std::vector<Call> calls;
    const char* coded;
  };
  // With no byte coded, the output is what the finish alone writes.
  const std::vector<Case> cases = {
      {"no byte", {}, "02 00"},
      {"65 x3", repeated(65, 3), "04 69 04 00 00"},
      {"65 x8", repeated(65, 8), "04 69 7C 00 00"},
      {"0 x10", repeated(0, 10), "00 FE 03 00 00"},
      {"1-bit image", pixel_example(1), "80 98 FF 07 00 00"},
      {"2-bit image", pixel_example(2), "80 00 00 8E 37 E2 0B 00 00"},
      {"1 2 x4", values({1, 2, 1, 2, 1, 2, 1, 2}), "00 01 FF 3D 00 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::uint8_t> coded = encode(Version::v20, c.calls);
    EXPECT_EQ(hex(coded), c.coded);
    const Decoded back = decode(Version::v20, c.calls, coded);
    ASSERT_EQ(back.begin, 0);
    EXPECT_EQ(back.values, values_of(c.calls));
    EXPECT_EQ(back.finish, 0);
    EXPECT_EQ(back.position, static_cast<std::int32_t>(coded.size()));
  }
}

TEST_F(Model20Test, FirstByteIsAMissCodedInTheWholeWindow) {
  for (std::int32_t x : {0, 65, 255}) {
    SCOPED_TRACE(x);
    expect_steps(Version::v20, {{value(x), {{0, 1, 2}, {x, x + 1, 256}}}});
    EXPECT_EQ(v20->escape_counts[0][0], 2);
    EXPECT_EQ(v20->escape_counts[0][1], 1);
    // The window starts with 256 counts of 1, and the coded byte adds one more.
    EXPECT_EQ(window_total(&v20->window), 257);
    const SuccessorList& list0 = v20->successors[0];
    std::int32_t low = -1;
    std::int32_t high = -1;
    EXPECT_EQ(list0.fill, 1);
    EXPECT_EQ(successors_lookup(&list0, x, &low, &high), 1);
    EXPECT_EQ(v20->prev_byte, x);
    EXPECT_EQ(v20->hit_history, 0);
  }
}

TEST_F(Model20Test, RepeatedByteTurnsFromMissesToHitsWithItsOwnPair) {
  expect_steps(Version::v20,
               {{value(65), {{0, 1, 2}, {65, 66, 256}}},
                {value(65), {{0, 2, 3}, {65, 67, 257}}},  // list of 65 still empty
                {value(65), {{3, 4, 4}, {0, 1, 1}}},      // hit in the list of 65
                // one hit in the history: pair 1, untouched so far
                {value(65), {{1, 2, 2}, {0, 2, 2}}}},
               [this](std::size_t step) {
                 // Pair 0 has to be read right after the third byte, the first hit: two misses and
                 // this hit take it from (1, 1) to (3, 2).
                 if (step != 2) return;
                 EXPECT_EQ(v20->escape_counts[0][0], 3);
                 EXPECT_EQ(v20->escape_counts[0][1], 2);
                 EXPECT_EQ(v20->hit_history, 1);
               });
  // The fourth byte, also a hit, moves pair 1 from (1, 1) to (1, 2) and the history from binary 1
  // to binary 11, which is 3.
  EXPECT_EQ(v20->escape_counts[1][0], 1);
  EXPECT_EQ(v20->escape_counts[1][1], 2);
  EXPECT_EQ(v20->hit_history, 3);
}

TEST_F(Model20Test, HitHistoryKeepsTheLastSixFlags) {
  // Each byte shifts its flag in from the right, 1 for a hit, and six bits are kept. The first two
  // bytes miss, and the hits of bytes 3 to 8 fill the history to 63. The ninth would make 127, cut
  // to 63; then 66 misses and gives 126, cut to 62.
  const std::vector<std::int32_t> expected = {0, 0, 1, 3, 7, 15, 31, 63, 63, 62};
  const std::vector<Call> calls = repeated(65, 9) + values({66});
  ByteStream* out = stream_open(dir.path("coded").c_str(), 1);
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(model20_begin_encode(v20, out), 0);
  // Bytes are coded one at a time because the history must be read after each of them.
  for (std::size_t i = 0; i < calls.size(); ++i) {
    ASSERT_EQ(model20_encode_byte(calls[i].value, v20), 0);
    EXPECT_EQ(v20->hit_history, expected[i]) << "after byte " << i + 1;
  }
  EXPECT_EQ(model20_finish_encode(v20), 0);
  stream_close(out);
  expect_round_trip(Version::v20, calls);
}

TEST_F(Model20Test, EscapePairIsHalvedWhenItsSumPasses512) {
  // Two misses leave the list of 65 holding 65, so the third byte is a hit
  // coded with pair 0, which the test loads first.
  ByteStream* out = stream_open(dir.path("coded").c_str(), 1);
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(model20_begin_encode(v20, out), 0);
  ASSERT_EQ(model20_encode_byte(65, v20), 0);
  ASSERT_EQ(model20_encode_byte(65, v20), 0);
  // Pair 0 is still the one in use, as both bytes so far were misses and the history is 0. The
  // coming hit makes (1, 512), which passes 512 and is halved, rounding up, to (1, 256).
  v20->escape_counts[0][0] = 1;
  v20->escape_counts[0][1] = 511;
  ASSERT_EQ(model20_encode_byte(65, v20), 0);
  EXPECT_EQ(v20->escape_counts[0][0], 1);
  EXPECT_EQ(v20->escape_counts[0][1], 256);
  stream_close(out);
}

TEST_F(Model20Test, BitModeCodesPixelsWithTheLastFourAsContext) {
  // After the pixels, byte mode goes on from the byte before them: the list
  // of 65 is still empty, pair 0 still (2, 1), and 65 counts 2 in the window.
  expect_steps(Version::v20,
               {{value(65), {{0, 1, 2}, {65, 66, 256}}},
                {set_pixel_bits(1), {}},
                {value(1), {{1, 2, 2}}},  // pair 0, fresh
                {value(0), {{0, 1, 2}}},  // pair 1
                {value(1), {{1, 2, 2}}},  // pair 2
                {value(1), {{1, 2, 2}}},  // pair 5
                {value(0), {{0, 1, 2}}},  // pair 11
                {end_pixels(), {}},
                {value(65), {{0, 2, 3}, {65, 67, 257}}}},
               [this](std::size_t step) {
                 // Step 6 is the last pixel. It shifts a 0 into the history 11, binary 1011, and
                 // of 10110 the last four bits remain: 0110, or 6.
                 if (step == 6) {
                   EXPECT_EQ(v20->bit_history, 6);
                 }
               });
  // A pair is indexed by pixel value: the first pixel, 1, was counted in pair 0, and the last, 0,
  // in pair 11.
  EXPECT_EQ(v20->bit_counts[0][1], 2);
  EXPECT_EQ(v20->bit_counts[11][0], 2);
}

TEST_F(Model20Test, EveryOneBitImageStartsWithFreshPixelStatistics) {
  // The same image comes twice because only the second finds statistics used by an earlier one. It
  // ends in 1, 1, 0, 1, which leaves the history at 13, so a missing reset would show.
  const std::vector<Call> image = std::vector<Call>{set_pixel_bits(1)} + values({1, 1, 1, 1, 1, 0, 1}) +
                                  std::vector<Call>{end_pixels()};
  const std::vector<Call> calls = values({5, 6}) + image + values({6, 7}) + image + values({8});
  ByteStream* out = stream_open(dir.path("coded").c_str(), 1);
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(model20_begin_encode(v20, out), 0);
  std::vector<std::uint8_t> before_image;
  for (const Call& call : calls) {
    if (call.kind == Call::kSetPixelBits) {
      // Taken before the opening call, so that the comparison at the end covers both bracket calls
      // as well as the pixels.
      before_image = byte_statistics(v20);
      model20_set_pixel_bits(v20, 1);
      expect_fresh_bit_pairs(v20);
      EXPECT_EQ(v20->pixel_bits, 1);
    } else if (call.kind == Call::kEndPixels) {
      model20_end_pixels(v20);
      EXPECT_EQ(v20->pixel_bits, 0);
      EXPECT_TRUE(byte_statistics(v20) == before_image) << "bit mode touched the byte statistics";
      EXPECT_NE(v20->bit_history, 0);  // the image left its own pixel statistics
    } else {
      ASSERT_EQ(model20_encode_byte(call.value, v20), 0);
    }
  }
  EXPECT_EQ(model20_finish_encode(v20), 0);
  stream_close(out);
  expect_round_trip(Version::v20, calls);
}

TEST_F(Model20Test, OtherPixelDepthsCodeTheirPixelsAsBytes) {
  // The reference is the same values without the bracket calls. The depth given here does not
  // matter, because only the bracket carries it.
  const std::vector<std::uint8_t> as_bytes = encode(Version::v20, values(values_of(pixel_example(2))), "as_bytes");
  for (std::int32_t bits = 2; bits <= 8; ++bits) {
    SCOPED_TRACE(bits);
    // Whatever an earlier image left in the pixel statistics stays there.
    for (auto& pair : v20->bit_counts) {
      // Counts of 7 and 9 and a history of 5 differ from the fresh (1, 1) and 0, so a reset by the
      // begin or by the bracket would be noticed as much as a counted pixel.
      pair[0] = 7;
      pair[1] = 9;
    }
    v20->bit_history = 5;
    // The type is that of the whole array, so the copy and the comparison below cover every pair.
    decltype(v20->bit_counts) saved;
    std::memcpy(saved, v20->bit_counts, sizeof saved);
    EXPECT_EQ(hex(encode(Version::v20, pixel_example(bits))), hex(as_bytes));
    EXPECT_EQ(std::memcmp(saved, v20->bit_counts, sizeof saved), 0);
    EXPECT_EQ(v20->bit_history, 5);
  }
}

TEST_F(Model20Test, BitModeRefusesPixelValuesOtherThanZeroAndOne) {
  // 2 and 255 are valid bytes but not valid pixels, so the refusal must come from bit mode. The
  // bracket stays open across the refused values, and the pixels 1 and 0 coded after them show
  // that the context did not move.
  expect_refused(Version::v20, v20, values({2}) + std::vector<Call>{set_pixel_bits(1)} + values({1, 0, 1}),
                 {2, 3, -1, 255, 256}, values({1, 0}) + std::vector<Call>{end_pixels()} + values({0}));
}

TEST_F(Model20Test, OutcomeWithoutACountIsRefusedBeforeAnyOutput) {
  // The counting rules never let a count reach 0; the guard still keeps a
  // stray state from coding an empty interval.
  ByteStream* out = stream_open(dir.path("coded").c_str(), 1);
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(model20_begin_encode(v20, out), 0);
  v20->escape_counts[0][0] = 0;  // the miss that the first byte needs
  // The snapshot holds the coder too, so a refusal that came after the interval was narrowed would
  // show even with no bit written.
  const std::vector<std::uint8_t> before = snapshot(v20);
  EXPECT_EQ(model20_encode_byte(65, v20), -1);
  EXPECT_TRUE(snapshot(v20) == before);
  EXPECT_EQ(out->used, 0);
  EXPECT_EQ(out->bit_index, 0);
  stream_close(out);
}

}  // namespace
