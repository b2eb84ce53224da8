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
#include "test_support/walker_refusals.h"

namespace quendril {}
using namespace quendril;

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(GifWalkerTest, RefusalsGiveTheirMessageAndLeaveNoOutput) {
  const std::vector<RefusalCase> cases = walker_refusals();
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
  const GifBuilder gif = images_of_every_kind();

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
  // Pixels 0, 17, 34 and so on are 3, the others alternate between 0 and 1. Pixel 0 is already out
  // of range for one bit, so the refusal below comes before any percentage is printed.
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i % 17 == 0 ? 3 : i % 2);
  std::string text;
  for (int i = 0; i < 100; ++i) text += "padding so that the coded file pays ";
  // Flags 0x80 declare a 1-bit map, while code size 2 leaves room for the values 0 to 3 in the
  // raster.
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
  // Input and output share the name `odd.qnd`, so only comparing the bytes shows that the failed
  // conversion left its source alone.
  EXPECT_EQ(convert.read_file("odd.qnd"), v11);
}

TEST(GifWalkerTest, ProgressOfOneRowAndFiveRows) {
  // Literal text pins down `image_line` itself, which the other tests use to build what they
  // expect. Five backspaces return over the five-character field before each new percentage; of
  // five rows only 20% and 100% appear.
  EXPECT_EQ(image_line(1, 3, 1, 2), "\tprocessing image 1, 3x1, 2 bpp:      \b\b\b\b\b100% \n");
  EXPECT_EQ(image_line(1, 2, 5, 2), "\tprocessing image 1, 2x5, 2 bpp:      \b\b\b\b\b 20% \b\b\b\b\b100% \n");
  TempDir dir;
  dir.write_file("r.gif", screen_with_map(2).image(2, 5, 0).lzw(2, lzw_raster(2, pixels_of(2, 5, 2))).trailer().bytes);
  const ProgramResult result = run_quendril(dir, {"r"});
  // A search rather than a full comparison, since only the progress line matters here.
  EXPECT_NE(file_lines(result.output).find(image_line(1, 2, 5, 2)), std::string::npos);
}

}  // namespace
