// Small GIF files made byte by byte for the command-line tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

struct GifBuilder {
  std::vector<std::uint8_t> bytes;

  GifBuilder& raw(std::initializer_list<int> values) {
    for (int v : values) bytes.push_back(static_cast<std::uint8_t>(v));
    return *this;
  }
  GifBuilder& raw(const std::vector<std::uint8_t>& values) {
    bytes.insert(bytes.end(), values.begin(), values.end());
    return *this;
  }
  GifBuilder& u16(int value) { return raw({value & 255, (value >> 8) & 255}); }

  GifBuilder& header(const char* version = "GIF89a") {
    for (const char* p = version; *p; ++p) bytes.push_back(static_cast<std::uint8_t>(*p));
    return *this;
  }
  // Logical screen descriptor; flags bit 7 = global map, bits 0-2 = bits - 1.
  GifBuilder& screen(int width, int height, int flags) { return u16(width).u16(height).raw({flags, 0, 0}); }
  // A colour map of the given bits (3 << bits bytes) with distinct entries.
  GifBuilder& color_map(int bits) {
    for (int i = 0; i < (3 << bits); ++i) bytes.push_back(static_cast<std::uint8_t>(i * 37 + 11));
    return *this;
  }
  // ',' and the image descriptor at (0, 0).
  GifBuilder& image(int width, int height, int flags) { return raw({','}).u16(0).u16(0).u16(width).u16(height).raw({flags}); }
  // Code-size byte and LZW sub-blocks given as stored (terminator included).
  GifBuilder& lzw(int code_size, std::initializer_list<int> sub_blocks) { return raw({code_size}).raw(sub_blocks); }
  GifBuilder& lzw(int code_size, const std::vector<std::uint8_t>& sub_blocks) { return raw({code_size}).raw(sub_blocks); }
  GifBuilder& comment(const std::string& text) {
    raw({'!', 0xFE});
    for (std::size_t at = 0; at < text.size(); at += 255) {
      const std::size_t n = text.size() - at < 255 ? text.size() - at : 255;
      bytes.push_back(static_cast<std::uint8_t>(n));
      bytes.insert(bytes.end(), text.begin() + static_cast<std::ptrdiff_t>(at),
                   text.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    return raw({0});
  }
  GifBuilder& trailer() { return raw({';'}); }
};

// A one-image GIF89a of one pixel of value 3 at 2 bits (global map of 4).
inline std::vector<std::uint8_t> tiny_gif() {
  return GifBuilder{}.header().screen(1, 1, 0x81).color_map(2).image(1, 1, 0).lzw(2, {0x02, 0x5C, 0x01, 0x00}).trailer().bytes;
}
