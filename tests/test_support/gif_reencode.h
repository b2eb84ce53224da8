// A GIF with every image's raster data written afresh from given pixels, at
// the code size that a restored GIF gets (2 for one bit per pixel, else the
// bits per pixel), and everything else as it was. With the pixels that an
// independent decoder reads from a GIF, this is the tidy twin of that GIF:
// the file whose compressed form any GIF that holds the same images must
// share. Independent of the program's own walker.
#pragma once

#include <cstdint>
#include <vector>

#include "test_support/lzw_raster.h"

namespace quendril {}
using namespace quendril;

// The rows of an interlaced image in the order a GIF stores them (every 8th
// row from 0, every 8th from 4, every 4th from 2, every 2nd from 1), from
// the order they are shown in, which is how giflib gives them.
inline std::vector<std::uint8_t> interlaced_order(const std::vector<std::uint8_t>& shown, int width, int height) {
  std::vector<std::uint8_t> stored;
  const int starts[] = {0, 4, 2, 1};
  const int steps[] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass) {
    for (int row = starts[pass]; row < height; row += steps[pass]) {
      const auto first = shown.begin() + static_cast<std::ptrdiff_t>(row) * width;
      stored.insert(stored.end(), first, first + width);
    }
  }
  return stored;
}

inline std::vector<std::uint8_t> reencode_rasters(const std::vector<std::uint8_t>& gif,
                                                  const std::vector<std::vector<std::uint8_t>>& frames) {
  std::vector<std::uint8_t> out(gif.begin(), gif.begin() + 13);
  std::size_t pos = 13;
  const std::uint8_t screen_flags = gif[10];
  const int screen_bits = (screen_flags & 7) + 1;
  auto copy = [&](std::size_t n) {
    out.insert(out.end(), gif.begin() + static_cast<std::ptrdiff_t>(pos),
               gif.begin() + static_cast<std::ptrdiff_t>(pos + n));
    pos += n;
  };
  auto skip_sub_blocks = [&] {
    while (gif[pos] != 0) pos += 1 + gif[pos];
    ++pos;
  };
  if (screen_flags & 0x80) copy(3u << screen_bits);
  std::size_t image = 0;
  while (pos < gif.size() && gif[pos] != ';') {
    if (gif[pos] == '!') {
      const std::size_t start = pos;
      pos += 2;
      skip_sub_blocks();
      const std::size_t end = pos;
      pos = start;
      copy(end - start);
      continue;
    }
    const std::uint8_t flags = gif[pos + 9];
    const int width = gif[pos + 5] | gif[pos + 6] << 8;
    const int height = gif[pos + 7] | gif[pos + 8] << 8;
    const int bits = (flags & 0x80) ? (flags & 7) + 1 : screen_bits;
    copy(10);
    if (flags & 0x80) copy(3u << bits);
    const int code_size = bits == 1 ? 2 : bits;
    out.push_back(static_cast<std::uint8_t>(code_size));
    ++pos;
    skip_sub_blocks();
    const std::vector<std::uint8_t>& shown = frames.at(image++);
    const std::vector<std::uint8_t> raster =
        lzw_raster(code_size, (flags & 0x40) ? interlaced_order(shown, width, height) : shown);
    out.insert(out.end(), raster.begin(), raster.end());
  }
  out.push_back(';');
  return out;
}
