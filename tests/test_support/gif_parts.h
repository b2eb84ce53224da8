// Test-side view of a GIF file: the bytes that a restored GIF must keep
// exactly (everything but the LZW sub-blocks, up to the trailer), and the
// LZW data of each image. Independent of the program's own walker.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

struct GifParts {
  bool complete = false;                         // the walk reached the trailer
  std::vector<std::uint8_t> structure;           // from offset 3 on, LZW sub-blocks left out
  std::vector<std::vector<std::uint8_t>> raster; // per image: its LZW sub-blocks as stored
  int images = 0;
};

inline GifParts split_gif(const std::vector<std::uint8_t>& gif) {
  GifParts parts;
  std::size_t pos = 0;
  auto take = [&](std::size_t n, std::vector<std::uint8_t>& into) {
    if (pos + n > gif.size()) return false;
    into.insert(into.end(), gif.begin() + static_cast<std::ptrdiff_t>(pos),
                gif.begin() + static_cast<std::ptrdiff_t>(pos + n));
    pos += n;
    return true;
  };
  auto sub_blocks = [&](std::vector<std::uint8_t>& into) {
    for (;;) {
      if (pos >= gif.size()) return false;
      const std::size_t n = gif[pos];
      if (!take(1 + n, into)) return false;
      if (n == 0) return true;
    }
  };
  std::vector<std::uint8_t> header;
  if (!take(6, header) || !take(7, parts.structure)) return parts;
  parts.structure.insert(parts.structure.begin(), header.begin() + 3, header.end());
  const std::uint8_t screen_flags = gif[10];
  if ((screen_flags & 0x80) && !take(3u << ((screen_flags & 7) + 1), parts.structure)) return parts;
  for (;;) {
    if (pos >= gif.size()) return parts;
    const std::uint8_t separator = gif[pos];
    if (!take(1, parts.structure)) return parts;
    if (separator == ';') {
      parts.complete = true;
      return parts;
    }
    if (separator == '!') {
      if (!take(1, parts.structure) || !sub_blocks(parts.structure)) return parts;
    } else if (separator == ',') {
      const std::size_t descriptor = pos;
      if (!take(9, parts.structure)) return parts;
      const std::uint8_t flags = gif[descriptor + 8];
      if ((flags & 0x80) && !take(3u << ((flags & 7) + 1), parts.structure)) return parts;
      if (!take(1, parts.structure)) return parts;  // LZW code size
      parts.raster.emplace_back();
      if (!sub_blocks(parts.raster.back())) return parts;
      ++parts.images;
    } else {
      return parts;
    }
  }
}
