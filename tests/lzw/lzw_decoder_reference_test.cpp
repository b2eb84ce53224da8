// The decoder's string pieces and code reading against a plain decoder
// written here from the GIF rules: one pixel per prefix link, one byte at a
// time, one code per empty stack. Random code streams of every code size
// (repeated strings, codes naming the entry being made, clears, a table used
// full, now and then a bad code), cut into random sub-blocks and decoded for
// random pixel counts, must give the same pixels, the same failure point and
// the same end of the data.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "lzw/lzw_test_helpers.h"

namespace quendril {}
using namespace quendril;

namespace {

struct PlainDecoder {
  const Bytes& input;
  int code_size;
  std::size_t at = 0;
  int clear_code = 1 << code_size;
  int end_code = clear_code + 1;
  int width = 0;
  int next_code = 0;
  int prev_code = -1;
  Bytes block = Bytes(256);
  int block_len = 0;
  int block_pos = 0;
  std::uint32_t bits = 0;
  int bit_count = 0;
  std::vector<int> prefix = std::vector<int>(4096, -1);
  std::vector<int> suffix = std::vector<int>(4096);
  std::vector<int> first = std::vector<int>(4096);
  std::vector<int> stack;

  PlainDecoder(const Bytes& bytes, int size) : input(bytes), code_size(size) {
    for (int code = 0; code < clear_code; ++code) suffix[code] = first[code] = code;
    clear();
  }
  void clear() {
    width = code_size + 1;
    next_code = end_code + 1;
    prev_code = -1;
  }
  int max_code() const { return (1 << width) - 1; }
  int read_byte() { return at < input.size() ? input[at++] : -1; }
  bool load_block(int n) {
    if (at + static_cast<std::size_t>(n) > input.size()) return false;
    for (int i = 0; i < n; ++i) block[static_cast<std::size_t>(i)] = input[at++];
    block_len = n;
    block_pos = 0;
    return true;
  }
  int read_code() {
    while (bit_count < width) {
      if (block_pos < block_len) {
        bits |= static_cast<std::uint32_t>(block[static_cast<std::size_t>(block_pos++)]) << bit_count;
        bit_count += 8;
      } else {
        const int n = read_byte();
        if (n <= 0 || !load_block(n)) return -1;
      }
    }
    const int code = static_cast<int>(bits & static_cast<std::uint32_t>(max_code()));
    bits >>= width;
    bit_count -= width;
    return code;
  }
  int pixel() {
    if (!stack.empty()) {
      const int value = stack.back();
      stack.pop_back();
      return value;
    }
    for (;;) {
      const int code = read_code();
      if (code < 0 || code == end_code || code > next_code) return -1;
      if (code == clear_code) {
        clear();
        continue;
      }
      if (prev_code >= 0 && next_code < 4096) {
        const int entry = next_code++;
        prefix[entry] = prev_code;
        first[entry] = first[prev_code];
        suffix[entry] = first[code];
        if (next_code > max_code() && next_code < 4096) ++width;
      }
      if (code == next_code) return -1;
      prev_code = code;
      int walk = code;
      for (; prefix[walk] >= 0; walk = prefix[walk]) stack.push_back(suffix[walk]);
      return suffix[walk];
    }
  }
  // After the last pixel: the rest of the sub-block and every sub-block
  // after it, up to the terminator, are passed over.
  int end_check() {
    for (;;) {
      const int n = read_byte();
      if (n == 0) return 0;
      if (n < 0 || !load_block(n)) return -1;
    }
  }
};

Decoded plain_decode(int code_size, const Bytes& bytes, std::size_t count) {
  Bytes file = bytes;
  file.push_back(kAfterImage);
  PlainDecoder decoder(file, code_size);
  Decoded result;
  for (std::size_t i = 0; i < count; ++i) {
    result.pixels.push_back(decoder.pixel());
    if (result.pixels.back() < 0) break;
  }
  if (result.pixels.size() == count && (count == 0 || result.pixels.back() >= 0)) {
    result.end_result = decoder.end_check();
    if (result.end_result == 0) result.next_byte = decoder.read_byte();
  }
  return result;
}

// Data codes as a GIF encoder might choose them, plus the odd clear and, when
// `bad_codes`, the odd undefined code or early end code. With `long_strings`
// most codes name the latest entries, whose strings grow by a pixel each.
std::vector<int> random_codes(int code_size, Lcg& random, int count, bool bad_codes, bool long_strings) {
  const std::uint32_t recent_below = long_strings ? 980 : 400;
  const int clear_code = 1 << code_size;
  GifWidths rule(code_size);
  std::vector<int> values;
  while (static_cast<int>(values.size()) < count) {
    const std::uint32_t roll = random.below(1000);
    int value = 0;
    if (!rule.has_prev) {
      value = static_cast<int>(random.below(static_cast<std::uint32_t>(clear_code)));
    } else if (roll < 4) {
      value = clear_code;
    } else if (bad_codes && roll < 6) {
      value = roll == 4 ? clear_code + 1 : std::min(rule.next_code + 1, (1 << rule.width) - 1);
    } else if (roll < 100 && rule.next_code < 4096) {
      value = rule.next_code;  // the entry being made
    } else if (roll < recent_below && rule.next_code > clear_code + 4) {
      value = rule.next_code - 1 - static_cast<int>(random.below(3));  // a recent, longer string
    } else {
      value = static_cast<int>(random.below(static_cast<std::uint32_t>(std::min(rule.next_code, 4096))));
      if (value == clear_code || value == clear_code + 1) value = 0;
    }
    rule.take(value);
    values.push_back(value);
  }
  values.push_back(clear_code + 1);
  // Sometimes data go on after the end code.
  if (random.below(4) == 0) values.push_back(0);
  return values;
}

class LzwDecoderReferenceTest : public ::testing::TestWithParam<int> {
 protected:
  TempDir dir;
  StateHolder holder;
};

TEST_P(LzwDecoderReferenceTest, MatchesThePlainDecoderPixelForPixel) {
  const int code_size = GetParam();
  Lcg random{101u * static_cast<std::uint32_t>(code_size)};
  for (int round = 0; round < 24; ++round) {
    const bool bad_codes = round % 3 == 2;
    const bool long_strings = round % 4 == 1;
    const int code_count = 600 + static_cast<int>(random.below(long_strings ? 2000 : 6000));
    const std::vector<int> values = random_codes(code_size, random, code_count, bad_codes, long_strings);
    const std::size_t block_size = 1 + random.below(255);
    const Bytes bytes = as_sub_blocks(pack_bits(with_gif_widths(code_size, values)), block_size) + kTerminator;
    // Every pixel the data hold, then fewer, exactly as many, and more.
    const Decoded all = plain_decode(code_size, bytes, SIZE_MAX / 2);
    const std::size_t held = all.pixels.size() - (all.pixels.empty() || all.pixels.back() >= 0 ? 0 : 1);
    const std::size_t counts[] = {held == 0 ? 0 : random.below(static_cast<std::uint32_t>(held)), held, held + 1,
                                  held > 5 ? held - 1 - random.below(5) : 0};
    for (std::size_t count : counts) {
      SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(count) + " pixels of " +
                   std::to_string(held) + ", sub-blocks of " + std::to_string(block_size));
      const Decoded expected = plain_decode(code_size, bytes, count);
      for (bool in_place : {true, false}) {
        const Decoded decoded = decode_from_file(holder.state, dir, code_size, bytes, count, true, in_place);
        ASSERT_EQ(decoded.pixels, expected.pixels);
        ASSERT_EQ(decoded.end_result, expected.end_result);
        ASSERT_EQ(decoded.next_byte, expected.next_byte);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(CodeSizes, LzwDecoderReferenceTest, ::testing::Range(2, 9), ::testing::PrintToStringParamName());

}  // namespace
