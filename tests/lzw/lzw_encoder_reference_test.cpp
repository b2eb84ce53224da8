// The encoder's keyed string table and branch-free step against a plain
// encoder written here from the GIF rules: a map from (code, pixel) to code,
// codes put one at a time. Random pixel streams of every code size, long
// enough to fill and clear the table several times, must give the same bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "lzw/lzw_test_helpers.h"

namespace quendril {}
using namespace quendril;

namespace {

// Codes packed least significant bit first into sub-blocks of 254 bytes.
struct PlainPacker {
  Bytes data;
  std::uint32_t buffer = 0;
  int count = 0;
  void put(int code, int width) {
    buffer |= static_cast<std::uint32_t>(code) << count;
    count += width;
    while (count >= 8) {
      data.push_back(static_cast<std::uint8_t>(buffer));
      buffer >>= 8;
      count -= 8;
    }
  }
  Bytes finish() {
    if (count > 0) data.push_back(static_cast<std::uint8_t>(buffer));
    return as_sub_blocks(data, 254) + kTerminator;
  }
};

Bytes plain_encode(int code_size, const Bytes& pixels) {
  const int clear_code = 1 << code_size;
  const int end_code = clear_code + 1;
  std::map<std::pair<int, int>, int> table;
  int width = code_size + 1;
  int next_code = end_code + 1;
  PlainPacker packer;
  packer.put(clear_code, width);
  int current = pixels[0];
  for (std::size_t i = 1; i < pixels.size(); ++i) {
    const int pixel = pixels[i];
    const auto found = table.find({current, pixel});
    if (found != table.end()) {
      current = found->second;
      continue;
    }
    const int entry = next_code++;
    table[{current, pixel}] = entry;
    packer.put(current, width);
    current = pixel;
    if (next_code == 4096) {
      packer.put(clear_code, 12);
      table.clear();
      width = code_size + 1;
      next_code = end_code + 1;
    } else if (entry > (1 << width) - 1) {
      ++width;
    }
  }
  packer.put(current, width);
  // The end code at the width a decoder reads it with after the last code.
  if (next_code > (1 << width) - 1 && next_code < 4096) ++width;
  packer.put(end_code, width);
  return packer.finish();
}

enum class Source { AllValues, TwoValues, Runs, Phases };

struct ReferenceCase {
  int code_size;
  Source source;
};

std::string describe(const ReferenceCase& param) {
  static const char* const names[] = {"AllValues", "TwoValues", "Runs", "Phases"};
  return names[static_cast<int>(param.source)] + std::string("CodeSize") + std::to_string(param.code_size);
}
void PrintTo(const ReferenceCase& param, std::ostream* out) { *out << describe(param); }
std::string case_name(const ::testing::TestParamInfo<ReferenceCase>& case_info) { return describe(case_info.param); }

// AllValues: every value equally likely, the most entries per pixel. TwoValues:
// long strings whose codes have many children. Runs: runs of 1..30 pixels.
// Phases: 4000 pixels of long runs and 4000 of noise in turn, so that the
// encoder's step changes with the string lengths within an image.
Bytes random_pixels(ReferenceCase param, std::uint32_t seed, std::size_t count) {
  const int values = 1 << param.code_size;
  Lcg random{seed};
  Bytes pixels;
  int run_left = 0;
  int run_value = 0;
  while (pixels.size() < count) {
    int value = 0;
    const bool noise_phase = param.source == Source::Phases && pixels.size() / 4000 % 2 == 1;
    if (param.source == Source::AllValues || noise_phase) {
      value = static_cast<int>(random.below(static_cast<std::uint32_t>(values)));
    } else if (param.source == Source::TwoValues) {
      value = static_cast<int>(random.below(2)) * (values - 1);
    } else {
      if (run_left == 0) {
        run_left = 1 + static_cast<int>(random.below(param.source == Source::Phases ? 200 : 30));
        run_value = static_cast<int>(random.below(static_cast<std::uint32_t>(values)));
      }
      --run_left;
      value = run_value;
    }
    pixels.push_back(static_cast<std::uint8_t>(value));
  }
  return pixels;
}

class LzwEncoderReferenceTest : public ::testing::TestWithParam<ReferenceCase> {
 protected:
  TempDir dir;
  StateHolder holder;
};

TEST_P(LzwEncoderReferenceTest, GivesThePlainEncodersBytes) {
  const ReferenceCase param = GetParam();
  // Whatever the shared storage held before (the decoder's fields, an
  // earlier image) must not matter.
  std::memset(static_cast<void*>(holder.state), 0xA5, sizeof(LzwState));
  const std::uint32_t seed = 31u * static_cast<std::uint32_t>(param.code_size) + static_cast<std::uint32_t>(param.source);
  // A long image with several table fills, then short ones on the same
  // record, whose table the previous image left half full.
  for (std::size_t count : {std::size_t{60000}, std::size_t{1}, std::size_t{2}, std::size_t{777}}) {
    SCOPED_TRACE("image of " + std::to_string(count) + " pixels");
    const Bytes pixels = random_pixels(param, seed + static_cast<std::uint32_t>(count), count);
    const Bytes encoded = encode_to_file(holder.state, dir, param.code_size, pixels);
    ASSERT_EQ(encoded, plain_encode(param.code_size, pixels));
  }
}

std::vector<ReferenceCase> all_cases() {
  std::vector<ReferenceCase> cases;
  for (int code_size = 2; code_size <= 8; ++code_size) {
    for (Source source : {Source::AllValues, Source::TwoValues, Source::Runs, Source::Phases}) {
      cases.push_back({code_size, source});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(CodeSizes, LzwEncoderReferenceTest, ::testing::ValuesIn(all_cases()), case_name);

}  // namespace
