// Test-side tools for GIF raster data: a bit packer that builds codes of
// chosen widths into sub-blocks, a reader that lists the codes of raster data
// by the GIF widening rule, and file round trips through the program's own
// encoder and decoder.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/alloc_hook.h"
#include "lzw/lzw_decoder.h"
#include "lzw/lzw_encoder.h"
#include "lzw/lzw_state.h"
#include "stream/byte_stream.h"
#include "test_support/temp_dir.h"
#include "test_support/lcg.h"

namespace quendril {}
using namespace quendril;

using Bytes = std::vector<std::uint8_t>;

struct Code {
  int value;
  int width;
  bool operator==(const Code&) const = default;
};

// Codes packed least significant bit first; the last byte is padded with 0.
inline Bytes pack_bits(const std::vector<Code>& codes) {
  Bytes out;
  std::uint32_t buffer = 0;
  int count = 0;
  for (const Code& code : codes) {
    buffer |= static_cast<std::uint32_t>(code.value) << count;
    count += code.width;
    while (count >= 8) {
      out.push_back(static_cast<std::uint8_t>(buffer));
      buffer >>= 8;
      count -= 8;
    }
  }
  if (count > 0) out.push_back(static_cast<std::uint8_t>(buffer));
  return out;
}

// Data split into sub-blocks of at most `block_size` bytes. The terminator is
// not added, so that tests can append what they need after the data.
inline Bytes as_sub_blocks(const Bytes& data, std::size_t block_size = 255) {
  Bytes out;
  for (std::size_t at = 0; at < data.size(); at += block_size) {
    const std::size_t n = std::min(block_size, data.size() - at);
    out.push_back(static_cast<std::uint8_t>(n));
    out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
               data.begin() + static_cast<std::ptrdiff_t>(at + n));
  }
  return out;
}

inline Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline const Bytes kTerminator{0};

// Packed codes in one run of sub-blocks with the terminator.
inline Bytes raster(const std::vector<Code>& codes) { return as_sub_blocks(pack_bits(codes)) + kTerminator; }

// The GIF widening rule, kept independently of the decoder: from the second
// data code after a clear on, each code makes an entry while the table has
// room, and the width grows when the entries reach 2^width (below 4096).
struct GifWidths {
  int code_size;
  int width = 0;
  int next_code = 0;
  bool has_prev = false;

  explicit GifWidths(int size) : code_size(size) { clear(); }
  int clear_code() const { return 1 << code_size; }
  int end_code() const { return clear_code() + 1; }
  void clear() {
    width = code_size + 1;
    next_code = end_code() + 1;
    has_prev = false;
  }
  // The width `value` is read with, then the state after it.
  int take(int value) {
    const int used = width;
    if (value == clear_code()) {
      clear();
    } else if (value != end_code()) {
      if (has_prev && next_code < 4096) {
        ++next_code;
        if (next_code > (1 << width) - 1 && next_code < 4096) ++width;
      }
      has_prev = true;
    }
    return used;
  }
};

// Code values with the widths a GIF decoder reads them with.
inline std::vector<Code> with_gif_widths(int code_size, const std::vector<int>& values) {
  GifWidths rule(code_size);
  std::vector<Code> codes;
  for (int value : values) codes.push_back({value, rule.take(value)});
  return codes;
}

// The data bytes and sub-block lengths of raster data up to its terminator.
struct SubBlocks {
  Bytes data;
  std::vector<int> lengths;
  bool terminated = false;
  std::size_t size = 0;  // bytes up to and including the terminator
};

inline SubBlocks split_sub_blocks(const Bytes& bytes) {
  SubBlocks result;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const int n = bytes[at++];
    if (n == 0) {
      result.terminated = true;
      break;
    }
    result.lengths.push_back(n);
    for (int i = 0; i < n && at < bytes.size(); ++i) result.data.push_back(bytes[at++]);
  }
  result.size = at;
  return result;
}

// The codes of raster data read by the GIF rule, up to and including the end
// code (or as far as the bits go).
inline std::vector<Code> list_codes(int code_size, const Bytes& raster_bytes) {
  const Bytes data = split_sub_blocks(raster_bytes).data;
  GifWidths rule(code_size);
  std::vector<Code> codes;
  std::uint32_t buffer = 0;
  int count = 0;
  std::size_t at = 0;
  for (;;) {
    while (count < rule.width && at < data.size()) {
      buffer |= static_cast<std::uint32_t>(data[at++]) << count;
      count += 8;
    }
    if (count < rule.width) return codes;
    const int width = rule.width;
    const int value = static_cast<int>(buffer & ((1u << width) - 1));
    buffer >>= width;
    count -= width;
    codes.push_back({value, rule.take(value)});
    if (value == rule.end_code()) return codes;
  }
}

// One LzwState from alloc_hook, as the program makes it, for a whole test.
struct StateHolder {
  LzwState* state = static_cast<LzwState*>(alloc_hook(sizeof(LzwState)));
  StateHolder() = default;
  StateHolder(const StateHolder&) = delete;
  StateHolder& operator=(const StateHolder&) = delete;
  ~StateHolder() { release_hook(state); }
};

// Encodes the pixels into a real file and gives its bytes (empty on failure,
// with the failure recorded).
inline Bytes encode_to_file(LzwState* state, const TempDir& dir, int code_size, const Bytes& pixels,
                            std::size_t count = SIZE_MAX) {
  const std::string path = dir.path("encoded.gifraster");
  ByteStream* out = stream_open(path.c_str(), 1);
  if (out == nullptr) {
    ADD_FAILURE() << "cannot open " << path;
    return {};
  }
  lzw_encode_begin(state, out, code_size);
  bool ok = true;
  const std::size_t n = std::min(count, pixels.size());
  for (std::size_t i = 0; i < n && ok; ++i) ok = lzw_encode_pixel(pixels[i], state) == 0;
  ok = ok && lzw_encode_end(state) == 0;
  EXPECT_EQ(state->block_len, 0);
  ok = stream_close(out) == 0 && ok;
  EXPECT_TRUE(ok) << "encoding " << n << " pixels at code size " << code_size;
  return dir.read_file("encoded.gifraster");
}

inline constexpr int kAfterImage = 0x3B;  // what a GIF walker finds next: the trailer

struct Decoded {
  std::vector<int> pixels;  // ends with -1 when a pixel read failed
  int end_result = 1;       // lzw_decode_end's result; 1 when it was not reached
  int next_byte = -2;       // the stream's next byte after a passed end check
};

// Writes the raster bytes (plus the trailer byte unless `with_trailer` is
// false) to a real file and decodes `count` pixels and the end check from it.
inline Decoded decode_from_file(LzwState* state, const TempDir& dir, int code_size, const Bytes& bytes,
                                std::size_t count, bool with_trailer = true, bool pop_in_place = true) {
  Bytes file = bytes;
  if (with_trailer) file.push_back(kAfterImage);
  dir.write_file("decode.gifraster", file);
  Decoded result;
  ByteStream* in = stream_open(dir.path("decode.gifraster").c_str(), 0);
  if (in == nullptr) {
    ADD_FAILURE() << "cannot open the raster file";
    return result;
  }
  lzw_decode_begin(state, in, code_size);
  for (std::size_t i = 0; i < count; ++i) {
    const int pixel = pop_in_place ? lzw_pop_pixel(state) : lzw_decode_pixel(state);
    result.pixels.push_back(pixel);
    if (pixel < 0) break;
  }
  if (result.pixels.size() == count && (count == 0 || result.pixels.back() >= 0)) {
    result.end_result = lzw_decode_end(state);
    if (result.end_result == 0) result.next_byte = stream_read_byte(in);
  }
  stream_close(in);
  return result;
}

inline std::vector<int> as_ints(const Bytes& pixels, std::size_t count = SIZE_MAX) {
  const std::size_t n = std::min(count, pixels.size());
  return {pixels.begin(), pixels.begin() + static_cast<std::ptrdiff_t>(n)};
}

// Test names from the `name` field of a table's cases.
struct CaseName {
  template <class Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& case_info) const {
    return case_info.param.name;
  }
};

// Small deterministic generator for test pixels.
