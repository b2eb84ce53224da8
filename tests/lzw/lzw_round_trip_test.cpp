// Pixels through the encoder into a file and back through the decoder, end
// check included, for every code size and for image lengths that end the
// data at and around every width step and table fill.
#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "lzw/lzw_test_helpers.h"

namespace quendril {}
using namespace quendril;

namespace {

enum class Pattern { Noise, Runs, Flat };

struct RoundTripCase {
  int code_size;
  Pattern pattern;
};

std::string describe(const RoundTripCase& param) {
  static const char* const names[] = {"Noise", "Runs", "Flat"};
  return names[static_cast<int>(param.pattern)] + std::string("CodeSize") + std::to_string(param.code_size);
}
void PrintTo(const RoundTripCase& param, std::ostream* out) { *out << describe(param); }
std::string case_name(const ::testing::TestParamInfo<RoundTripCase>& case_info) { return describe(case_info.param); }

// Noise: every pixel drawn afresh. Runs: runs of 1..40 equal pixels, mostly
// of a few values, as in drawings. Flat: one value throughout, whose strings
// grow longest.
struct PixelSource {
  Pattern pattern;
  int values;
  Lcg random;
  int run_left = 0;
  int run_value = 0;

  std::uint8_t next() {
    if (pattern == Pattern::Flat) return static_cast<std::uint8_t>(values - 1);
    if (pattern == Pattern::Noise) return static_cast<std::uint8_t>(random.next() % values);
    if (run_left == 0) {
      run_left = 1 + static_cast<int>(random.next() % 40);
      const int palette = values < 4 ? values : 4;
      run_value = random.next() % 8 == 0 ? static_cast<int>(random.next() % values)
                                         : static_cast<int>(random.next() % palette);
    }
    --run_left;
    return static_cast<std::uint8_t>(run_value);
  }
};

// Whether a decoder widens after reading the code of the current string:
// the entry it makes for that code reaches 2^width.
bool widens_after_last_code(const LzwState* state) {
  return state->next_code > state->max_code && state->next_code < 4096;
}

// Encodes a long stream once and gives the pixel counts at which to end an
// image: around each pixel after which the width changes (a widening or a
// table fill) or after which the end code would be widened or not.
struct Plan {
  Bytes pixels;
  std::set<std::size_t> lengths;
  int table_fills = 0;
};

Plan plan_lengths(LzwState* state, const TempDir& dir, RoundTripCase param) {
  Plan plan;
  PixelSource source{param.pattern, 1 << param.code_size, Lcg{2024u + static_cast<std::uint32_t>(param.code_size)}};
  const std::size_t limit = param.pattern == Pattern::Flat ? 60000 : 200000;
  ByteStream* out = stream_open(dir.path("plan").c_str(), 1);
  if (out == nullptr) return plan;
  lzw_encode_begin(state, out, param.code_size);
  int width = state->width;
  bool end_widens = false;
  std::size_t stop_at = limit;
  for (std::size_t n = 1; n <= stop_at; ++n) {
    plan.pixels.push_back(source.next());
    if (lzw_encode_pixel(plan.pixels.back(), state) != 0) break;
    const bool changed = state->width != width || widens_after_last_code(state) != end_widens;
    if (state->width < width && ++plan.table_fills == 1) stop_at = n + 3000;  // one fill and a while after
    if (changed) {
      for (std::size_t around = n > 2 ? n - 2 : 1; around <= n + 1; ++around) plan.lengths.insert(around);
    }
    width = state->width;
    end_widens = widens_after_last_code(state);
  }
  stream_close(out);
  plan.lengths.insert({1, 2, 3, plan.pixels.size()});
  while (!plan.lengths.empty() && *plan.lengths.rbegin() > plan.pixels.size()) plan.lengths.erase(*plan.lengths.rbegin());
  return plan;
}

class LzwRoundTripTest : public ::testing::TestWithParam<RoundTripCase> {
 protected:
  TempDir dir;
  StateHolder holder;
};

TEST_P(LzwRoundTripTest, EveryLengthDecodesToTheSamePixels) {
  const RoundTripCase param = GetParam();
  const Plan plan = plan_lengths(holder.state, dir, param);
  ASSERT_FALSE(plan.lengths.empty());
  if (param.pattern != Pattern::Flat) {
    ASSERT_GE(plan.table_fills, 1);
  }

  for (std::size_t length : plan.lengths) {
    SCOPED_TRACE("image of " + std::to_string(length) + " pixels");
    const Bytes encoded = encode_to_file(holder.state, dir, param.code_size, plan.pixels, length);

    const SubBlocks blocks = split_sub_blocks(encoded);
    ASSERT_TRUE(blocks.terminated);
    ASSERT_EQ(blocks.size, encoded.size());
    for (std::size_t i = 0; i < blocks.lengths.size(); ++i) {
      ASSERT_LE(blocks.lengths[i], 254);
      if (i + 1 < blocks.lengths.size()) {
        ASSERT_EQ(blocks.lengths[i], 254);
      }
    }
    // Read by the GIF widening rule, the data hold exactly the codes up to
    // the end code, with at most the padding of the last byte after it.
    const std::vector<Code> codes = list_codes(param.code_size, encoded);
    ASSERT_FALSE(codes.empty());
    ASSERT_EQ(codes.back().value, (1 << param.code_size) + 1);
    int bits = 0;
    for (const Code& code : codes) bits += code.width;
    ASSERT_EQ(blocks.data.size(), static_cast<std::size_t>((bits + 7) / 8));

    const Decoded decoded = decode_from_file(holder.state, dir, param.code_size, encoded, length);
    ASSERT_EQ(decoded.pixels, as_ints(plan.pixels, length));
    ASSERT_EQ(decoded.end_result, 0);
    ASSERT_EQ(decoded.next_byte, kAfterImage);
  }
}

std::vector<RoundTripCase> all_cases() {
  std::vector<RoundTripCase> cases;
  for (int code_size = 2; code_size <= 8; ++code_size) {
    for (Pattern pattern : {Pattern::Noise, Pattern::Runs, Pattern::Flat}) cases.push_back({code_size, pattern});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(CodeSizes, LzwRoundTripTest, ::testing::ValuesIn(all_cases()), case_name);

}  // namespace
