// The GIF walk, through the built program on small crafted GIFs: what it
// accepts, the exact console text of every refusal, and that a refused file
// leaves no output behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support/gif_builder.h"
#include "test_support/giflib_frames.h"
#include "test_support/lzw_raster.h"
#include "test_support/quendril_run.h"

namespace quendril {}
using namespace quendril;

namespace {

using Bytes = std::vector<std::uint8_t>;

GifBuilder screen_with_map(int bits) { return GifBuilder{}.header().screen(8, 8, 0x80 | (bits - 1)).color_map(bits); }

Bytes pixels_of(int width, int height, int bits) {
  Bytes pixels(static_cast<std::size_t>(width) * height);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>((i * 7 + i / 13) % (1u << bits));
  return pixels;
}

struct RefusalCase {
  const char* label;
  Bytes gif;
  std::string console;  // after the file's name line
};

TEST(GifWalkerTest, RefusalsGiveTheirMessageAndLeaveNoOutput) {
  const Bytes one_pixel{0x02, 0x5C, 0x01, 0x00};
  const std::string image_1x1 = "\tprocessing image 1, 1x1, 2 bpp: ";
  const std::vector<RefusalCase> cases = {
      {"screen descriptor cut", GifBuilder{}.header().raw({1, 0, 1}).bytes, "\tunable to read screen descriptor\n"},
      {"global map cut", GifBuilder{}.header().screen(1, 1, 0x81).raw({1, 2, 3}).bytes, "\tunable to read global color map\n"},
      {"no trailer", GifBuilder{}.header().screen(1, 1, 0x81).color_map(2).image(1, 1, 0).lzw(2, one_pixel).bytes,
       image_line(1, 1, 1, 2) + "\tunexpected end of file\n"},
      {"unexpected character", GifBuilder{}.header().screen(1, 1, 0).raw({'x'}).bytes, "\tunexpected character\n"},
      {"descriptor cut", GifBuilder{}.header().screen(1, 1, 0).raw({',', 0, 0, 0}).bytes, "\tunable to read image descriptor\n"},
      {"width 0", screen_with_map(2).image(0, 1, 0).lzw(2, one_pixel).trailer().bytes, "\timage size out of range (0x1)\n"},
      {"height 0", screen_with_map(2).image(1, 0, 0).lzw(2, one_pixel).trailer().bytes, "\timage size out of range (1x0)\n"},
      {"width 3073", screen_with_map(2).image(3073, 1, 0).lzw(2, one_pixel).trailer().bytes, "\timage size out of range (3073x1)\n"},
      {"height 3073", screen_with_map(2).image(1, 3073, 0).lzw(2, one_pixel).trailer().bytes, "\timage size out of range (1x3073)\n"},
      {"local map cut", screen_with_map(2).image(1, 1, 0x81).raw({1, 2}).bytes, image_1x1 + "\n\t\tunable to read image color map\n"},
      // Code sizes outside 2..8, and pixels outside the image's bits under a
      // wider code size, which are found as they come.
      {"1-bit image, code size 0", screen_with_map(1).image(1, 1, 0).lzw(0, one_pixel).trailer().bytes,
       "\tprocessing image 1, 1x1, 1 bpp: \n\t\tinvalid number of data bits in image (0)\n"},
      {"1-bit image, code size 1", screen_with_map(1).image(1, 1, 0).lzw(1, one_pixel).trailer().bytes,
       "\tprocessing image 1, 1x1, 1 bpp: \n\t\tinvalid number of data bits in image (1)\n"},
      {"8-bit image, code size 9", screen_with_map(8).image(1, 1, 0).lzw(9, one_pixel).trailer().bytes,
       "\tprocessing image 1, 1x1, 8 bpp: \n\t\tinvalid number of data bits in image (9)\n"},
      {"8-bit image, code size 12", screen_with_map(8).image(1, 1, 0).lzw(12, one_pixel).trailer().bytes,
       "\tprocessing image 1, 1x1, 8 bpp: \n\t\tinvalid number of data bits in image (12)\n"},
      {"4-bit image, code size 8, pixel 16", screen_with_map(4).image(1, 1, 0).lzw(8, lzw_raster(8, {16})).trailer().bytes,
       "\tprocessing image 1, 1x1, 4 bpp:      \n\t\tinvalid number of data bits in image (8)\n"},
      {"1-bit image, code size 3, pixel 2", screen_with_map(1).image(1, 1, 0).lzw(3, lzw_raster(3, {2})).trailer().bytes,
       "\tprocessing image 1, 1x1, 1 bpp:      \n\t\tinvalid number of data bits in image (3)\n"},
      {"code size missing", screen_with_map(2).image(1, 1, 0).bytes, image_1x1 + "\n\t\tinvalid number of data bits in image (-1)\n"},
      {"raster cut", screen_with_map(2).image(1, 1, 0).lzw(2, {0x02, 0x5C}).bytes,
       image_1x1 + "     \n\t\terror detected reading image pixels\n"},
      {"code beyond the table", screen_with_map(2).image(1, 1, 0).lzw(2, {0x01, 0x34, 0x00}).trailer().bytes,
       image_1x1 + "     \n\t\terror detected reading image pixels\n"},
      // Every pixel is in, but the file ends before the block terminator (the
      // trailer byte is read as the length of a sub-block that is not there).
      {"no block terminator", screen_with_map(2).image(1, 1, 0).lzw(2, {0x02, 0x5C, 0x01}).trailer().bytes,
       image_line(1, 1, 1, 2) + "\terror detected at end of image pixels\n"},
      {"extension cut", GifBuilder{}.header().screen(1, 1, 0).raw({'!', 0xFE, 5, 'a', 'b'}).bytes, "\tunable to read extension block\n"},
      {"extension without label", GifBuilder{}.header().screen(1, 1, 0).raw({'!'}).bytes, "\tunexpected end of file\n"},
      {"extension without end", GifBuilder{}.header().screen(1, 1, 0).raw({'!', 0xFE, 1, 'a'}).bytes, "\tunexpected end of file\n"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    dir.write_file("w.gif", c.gif);
    const ProgramResult result = run_quendril(dir, {"w"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(file_lines(result.output), "file w.gif:\n" + c.console);
    EXPECT_EQ(dir.list(), std::vector<std::string>{"w.gif"});
    EXPECT_EQ(dir.read_file("w.gif"), c.gif);
  }
}

TEST(GifWalkerTest, ImagesOfEveryKindComeBackExactly) {
  // No global map, local maps, 1 to 8 bits, the widest and tallest images
  // allowed, interlace flag, extensions of several labels, 87a header.
  GifBuilder gif;
  gif.header("GIF87a").screen(3072, 3072, 0x02);  // no global map: screen bits 3
  gif.raw({'!', 0xF9, 4, 1, 2, 3, 4, 0});
  gif.raw({'!', 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0});
  gif.image(5, 3, 0).lzw(3, lzw_raster(3, pixels_of(5, 3, 3)));
  for (int bits = 1; bits <= 8; ++bits) {
    const int code_size = bits == 1 ? 2 : bits;
    gif.image(9, 7, 0x80 | 0x40 | (bits - 1)).color_map(bits).lzw(code_size, lzw_raster(code_size, pixels_of(9, 7, bits)));
  }
  gif.comment("between images");
  gif.image(3072, 1, 0).lzw(3, lzw_raster(3, pixels_of(3072, 1, 3)));
  gif.image(1, 3072, 0).lzw(3, lzw_raster(3, pixels_of(1, 3072, 3)));
  gif.trailer();

  TempDir dir;
  dir.write_file("all.gif", gif.bytes);
  const ProgramResult compressed = run_quendril(dir, {"all"});
  ASSERT_EQ(compressed.status, 0) << compressed.output;
  std::string expected = "file all.gif:\n" + image_line(1, 5, 3, 3);
  for (int bits = 1; bits <= 8; ++bits) expected += image_line(bits + 1, 9, 7, bits);
  expected += image_line(10, 3072, 1, 3) + image_line(11, 1, 3072, 3);
  const std::int64_t out_size = static_cast<std::int64_t>(dir.read_file("all.qnd").size());
  expected += completed_line(11, static_cast<std::int64_t>(gif.bytes.size()), out_size);
  EXPECT_EQ(file_lines(compressed.output), expected);

  for (const char* version : {"-C1.1", "-C2.0"}) {
    SCOPED_TRACE(version);
    ASSERT_EQ(run_quendril(dir, {version, "-R", "all.qnd"}).status, 0);
  }
  TempDir restore;
  restore.write_file("all.qnd", dir.read_file("all.qnd"));
  ASSERT_EQ(run_quendril(restore, {"-D", "all"}).status, 0);
  // Every raster was made by the same encoder, so the whole file comes back.
  EXPECT_EQ(restore.read_file("all.gif"), gif.bytes);
}

TEST(GifWalkerTest, OneBitImageWithValuesAboveOne) {
  // A 1-bit image's LZW data may carry the values 2 and 3; version 2.0 codes
  // such pixels as single bits, so it refuses them rather than store them
  // wrongly; version 1.1 stores them exactly.
  Bytes pixels(40 * 30);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i % 17 == 0 ? 3 : i % 2);
  std::string text;
  for (int i = 0; i < 100; ++i) text += "padding so that the coded file pays ";
  const Bytes gif = GifBuilder{}.header().screen(40, 30, 0x80).color_map(1).comment(text).image(40, 30, 0).lzw(2, lzw_raster(2, pixels)).trailer().bytes;

  TempDir dir;
  dir.write_file("odd.gif", gif);
  const ProgramResult v20 = run_quendril(dir, {"odd"});
  EXPECT_EQ(v20.status, 1);
  EXPECT_EQ(file_lines(v20.output), "file odd.gif:\n\tprocessing image 1, 40x30, 1 bpp:      \n\t\tunable to write image pixels\n");
  EXPECT_EQ(dir.list(), std::vector<std::string>{"odd.gif"});

  ASSERT_EQ(run_quendril(dir, {"-1.1", "odd"}).status, 0);
  const Bytes v11 = dir.read_file("odd.qnd");
  ASSERT_EQ(v11[0], 'Q');
  TempDir restore;
  restore.write_file("odd.qnd", v11);
  ASSERT_EQ(run_quendril(restore, {"-D", "odd"}).status, 0);
  EXPECT_EQ(restore.read_file("odd.gif"), gif);

  // Converting that 1.1 file to 2.0 fails the same way; the file keeps its
  // name.
  TempDir convert;
  convert.write_file("odd.qnd", v11);
  const ProgramResult to_v20 = run_quendril(convert, {"-C2.0", "odd"});
  EXPECT_EQ(to_v20.status, 1);
  EXPECT_EQ(convert.list(), std::vector<std::string>{"odd.qnd"});
  EXPECT_EQ(convert.read_file("odd.qnd"), v11);
}

TEST(GifWalkerTest, ProgressOfOneRowAndFiveRows) {
  EXPECT_EQ(image_line(1, 3, 1, 2), "\tprocessing image 1, 3x1, 2 bpp:      \b\b\b\b\b100% \n");
  EXPECT_EQ(image_line(1, 2, 5, 2), "\tprocessing image 1, 2x5, 2 bpp:      \b\b\b\b\b 20% \b\b\b\b\b100% \n");
  TempDir dir;
  dir.write_file("r.gif", screen_with_map(2).image(2, 5, 0).lzw(2, lzw_raster(2, pixels_of(2, 5, 2))).trailer().bytes);
  const ProgramResult result = run_quendril(dir, {"r"});
  EXPECT_NE(file_lines(result.output).find(image_line(1, 2, 5, 2)), std::string::npos);
}

}  // namespace
