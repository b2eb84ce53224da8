#include "lzw/lzw_decoder.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "lzw/lzw_test_helpers.h"

namespace quendril {}
using namespace quendril;

namespace {

class LzwDecoderTest : public ::testing::Test {
 protected:
  TempDir dir;
  StateHolder holder;
  LzwState* state() { return holder.state; }
};

struct ExampleCase {
  const char* name;
  int code_size;
  Bytes bytes;
  std::vector<int> pixels;
};
void PrintTo(const ExampleCase& named, std::ostream* out) { *out << named.name; }

class LzwDecoderExampleTest : public LzwDecoderTest, public ::testing::WithParamInterface<ExampleCase> {};

TEST_P(LzwDecoderExampleTest, GivesThePixelsAndPassesTheEndCheck) {
  const ExampleCase& example = GetParam();
  for (bool pop_in_place : {true, false}) {
    SCOPED_TRACE(pop_in_place ? "lzw_pop_pixel" : "lzw_decode_pixel");
    const Decoded decoded = decode_from_file(state(), dir, example.code_size, example.bytes, example.pixels.size(),
                                             true, pop_in_place);
    EXPECT_EQ(decoded.pixels, example.pixels);
    EXPECT_EQ(decoded.end_result, 0);
    EXPECT_EQ(decoded.next_byte, kAfterImage);  // the stream stands after the terminator
  }
}

INSTANTIATE_TEST_SUITE_P(
    Examples, LzwDecoderExampleTest,
    ::testing::Values(
        ExampleCase{"OnePixel", 2, {0x02, 0x5C, 0x01, 0x00}, {3}},
        // Code 6 right after code 1 is the entry being made: 1 then 1,1.
        ExampleCase{"StringFollowedByItsFirstPixel", 2, {0x02, 0x8C, 0x0B, 0x00}, {1, 1, 1}},
        ExampleCase{"NineBitCodes", 8, {0x05, 0x00, 0x01, 0x00, 0x08, 0x08, 0x00}, {0, 0}},
        // After a clear the first three data codes have 3 bits, the fourth 4.
        ExampleCase{"WidthStep", 2, raster({{4, 3}, {0, 3}, {1, 3}, {2, 3}, {3, 4}, {0, 4}, {5, 4}}), {0, 1, 2, 3, 0}},
        // Without a leading clear the data decode as if one preceded them;
        // the entry made by code 6 is 8, so the end code has 4 bits.
        ExampleCase{"NoLeadingClear", 2, raster({{0, 3}, {1, 3}, {6, 3}, {5, 4}}), {0, 1, 0, 1}},
        // The clear in the middle resets the width to 3 bits and the table:
        // code 6 is then 3,3, no longer 0,1.
        ExampleCase{"ClearInTheMiddle", 2,
                    raster({{4, 3}, {0, 3}, {1, 3}, {2, 3}, {3, 4}, {4, 4}, {3, 3}, {6, 3}, {5, 3}}),
                    {0, 1, 2, 3, 3, 3, 3}},
        // Codes split across sub-blocks of one byte each.
        ExampleCase{"OneByteSubBlocks", 8, as_sub_blocks(pack_bits({{256, 9}, {0, 9}, {0, 9}, {257, 9}}), 1) + kTerminator,
                    {0, 0}}),
    CaseName());

struct FailureCase {
  const char* name;
  int code_size;
  Bytes bytes;
  std::vector<int> pixels;  // as read, the failing -1 last
  bool with_trailer;
};
void PrintTo(const FailureCase& named, std::ostream* out) { *out << named.name; }

class LzwDecoderFailureTest : public LzwDecoderTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(LzwDecoderFailureTest, FailsAtThePixelThatCannotBeHad) {
  const FailureCase& failure = GetParam();
  const Decoded decoded = decode_from_file(state(), dir, failure.code_size, failure.bytes, failure.pixels.size() + 2,
                                           failure.with_trailer);
  EXPECT_EQ(decoded.pixels, failure.pixels);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, LzwDecoderFailureTest,
    ::testing::Values(
        FailureCase{"UndefinedFirstCodeAfterClear", 2, raster({{4, 3}, {6, 3}, {5, 3}}), {-1}, true},
        FailureCase{"UndefinedFirstCodeWithoutClear", 2, raster({{6, 3}, {5, 3}}), {-1}, true},
        FailureCase{"CodeAboveNextCode", 2, raster({{4, 3}, {0, 3}, {7, 3}, {5, 3}}), {0, -1}, true},
        FailureCase{"EndCodeBeforeLastPixel", 2, raster({{4, 3}, {0, 3}, {5, 3}}), {0, -1}, true},
        FailureCase{"TerminatorInsideCode", 8, {0x01, 0x00, 0x00}, {-1}, true},
        FailureCase{"TerminatorWhenNextCodeNeeded", 7, raster({{128, 8}, {0, 8}, {1, 8}}), {0, 1, -1}, true},
        FailureCase{"InputEndsAfterSubBlock", 7, as_sub_blocks(pack_bits({{128, 8}, {0, 8}, {1, 8}})), {0, 1, -1},
                    false},
        FailureCase{"SubBlockShorterThanItsLength", 8, {0x05, 0x00, 0x01}, {-1}, false},
        FailureCase{"NoDataAtAll", 8, {}, {-1}, false}),
    CaseName());

struct EndCheckCase {
  const char* name;
  int code_size;
  Bytes bytes;
  std::vector<int> pixels;
  int end_result;
  bool with_trailer = true;
};
void PrintTo(const EndCheckCase& named, std::ostream* out) { *out << named.name; }

class LzwDecoderEndCheckTest : public LzwDecoderTest, public ::testing::WithParamInterface<EndCheckCase> {};

TEST_P(LzwDecoderEndCheckTest, JudgesTheEndOfTheData) {
  const EndCheckCase& check = GetParam();
  const Decoded decoded =
      decode_from_file(state(), dir, check.code_size, check.bytes, check.pixels.size(), check.with_trailer);
  ASSERT_EQ(decoded.pixels, check.pixels);
  EXPECT_EQ(decoded.end_result, check.end_result);
  if (check.end_result == 0) {
    EXPECT_EQ(decoded.next_byte, kAfterImage);
  }
}

INSTANTIATE_TEST_SUITE_P(
    EndCheck, LzwDecoderEndCheckTest,
    ::testing::Values(
        // After the last pixel only the block terminator counts: an end code,
        // padding, surplus codes, a clear code and further sub-blocks are
        // passed over up to it.
        EndCheckCase{"EndCodeInRemainingBytes", 2, raster({{4, 3}, {3, 3}, {5, 3}}), {3}, 0},
        EndCheckCase{"ClearWhereEndCodeDue", 2, raster({{4, 3}, {3, 3}, {4, 3}}), {3}, 0},
        EndCheckCase{"DataCodeWhereEndCodeDue", 2, raster({{4, 3}, {3, 3}, {0, 3}}), {3}, 0},
        EndCheckCase{"UndefinedCodeWhereEndCodeDue", 2, raster({{4, 3}, {3, 3}, {7, 3}}), {3}, 0},
        EndCheckCase{"FurtherSubBlockAfterEndCode", 2,
                     as_sub_blocks(pack_bits({{4, 3}, {3, 3}, {5, 3}})) + Bytes{0x01, 0x00} + kTerminator, {3}, 0},
        EndCheckCase{"TwoFurtherSubBlocksAfterEndCode", 2,
                     as_sub_blocks(pack_bits({{4, 3}, {3, 3}, {5, 3}})) + Bytes{0x01, 0x3B, 0x02, 0x00, 0x21} +
                         kTerminator,
                     {3}, 0},
        EndCheckCase{"BytesAfterEndCodeInItsSubBlockIgnored", 2,
                     as_sub_blocks(pack_bits({{4, 3}, {3, 3}, {5, 3}}) + Bytes{0xFF, 0xFF}) + kTerminator, {3}, 0},
        EndCheckCase{"UsedUpWithHeldJunkBits", 8, raster({{256, 9}, {0, 9}, {63, 6}}), {0}, 0},
        EndCheckCase{"UsedUpWithHeldEndCode", 2, raster({{4, 3}, {0, 3}, {0, 3}, {5, 3}}), {0, 0}, 0},
        EndCheckCase{"UsedUpWithHeldClearCode", 2, raster({{4, 3}, {0, 3}, {0, 3}, {4, 3}}), {0, 0}, 0},
        EndCheckCase{"EndCodeInNextSubBlock", 7, Bytes{0x02, 0x80, 0x00, 0x01, 0x81} + kTerminator, {0}, 0},
        EndCheckCase{"NextSubBlockWithoutEndCode", 7, Bytes{0x02, 0x80, 0x00, 0x01, 0x80} + kTerminator, {0}, 0},
        // The last string holds more pixels than the image needs.
        EndCheckCase{"SurplusPixelsDropped", 2, {0x02, 0x8C, 0x0B, 0x00}, {1, 1}, 0},
        // The input ends, or a sub-block is cut short, before the terminator.
        EndCheckCase{"InputEndsAfterEndCode", 2, as_sub_blocks(pack_bits({{4, 3}, {3, 3}, {5, 3}})), {3}, -1, false},
        EndCheckCase{"UsedUpThenInputEnds", 2, as_sub_blocks(pack_bits({{4, 3}, {0, 3}, {0, 3}, {5, 3}})), {0, 0}, -1,
                     false},
        EndCheckCase{"FurtherSubBlockThenInputEnds", 2,
                     as_sub_blocks(pack_bits({{4, 3}, {3, 3}, {4, 3}})) + Bytes{0x01, 0x00}, {3}, -1, false},
        EndCheckCase{"NextSubBlockShorterThanItsLength", 7, Bytes{0x02, 0x80, 0x00, 0x02, 0x81}, {0}, -1, false}),
    CaseName());

// Single-pixel codes cycling 0..3 fill the table to 4096 entries; entry e is
// then the pair (e - 6) % 4, (e - 5) % 4.
std::vector<int> pair_entry(int entry) { return {(entry - 6) % 4, (entry - 5) % 4}; }

TEST_F(LzwDecoderTest, KeepsUsingTheFullTableUntilTheNextClear) {
  std::vector<int> values{4};
  std::vector<int> pixels;
  const int data_codes_to_fill = 4096 - 6 + 1;  // the first after the clear makes no entry
  for (int i = 0; i < data_codes_to_fill; ++i) {
    values.push_back(i % 4);
    pixels.push_back(i % 4);
  }
  for (int entry : {4095, 4000, 6}) {
    values.push_back(entry);
    for (int pixel : pair_entry(entry)) pixels.push_back(pixel);
  }
  values.insert(values.end(), {3, 4, 2, 5});
  pixels.insert(pixels.end(), {3, 2});

  const std::vector<Code> codes = with_gif_widths(2, values);
  // The codes on the full table keep 12 bits; after the clear they have 3 again.
  ASSERT_EQ(codes[codes.size() - 5], (Code{6, 12}));
  ASSERT_EQ(codes[codes.size() - 4], (Code{3, 12}));
  ASSERT_EQ(codes[codes.size() - 3], (Code{4, 12}));
  ASSERT_EQ(codes[codes.size() - 2], (Code{2, 3}));

  const Decoded decoded = decode_from_file(state(), dir, 2, raster(codes), pixels.size());
  EXPECT_EQ(decoded.pixels, pixels);
  EXPECT_EQ(decoded.end_result, 0);
  EXPECT_EQ(decoded.next_byte, kAfterImage);
}

TEST_F(LzwDecoderTest, BeginDiscardsWhatThePreviousImageLeft) {
  // Two of the three pixels of 1,6 leave one on the stack and bits in the buffer.
  const Decoded first = decode_from_file(state(), dir, 2, {0x02, 0x8C, 0x0B, 0x00}, 2);
  ASSERT_EQ(first.pixels, (std::vector<int>{1, 1}));
  ASSERT_EQ(state()->decoder.stack_count, 1);
  const Decoded second = decode_from_file(state(), dir, 8, {0x05, 0x00, 0x01, 0x00, 0x08, 0x08, 0x00}, 2);
  EXPECT_EQ(second.pixels, (std::vector<int>{0, 0}));
  EXPECT_EQ(second.end_result, 0);
}

}  // namespace
