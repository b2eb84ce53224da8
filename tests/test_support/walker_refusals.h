// GIFs for the walk: one that it takes whole, and those that it refuses, one
// fault each, with the console text the program gives for each after the
// file's name line: the images' progress as far as it came, then the core's
// message after a tab. The core's tests take the message (the text after the
// last tab), the program's the whole text.
#pragma once

#include <string>
#include <vector>

#include "test_support/gif_builder.h"
#include "test_support/lzw_raster.h"
#include "test_support/image_line.h"

namespace quendril {}
using namespace quendril;

inline GifBuilder screen_with_map(int bits) { return GifBuilder{}.header().screen(8, 8, 0x80 | (bits - 1)).color_map(bits); }

inline std::vector<std::uint8_t> pixels_of(int width, int height, int bits) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>((i * 7 + i / 13) % (1u << bits));
  return pixels;
}

// A GIF that the walk takes whole: no global map, local maps, 1 to 8 bits,
// the widest and tallest images allowed, the interlace flag, extensions of
// several labels, the 87a header; 11 images.
inline GifBuilder images_of_every_kind() {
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
  return gif;
}

struct RefusalCase {
  const char* label;
  std::vector<std::uint8_t> gif;
  std::string console;  // after the file's name line
};

// The core's message for a refusal: its console text after the last tab,
// without the closing newline.
inline std::string refusal_message(const RefusalCase& refusal) {
  const std::string& text = refusal.console;
  return text.substr(text.rfind('\t') + 1, text.size() - text.rfind('\t') - 2);
}

inline std::vector<RefusalCase> walker_refusals() {
  using Bytes = std::vector<std::uint8_t>;
  const Bytes one_pixel{0x02, 0x5C, 0x01, 0x00};
  const std::string image_1x1 = "\tprocessing image 1, 1x1, 2 bpp: ";
  return {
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
}
