// Writes the images of the profile's run (cmake/profile_training.cmake) into
// the folder given. The sample and test images all stay below the pixels
// from which a conversion hands its LZW side to the helper thread, so
// without the large ones here the profile would count none of that path,
// and the optimised build would make it small rather than fast; the medium
// ones, of as many pixels in all but each below that bound, count the path
// without the helper as much, which a busy machine and a run of many workers
// take. Each stands for a kind that users convert: a drawing of few colours
// and long runs, a dithered picture of many colours, a page of one bit per
// pixel. Written with the program's own LZW encoder, as a restored GIF is.
//
//   quendril_profile_images FOLDER
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lzw/lzw_encoder.h"
#include "lzw/lzw_state.h"
#include "stream/byte_stream.h"

namespace {

using quendril::ByteStream;
using quendril::LzwState;

struct Image {
  const char* name;  // NAME-K.gif for the K-th of several
  std::int32_t width;
  std::int32_t height;
  std::int32_t bits;  // per pixel, 1..8
  std::int32_t (*pixel)(std::int32_t x, std::int32_t y);
  std::int32_t copies;  // each a part of the kind's field further on
};

// The same numbers on every machine, so that every build trains alike.
std::uint32_t noise(std::int32_t x, std::int32_t y) {
  std::uint32_t h = static_cast<std::uint32_t>(x) * 0x9E3779B1u ^ static_cast<std::uint32_t>(y) * 0x85EBCA77u;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  return h ^ (h >> 12);
}

// Rings and bands of 12 colours, a little noise at their edges.
std::int32_t drawing(std::int32_t x, std::int32_t y) {
  const std::int32_t dx = x - 700;
  const std::int32_t dy = y - 380;
  const std::int32_t ring = ((dx * dx + dy * dy) >> 11) % 12;
  return (noise(x, y) & 63) == 0 ? (ring + 1) % 12 : ring;
}

// A smooth field of 256 colours dithered with noise, as a photograph is.
std::int32_t dithered(std::int32_t x, std::int32_t y) {
  const std::int32_t smooth = (x * 3 + y * 2 + ((x * y) >> 7)) & 255;
  return (smooth + static_cast<std::int32_t>(noise(x, y) % 9) - 4) & 255;
}

// Text-like strokes on white, one bit per pixel.
std::int32_t page(std::int32_t x, std::int32_t y) {
  const bool line = (y % 24) >= 4 && (y % 24) < 18;
  const bool stroke = (noise(x / 2, y / 3) & 7) < 3 && (noise(x / 9, y / 24) & 3) != 0;
  return line && stroke ? 1 : 0;
}

constexpr Image images[] = {
    {"large-drawing", 1400, 760, 4, drawing, 1},    {"large-dithered", 720, 540, 8, dithered, 1},
    {"large-page", 960, 640, 1, page, 1},           {"medium-drawing", 320, 200, 4, drawing, 16},
    {"medium-dithered", 320, 200, 8, dithered, 6},  {"medium-page", 320, 200, 1, page, 10},
};

void put16(std::uint8_t* at, std::int32_t value) {
  at[0] = static_cast<std::uint8_t>(value & 0xFF);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}

// Header, a grey colour table of 2^bits entries, one image, the trailer.
bool write_image(const Image& image, std::int32_t copy, const char* folder, LzwState* lzw) {
  char path[4096];
  if (image.copies == 1) {
    std::snprintf(path, sizeof path, "%s/%s.gif", folder, image.name);
  } else {
    std::snprintf(path, sizeof path, "%s/%s-%d.gif", folder, image.name, copy);
  }
  const std::int32_t shift = 97 * copy;
  ByteStream* stream = quendril::stream_open(path, 1);
  if (stream == nullptr) return false;
  std::uint8_t head[13 + 3 * 256 + 10];
  std::memcpy(head, "GIF89a", 6);
  put16(head + 6, image.width);
  put16(head + 8, image.height);
  head[10] = static_cast<std::uint8_t>(0xF0 | (image.bits - 1));
  head[11] = 0;
  head[12] = 0;
  const std::int32_t colours = 1 << image.bits;
  std::uint8_t* at = head + 13;
  for (std::int32_t c = 0; c < colours; ++c, at += 3) {
    at[0] = at[1] = at[2] = static_cast<std::uint8_t>(c * 255 / (colours - 1));
  }
  at[0] = 0x2C;
  put16(at + 1, 0);
  put16(at + 3, 0);
  put16(at + 5, image.width);
  put16(at + 7, image.height);
  at[9] = 0;
  at += 10;
  const std::int32_t code_size = image.bits < 2 ? 2 : image.bits;
  *at++ = static_cast<std::uint8_t>(code_size);
  bool written = quendril::stream_write_block(head, static_cast<std::uint32_t>(at - head), stream) ==
                 static_cast<std::uint32_t>(at - head);
  quendril::lzw_encode_begin(lzw, stream, code_size);
  for (std::int32_t y = 0; y < image.height && written; ++y) {
    for (std::int32_t x = 0; x < image.width && written; ++x) {
      written = quendril::lzw_encode_pixel(image.pixel(x + shift, y + shift), lzw) == 0;
    }
  }
  written = written && quendril::lzw_encode_end(lzw) == 0 && quendril::stream_write_byte(0x3B, stream) >= 0;
  return quendril::stream_close(stream) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: quendril_profile_images FOLDER\n", stderr);
    return 2;
  }
  auto* lzw = static_cast<LzwState*>(std::calloc(1, sizeof(LzwState)));
  if (lzw == nullptr) return 1;
  for (const Image& image : images) {
    for (std::int32_t copy = 1; copy <= image.copies; ++copy) {
      if (!write_image(image, copy, argv[1], lzw)) {
        std::fprintf(stderr, "quendril_profile_images: cannot write %s in %s\n", image.name, argv[1]);
        std::free(lzw);
        return 1;
      }
    }
  }
  std::free(lzw);
  return 0;
}
