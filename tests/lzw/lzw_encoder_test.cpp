#include "lzw/lzw_encoder.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "lzw/lzw_test_helpers.h"

namespace quendril {}
using namespace quendril;

namespace {

class LzwEncoderTest : public ::testing::Test {
 protected:
  TempDir dir;
  StateHolder holder;
  LzwState* state() { return holder.state; }
};

Bytes counting_pixels(int count) {
  Bytes pixels;
  for (int i = 0; i < count; ++i) pixels.push_back(static_cast<std::uint8_t>(i));
  return pixels;
}

struct ExampleCase {
  const char* name;
  int code_size;
  Bytes pixels;
  Bytes expected;
};
void PrintTo(const ExampleCase& named, std::ostream* out) { *out << named.name; }

class LzwEncoderExampleTest : public LzwEncoderTest, public ::testing::WithParamInterface<ExampleCase> {};

TEST_P(LzwEncoderExampleTest, WritesExactlyTheseBytesAndTheyDecodeBack) {
  const ExampleCase& example = GetParam();
  const Bytes encoded = encode_to_file(state(), dir, example.code_size, example.pixels);
  EXPECT_EQ(encoded, example.expected);
  const Decoded decoded = decode_from_file(state(), dir, example.code_size, encoded, example.pixels.size());
  EXPECT_EQ(decoded.pixels, as_ints(example.pixels));
  EXPECT_EQ(decoded.end_result, 0);
}

// 127 distinct pixels at code size 7: the clear and 127 data codes of 8 bits
// end on a byte boundary, and the last code's entry (255) makes a decoder
// widen, so the end code 129 follows with 9 bits.
Bytes end_code_widened_after_last_code() {
  Bytes data{0x80};
  for (int pixel = 0; pixel < 127; ++pixel) data.push_back(static_cast<std::uint8_t>(pixel));
  data.insert(data.end(), {0x81, 0x00});
  return as_sub_blocks(data) + kTerminator;
}

INSTANTIATE_TEST_SUITE_P(
    Examples, LzwEncoderExampleTest,
    ::testing::Values(
        // Codes 4, 3, 5 at 3 bits.
        ExampleCase{"OnePixel", 2, {3}, {0x02, 0x5C, 0x01, 0x00}},
        // Codes 4, 1, 6, 5 at 3 bits.
        ExampleCase{"RepeatedPixel", 2, {1, 1, 1}, {0x02, 0x8C, 0x0B, 0x00}},
        // Codes 256, 0, 0, 257 at 9 bits.
        ExampleCase{"TwoZeros", 8, {0, 0}, {0x05, 0x00, 0x01, 0x00, 0x08, 0x08, 0x00}},
        // The code put when entry 8 is added (2) still has 3 bits, the next 4.
        ExampleCase{"WidthStep", 2, {0, 1, 2, 3, 0}, raster({{4, 3}, {0, 3}, {1, 3}, {2, 3}, {3, 4}, {0, 4}, {5, 4}})},
        // The last code adds entry 7 at the decoder, which stays at 3 bits.
        ExampleCase{"EndCodeAtWidthInForce", 2, {0, 1, 1}, raster({{4, 3}, {0, 3}, {1, 3}, {1, 3}, {5, 3}})},
        // The last code adds entry 8 at the decoder, which widens to 4 bits.
        ExampleCase{"EndCodeWidenedAfterLastCode", 2, {0, 1, 2}, raster({{4, 3}, {0, 3}, {1, 3}, {2, 3}, {5, 4}})},
        ExampleCase{"EndCodeWidenedOnByteBoundary", 7, counting_pixels(127), end_code_widened_after_last_code()}),
    CaseName());

TEST_F(LzwEncoderTest, EndCodeAtTheNarrowerWidthIsNotFoundByTheWideningRule) {
  // The same data with the end code at the width in force end on a byte
  // boundary; a reader that widens after the last code, as GIF readers do,
  // takes 9 bits there and finds no end code. The encoder's own data end
  // with it at 9 bits.
  Bytes data{0x80};
  for (int pixel = 0; pixel < 127; ++pixel) data.push_back(static_cast<std::uint8_t>(pixel));
  data.push_back(0x81);
  const std::vector<Code> narrow = list_codes(7, as_sub_blocks(data) + kTerminator);
  ASSERT_EQ(narrow.size(), 128u);
  EXPECT_NE(narrow.back().value, 129);
  const std::vector<Code> widened = list_codes(7, encode_to_file(state(), dir, 7, counting_pixels(127)));
  EXPECT_EQ(widened.back(), (Code{129, 9}));
}

TEST_F(LzwEncoderTest, SubBlocksCarry254BytesAndTheLastTheRest) {
  Bytes pixels;
  for (int i = 0; i < 5000; ++i) pixels.push_back(static_cast<std::uint8_t>(i % 7));
  const Bytes encoded = encode_to_file(state(), dir, 8, pixels);
  const SubBlocks blocks = split_sub_blocks(encoded);
  EXPECT_EQ(blocks.lengths, (std::vector<int>{254, 44}));
  EXPECT_TRUE(blocks.terminated);
  EXPECT_EQ(blocks.size, encoded.size());
}

TEST_F(LzwEncoderTest, CodesEndingOnAFullSubBlockGetNoShortOne) {
  // The pixel count whose codes fill exactly one sub-block is found by
  // trying counts in turn.
  for (int count = 200; count < 400; ++count) {
    Bytes pixels;
    for (int i = 0; i < count; ++i) pixels.push_back(static_cast<std::uint8_t>(i % 128));
    const Bytes encoded = encode_to_file(state(), dir, 7, pixels);
    const SubBlocks blocks = split_sub_blocks(encoded);
    ASSERT_TRUE(blocks.terminated);
    ASSERT_EQ(blocks.size, encoded.size());
    for (int length : blocks.lengths) ASSERT_LE(length, 254);
    if (blocks.data.size() == 254) {
      EXPECT_EQ(blocks.lengths, (std::vector<int>{254}));
      EXPECT_EQ(encoded.size(), 256u);  // length byte, 254 bytes, terminator
      const Decoded decoded = decode_from_file(state(), dir, 7, encoded, pixels.size());
      EXPECT_EQ(decoded.pixels, as_ints(pixels));
      EXPECT_EQ(decoded.end_result, 0);
      return;
    }
  }
  FAIL() << "no pixel count filled exactly one sub-block";
}

class LzwEncoderTableFillTest : public LzwEncoderTest, public ::testing::WithParamInterface<int> {};

TEST_P(LzwEncoderTableFillTest, ClearsWithTwelveBitsRightAfterEntry4095) {
  const int code_size = GetParam();
  const int clear_code = 1 << code_size;
  Lcg random{7u + static_cast<std::uint32_t>(code_size)};
  Bytes pixels;
  for (int i = 0; i < 40000; ++i) pixels.push_back(static_cast<std::uint8_t>(random.next() % clear_code));
  const Bytes encoded = encode_to_file(state(), dir, code_size, pixels);
  const std::vector<Code> codes = list_codes(code_size, encoded);
  ASSERT_FALSE(codes.empty());
  EXPECT_EQ(codes.front(), (Code{clear_code, code_size + 1}));
  EXPECT_EQ(codes.back().value, clear_code + 1);

  std::size_t second_clear = 1;
  while (second_clear < codes.size() && codes[second_clear].value != clear_code) ++second_clear;
  ASSERT_LT(second_clear + 1, codes.size()) << "the table never filled";
  // Every data code in between made one entry: end_code + 1 .. 4095.
  EXPECT_EQ(static_cast<int>(second_clear) - 1, 4096 - (clear_code + 2));
  EXPECT_EQ(codes[second_clear].width, 12);
  EXPECT_EQ(codes[second_clear + 1].width, code_size + 1);

  const Decoded decoded = decode_from_file(state(), dir, code_size, encoded, pixels.size());
  EXPECT_EQ(decoded.pixels, as_ints(pixels));
  EXPECT_EQ(decoded.end_result, 0);
}

INSTANTIATE_TEST_SUITE_P(CodeSizes, LzwEncoderTableFillTest, ::testing::Values(2, 5, 8),
                         ::testing::PrintToStringParamName());

TEST_F(LzwEncoderTest, RefusesPixelsAtOrAboveTheClearCodeWithoutHarm) {
  const Bytes clean = encode_to_file(state(), dir, 3, {7, 0, 7});
  const std::string path = dir.path("refused");
  ByteStream* out = stream_open(path.c_str(), 1);
  ASSERT_NE(out, nullptr);
  lzw_encode_begin(state(), out, 3);
  EXPECT_EQ(lzw_encode_pixel(8, state()), -1);  // refused as the first pixel
  EXPECT_EQ(lzw_encode_pixel(7, state()), 0);
  EXPECT_EQ(lzw_encode_pixel(0, state()), 0);
  EXPECT_EQ(lzw_encode_pixel(255, state()), -1);  // and later on
  EXPECT_EQ(lzw_encode_pixel(-1, state()), -1);
  EXPECT_EQ(lzw_encode_pixel(7, state()), 0);
  EXPECT_EQ(lzw_encode_end(state()), 0);
  ASSERT_EQ(stream_close(out), 0);
  EXPECT_EQ(dir.read_file("refused"), clean);
}

TEST_F(LzwEncoderTest, FailsWhenTheStreamCannotTakeTheData) {
  // /dev/full refuses every write: with the stream's buffer full, the first
  // sub-block written fails.
  const Bytes filler(STREAM_BUFFER_SIZE, 0x21);
  for (bool at_end : {true, false}) {
    SCOPED_TRACE(at_end ? "short image: the end writes" : "long image: a pixel writes");
    ByteStream* out = stream_open("/dev/full", 1);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(stream_write_block(filler.data(), STREAM_BUFFER_SIZE, out), static_cast<std::uint32_t>(STREAM_BUFFER_SIZE));
    lzw_encode_begin(state(), out, 8);
    Lcg random{99};
    int result = 0;
    const int pixel_count = at_end ? 10 : 1000;
    int pixels_taken = 0;
    while (pixels_taken < pixel_count && result == 0) {
      result = lzw_encode_pixel(static_cast<std::int32_t>(random.next() % 256), state());
      if (result == 0) ++pixels_taken;
    }
    if (at_end) {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(lzw_encode_end(state()), -1);
    } else {
      EXPECT_EQ(result, -1);
      EXPECT_LT(pixels_taken, pixel_count);
    }
    EXPECT_EQ(stream_close(out), -1);
  }
}

}  // namespace
