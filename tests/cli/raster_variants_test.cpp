// GIFs whose LZW data differ from what a restore writes, yet hold images that
// a QND file keeps exactly: an LZW code size other than the one the file
// holds (wider, as Pillow writes every image with 8; narrower, as gifsicle
// writes the fewest bits the pixels need), and data that end untidily after
// the last pixel. Each is held as its tidy twin (test_support/raster_twin.h).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lzw/lzw_test_helpers.h"
#include "test_support/gif_builder.h"
#include "test_support/quendril_run.h"
#include "test_support/raster_twin.h"

namespace quendril {}
using namespace quendril;

namespace {

namespace fs = std::filesystem;

// Pillow's and gifsicle's own files (tests/data/make_raster_variants.py).
TEST(RasterVariantsTest, FilesOfPillowAndGifsicleAreHeldExactly) {
  const fs::path folder = fs::path(QUENDRIL_SOURCE_DIR) / "tests/data/raster_variants";
  int files = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    SCOPED_TRACE(entry.path().filename().string());
    std::ifstream in(entry.path(), std::ios::binary);
    expect_held_as_its_twin(Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    ++files;
  }
  EXPECT_EQ(files, 6);
}

// A comment that the models code in a few bytes, so that these small GIFs
// and their twins get smaller and are not kept as stored copies.
const std::string kPadding(2000, 'a');

// An 8x6 image of 4 bits, coded with a literal code per pixel and a clear
// code before every 12, so that every code has 5 bits.
constexpr int kWidth = 8;
constexpr int kHeight = 6;
constexpr int kClear = 16;
constexpr int kEnd = 17;

Bytes four_bit_pixels() {
  Bytes pixels;
  for (int i = 0; i < kWidth * kHeight; ++i) pixels.push_back(static_cast<std::uint8_t>((i * 5 + i / 8) % 16));
  return pixels;
}

std::vector<Code> literal_codes(const Bytes& pixels) {
  std::vector<Code> codes;
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    if (i % 12 == 0) codes.push_back({kClear, 5});
    codes.push_back({pixels[i], 5});
  }
  return codes;
}

// The image's codes followed by `after`, in sub-blocks of 10 bytes, then
// `extra` before the terminator (if any).
Bytes four_bit_gif(const std::vector<Code>& after, const Bytes& extra = {}, bool terminated = true) {
  std::vector<Code> codes = literal_codes(four_bit_pixels());
  codes.insert(codes.end(), after.begin(), after.end());
  Bytes raster = as_sub_blocks(pack_bits(codes), 10) + extra;
  if (terminated) raster.push_back(0);
  return GifBuilder{}.header().screen(kWidth, kHeight, 0x83).color_map(4).comment(kPadding).image(kWidth, kHeight, 0)
      .lzw(4, raster).trailer().bytes;
}

// A one-bit image whose codes are 9 bits wide, as under an 8-bit table.
Bytes bilevel_gif_at_code_size(int code_size) {
  Bytes pixels;
  for (int i = 0; i < 40 * 12; ++i) pixels.push_back(static_cast<std::uint8_t>((i / 3 + i / 40) % 2));
  return GifBuilder{}.header().screen(40, 12, 0x80).color_map(1).comment(kPadding).image(40, 12, 0)
      .lzw(code_size, lzw_raster(code_size, pixels)).trailer().bytes;
}

struct VariantCase {
  const char* name;
  Bytes gif;
};
void PrintTo(const VariantCase& variant, std::ostream* out) { *out << variant.name; }

class RasterVariantCaseTest : public ::testing::TestWithParam<VariantCase> {};

TEST_P(RasterVariantCaseTest, IsHeldExactly) { expect_held_as_its_twin(GetParam().gif); }

INSTANTIATE_TEST_SUITE_P(
    Cases, RasterVariantCaseTest,
    ::testing::Values(
        VariantCase{"TidyEnd", four_bit_gif({{kEnd, 5}})},
        VariantCase{"PaddingInPlaceOfTheEndCode", four_bit_gif({})},
        VariantCase{"SurplusCodes", four_bit_gif({{3, 5}, {4, 5}, {kEnd, 5}})},
        VariantCase{"ClearCodeInPlaceOfTheEndCode", four_bit_gif({{kClear, 5}})},
        VariantCase{"OneSubBlockAfterTheEndCode", four_bit_gif({{kEnd, 5}}, {1, 0x00})},
        VariantCase{"TwoSubBlocksAfterTheEndCode", four_bit_gif({{kEnd, 5}}, {1, 0x3B, 2, 0x21, 0x2C})},
        VariantCase{"OneBitUnderCodeSize8", bilevel_gif_at_code_size(8)},
        VariantCase{"OneBitUnderCodeSize3", bilevel_gif_at_code_size(3)},
        VariantCase{"FourBitsUnderCodeSize2", GifBuilder{}.header().screen(7, 5, 0x83).color_map(4).comment(kPadding).image(7, 5, 0)
                                                  .lzw(2, lzw_raster(2, Bytes(35, 3))).trailer().bytes}),
    CaseName());

// Cut short before the block terminator: refused as before, with nothing left.
TEST(RasterVariantsTest, DataCutBeforeTheTerminatorAreRefused) {
  for (const Bytes& gif : {four_bit_gif({{kEnd, 5}}, {1, 0x00}, false), four_bit_gif({}, {}, false)}) {
    TempDir dir;
    dir.write_file("p.gif", gif);
    const ProgramResult result = run_quendril(dir, {"p"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(file_lines(result.output),
              "file p.gif:\n" + image_line(1, kWidth, kHeight, 4) + "\terror detected at end of image pixels\n");
    EXPECT_EQ(dir.list(), std::vector<std::string>{"p.gif"});
  }
}

}  // namespace
