#include "coding/arith_coder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "test_support/arith_probe.h"
#include "test_support/temp_dir.h"

namespace quendril {}
using namespace quendril;

namespace {

struct Step {
  std::int32_t cum_low;
  std::int32_t cum_high;
  std::int32_t total;
};

// Bits handed to an output stream so far, the partly written byte included.
std::int64_t bits_written(ByteStream* stream) {
  return std::int64_t{stream_tell(stream)} * 8 + stream->bit_index;
}

// Bits taken from an input stream so far, the partly read byte included.
std::int64_t bits_read(ByteStream* stream) {
  return std::int64_t{stream_tell(stream)} * 8 + stream->bit_index;
}

// Bit k of a byte sequence in emission order (least significant bit first).
int bit_at(const std::uint8_t* bytes, std::int64_t k) { return (bytes[k / 8] >> (k % 8)) & 1; }

std::string bits_as_text(const ByteStream* stream, std::int64_t count) {
  std::string text;
  for (std::int64_t k = 0; k < count; ++k) text += static_cast<char>('0' + bit_at(stream->buffer, k));
  return text;
}

class ArithCoderTest : public ::testing::Test {
 protected:
  // Encodes `steps` into a file and gives the number of doublings D, counted
  // as the bits written plus those still pending before the finish.
  std::int64_t encode_file(const std::string& name, const std::vector<Step>& steps) {
    ByteStream* out = stream_open(dir.path(name).c_str(), 1);
    EXPECT_NE(out, nullptr);
    if (out == nullptr) return -1;
    ArithCoder coder;
    EXPECT_EQ(arith_begin_encode(&coder, out), 0);
    for (const Step& step : steps) EXPECT_EQ(arith_encode(&coder, step.cum_low, step.cum_high, step.total), 0);
    EXPECT_EQ(arith_encode_flush(&coder), 0);
    const std::int64_t doublings = bits_written(out) + arith_encoder_pending(&coder);
    EXPECT_EQ(arith_finish_encode(&coder), 0);
    EXPECT_EQ(stream_close(out), 0);
    return doublings;
  }

  TempDir dir;
};

TEST_F(ArithCoderTest, FinishWithoutStepsWritesTwoBytes) {
  EXPECT_EQ(encode_file("empty.qnd", {}), 0);
  EXPECT_EQ(dir.read_file("empty.qnd"), (std::vector<std::uint8_t>{0x02, 0x00}));
}

// The worked example: every intermediate interval, the bits emitted so far
// and the follow bit left waiting before the finish.
TEST_F(ArithCoderTest, FourStepsOfTotalThreeGiveCC0000) {
  struct Expected {
    Step step;
    std::int32_t low;
    std::int32_t high;
    const char* bits;
    std::int32_t pending;
  };
  const Expected table[] = {
      {{0, 1, 3}, 0, 43689, "0", 0},
      {{1, 2, 3}, 29126, 58251, "00", 0},
      {{2, 3, 3}, 31550, 50967, "001", 0},
      {{1, 2, 3}, 9264, 61047, "00110", 1},
  };
  ByteStream* out = stream_open(dir.path("four.qnd").c_str(), 1);
  ASSERT_NE(out, nullptr);
  ArithCoder coder;
  ASSERT_EQ(arith_begin_encode(&coder, out), 0);
  EXPECT_EQ(arith_encoder_low(&coder), 0);
  EXPECT_EQ(arith_encoder_high(&coder), 65535);
  EXPECT_EQ(arith_encoder_pending(&coder), 0);
  for (const Expected& e : table) {
    SCOPED_TRACE(e.bits);
    ASSERT_EQ(arith_encode(&coder, e.step.cum_low, e.step.cum_high, e.step.total), 0);
    EXPECT_EQ(arith_encoder_low(&coder), e.low);
    EXPECT_EQ(arith_encoder_high(&coder), e.high);
    EXPECT_EQ(arith_encoder_pending(&coder), e.pending);
    ASSERT_EQ(arith_encode_flush(&coder), 0);
    const std::string expected_bits = e.bits;
    ASSERT_EQ(bits_written(out), static_cast<std::int64_t>(expected_bits.size()));
    EXPECT_EQ(bits_as_text(out, bits_written(out)), expected_bits);
  }
  ASSERT_EQ(arith_finish_encode(&coder), 0);
  EXPECT_EQ(bits_as_text(out, 22), "0011001100000000000000");
  EXPECT_EQ(stream_tell(out), 3);
  EXPECT_EQ(out->bit_index, 0);
  ASSERT_EQ(stream_close(out), 0);
  EXPECT_EQ(dir.read_file("four.qnd"), (std::vector<std::uint8_t>{0xCC, 0x00, 0x00}));
}

TEST_F(ArithCoderTest, DecodesCC0000BackToTheFourSteps) {
  dir.write_file("four.qnd", {0xCC, 0x00, 0x00});
  ByteStream* in = stream_open(dir.path("four.qnd").c_str(), 0);
  ASSERT_NE(in, nullptr);
  ArithCoder coder;
  ASSERT_EQ(arith_begin_decode(&coder, in), 0);
  EXPECT_EQ(arith_value(&coder), 13056);
  EXPECT_EQ(bits_read(in), 16);

  // Asking with another total first must not disturb the step that follows.
  EXPECT_EQ(arith_target(&coder, 1), 0);
  EXPECT_EQ(arith_target(&coder, 16384), 3264);
  const Step steps[] = {{0, 1, 3}, {1, 2, 3}, {2, 3, 3}, {1, 2, 3}};
  for (const Step& step : steps) {
    EXPECT_EQ(arith_target(&coder, 3), step.cum_low);
    ASSERT_EQ(arith_decode(&coder, step.cum_low, step.cum_high, step.total), 0);
    EXPECT_LE(coder.low, arith_value(&coder));
    EXPECT_LE(arith_value(&coder), arith_high(&coder));
  }
  EXPECT_EQ(bits_read(in), 22);
  EXPECT_EQ(in->read_pos, 2);
  EXPECT_EQ(in->bit_index, 6);
  EXPECT_EQ(arith_finish_decode(&coder), 0);
  EXPECT_EQ(stream_tell(in), 3);
  EXPECT_EQ(in->bit_index, 0);
  EXPECT_EQ(stream_read_byte(in), -1);
  stream_close(in);
}

TEST_F(ArithCoderTest, FullIntervalStepWritesNothing) {
  ByteStream* out = stream_open(dir.path("full.qnd").c_str(), 1);
  ASSERT_NE(out, nullptr);
  ArithCoder coder;
  ASSERT_EQ(arith_begin_encode(&coder, out), 0);
  // From the begin state and from a narrowed one with a bit already written.
  for (int round = 0; round < 2; ++round) {
    for (const std::int32_t total : {1, 3, 2048, 16384}) {
      SCOPED_TRACE(total);
      const std::int32_t low = arith_encoder_low(&coder);
      const std::int32_t high = arith_encoder_high(&coder);
      ASSERT_EQ(arith_encode_flush(&coder), 0);
      const std::int64_t bits = bits_written(out);
      ASSERT_EQ(arith_encode(&coder, 0, total, total), 0);
      EXPECT_EQ(arith_encoder_low(&coder), low);
      EXPECT_EQ(arith_encoder_high(&coder), high);
      EXPECT_EQ(arith_encoder_pending(&coder), 0);
      ASSERT_EQ(arith_encode_flush(&coder), 0);
      EXPECT_EQ(bits_written(out), bits);
    }
    ASSERT_EQ(arith_encode(&coder, 1, 2, 3), 0);
    ASSERT_EQ(arith_encode(&coder, 0, 1, 3), 0);
  }
  stream_close(out);
}

// Each renormalisation test right at its bound, through a step narrowed to
// the interval from the whole range (or, decoding, a whole-total step, which
// leaves the interval as set): what the encoder emits and how many bits the
// decoder then takes must agree.
TEST_F(ArithCoderTest, RenormalisationBoundsAreExact) {
  const struct {
    std::int32_t low, high;
    const char* bits;  // emitted by the encoder; 'p' for a follow bit left pending
    std::int32_t new_low, new_high;
  } table[] = {
      {0, 32767, "0", 0, 65535},          {0, 32768, "", 0, 32768},
      {32768, 65535, "1", 0, 65535},      {32767, 65535, "", 32767, 65535},
      {16384, 49151, "p", 0, 65535},      {16384, 49152, "", 16384, 49152},
      {16383, 49151, "", 16383, 49151},   {24576, 40959, "pp", 0, 65535},
      {40000, 40000, "1001110001000000", 0, 65535},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(std::to_string(c.low) + ".." + std::to_string(c.high));
    std::string bits = c.bits;
    std::int32_t pending = 0;
    while (!bits.empty() && bits.back() == 'p') {
      bits.pop_back();
      ++pending;
    }
    const std::int64_t doublings = static_cast<std::int64_t>(bits.size()) + pending;

    ByteStream* out = stream_open(dir.path("bounds.qnd").c_str(), 1);
    ASSERT_NE(out, nullptr);
    ArithCoder coder;
    ASSERT_EQ(arith_begin_encode(&coder, out), 0);
    ASSERT_EQ(arith_encode_narrowed(&coder, c.low, c.high - c.low + 1), 0);
    EXPECT_EQ(arith_encoder_low(&coder), c.new_low);
    EXPECT_EQ(arith_encoder_high(&coder), c.new_high);
    EXPECT_EQ(arith_encoder_pending(&coder), pending);
    ASSERT_EQ(arith_encode_flush(&coder), 0);
    EXPECT_EQ(bits_as_text(out, bits_written(out)), bits);
    stream_close(out);

    dir.write_file("bounds.qnd", std::vector<std::uint8_t>(8, 0));
    ByteStream* in = stream_open(dir.path("bounds.qnd").c_str(), 0);
    ASSERT_NE(in, nullptr);
    ASSERT_EQ(arith_begin_decode(&coder, in), 0);
    coder.low = c.low;
    coder.width = c.high - c.low + 1;
    coder.offset = 0;
    ASSERT_EQ(arith_decode(&coder, 0, 5, 5), 0);
    EXPECT_EQ(coder.low, c.new_low);
    EXPECT_EQ(arith_high(&coder), c.new_high);
    EXPECT_EQ(bits_read(in), 16 + doublings);
    stream_close(in);
  }
}

TEST_F(ArithCoderTest, BeginWithoutStreamFailsAndChangesNothing) {
  ArithCoder coder;
  coder.stream = reinterpret_cast<ByteStream*>(&coder);
  coder.low = 7;
  coder.width = 3;
  coder.offset = 3;
  coder.unsent = 5;
  coder.unsent_bits = 2;
  EXPECT_EQ(arith_begin_encode(&coder, nullptr), -1);
  EXPECT_EQ(arith_begin_decode(&coder, nullptr), -1);
  EXPECT_EQ(coder.stream, reinterpret_cast<ByteStream*>(&coder));
  EXPECT_EQ(coder.low, 7);
  EXPECT_EQ(coder.width, 3);
  EXPECT_EQ(coder.offset, 3);
  EXPECT_EQ(coder.unsent, 5u);
  EXPECT_EQ(coder.unsent_bits, 2);
}

// The begin needs 16 bits: one byte left is not enough, two are.
TEST_F(ArithCoderTest, BeginDecodeNeedsTwoBytesLeft) {
  const struct {
    std::vector<std::uint8_t> bytes;
    int skipped;  // raw bytes read before the coded data starts
    std::int32_t result;
  } table[] = {
      {{}, 0, -1}, {{0x5A}, 0, -1}, {{1, 2, 0x5A}, 2, -1}, {{1, 2, 0x5A, 0x00}, 2, 0}, {{0x02, 0x00}, 0, 0},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.bytes.size());
    dir.write_file("short.qnd", c.bytes);
    ByteStream* in = stream_open(dir.path("short.qnd").c_str(), 0);
    ASSERT_NE(in, nullptr);
    for (int i = 0; i < c.skipped; ++i) ASSERT_GE(stream_read_byte(in), 0);
    ArithCoder coder;
    EXPECT_EQ(arith_begin_decode(&coder, in), c.result);
    stream_close(in);
  }
}

// Interval sequences of several shapes; totals change from step to step as
// they do in the models.
enum class Shape { kAnyInterval, kLikely, kSingleCount, kWholeTotal, kMiddle };

std::vector<Step> make_steps(Shape shape, std::uint32_t seed, int count, std::int32_t max_total) {
  std::mt19937 random(seed);
  auto uniform = [&](std::int32_t lo, std::int32_t hi) {
    return std::uniform_int_distribution<std::int32_t>(lo, hi)(random);
  };
  std::vector<Step> steps;
  for (int i = 0; i < count; ++i) {
    const std::int32_t total = shape == Shape::kSingleCount ? max_total : uniform(1, max_total);
    Step step{0, total, total};
    switch (shape) {
      case Shape::kAnyInterval: {
        const std::int32_t a = uniform(0, total - 1);
        const std::int32_t b = uniform(0, total - 1);
        step = {std::min(a, b), std::max(a, b) + 1, total};
        break;
      }
      case Shape::kLikely: {  // wide intervals: few bits, long runs of follow bits
        const std::int32_t width = std::max(1, total - uniform(0, total / 16));
        const std::int32_t cum_low = uniform(0, total - width);
        step = {cum_low, cum_low + width, total};
        break;
      }
      case Shape::kSingleCount: {
        const std::int32_t cum_low = uniform(0, total - 1);
        step = {cum_low, cum_low + 1, total};
        break;
      }
      case Shape::kWholeTotal:
        break;
      case Shape::kMiddle: {  // keeps the interval straddling the middle
        const std::int32_t third = std::max(1, total / 3);
        step = total >= 3 ? Step{third, total - third, total} : Step{0, total, total};
        break;
      }
    }
    steps.push_back(step);
  }
  return steps;
}

TEST_F(ArithCoderTest, RandomIntervalsRoundTripAndReadExactlyTheBitsWritten) {
  const struct {
    const char* name;
    Shape shape;
    std::uint32_t seed;
    int count;
    std::int32_t max_total;
  } table[] = {
      {"any small totals", Shape::kAnyInterval, 1, 5000, 16},
      {"any up to 2048", Shape::kAnyInterval, 2, 20000, 2048},
      {"any up to 16384", Shape::kAnyInterval, 3, 30000, 16384},
      {"likely", Shape::kLikely, 4, 30000, 16384},
      {"single count of 16384, past the stream buffer", Shape::kSingleCount, 5, 12000, 16384},
      {"whole total", Shape::kWholeTotal, 6, 1000, 16384},
      {"middle", Shape::kMiddle, 7, 5000, 16384},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    const std::vector<Step> steps = make_steps(c.shape, c.seed, c.count, c.max_total);
    const std::int64_t doublings = encode_file("random.qnd", steps);
    const std::vector<std::uint8_t> bytes = dir.read_file("random.qnd");
    const std::int64_t bits = doublings + 16;
    ASSERT_EQ(static_cast<std::int64_t>(bytes.size()), (bits + 7) / 8);
    // The 14 closing bits and the padding of the last byte are all 0.
    for (std::int64_t k = bits - 14; k < std::int64_t{8} * static_cast<std::int64_t>(bytes.size()); ++k) {
      ASSERT_EQ(bit_at(bytes.data(), k), 0) << "bit " << k;
    }
    if (c.shape == Shape::kSingleCount) {
      EXPECT_GT(bytes.size(), std::size_t{STREAM_BUFFER_SIZE});
    }
    if (c.shape == Shape::kWholeTotal) {
      EXPECT_EQ(doublings, 0);
    }

    ByteStream* in = stream_open(dir.path("random.qnd").c_str(), 0);
    ASSERT_NE(in, nullptr);
    ArithCoder coder;
    ASSERT_EQ(arith_begin_decode(&coder, in), 0);
    for (std::size_t i = 0; i < steps.size(); ++i) {
      const Step& step = steps[i];
      const std::int32_t target = arith_target(&coder, step.total);
      ASSERT_GE(target, step.cum_low) << "step " << i;
      ASSERT_LT(target, step.cum_high) << "step " << i;
      ASSERT_EQ(arith_decode(&coder, step.cum_low, step.cum_high, step.total), 0) << "step " << i;
    }
    EXPECT_EQ(bits_read(in), bits);
    EXPECT_EQ(arith_finish_decode(&coder), 0);
    EXPECT_EQ(stream_tell(in), static_cast<std::int32_t>(bytes.size()));
    EXPECT_EQ(stream_read_byte(in), -1);
    stream_close(in);
  }
}

// Without its last byte the data lack bits the decoder needs: the first call
// that would read a missing bit fails, every call before it succeeds, and the
// failing step leaves the coder as it was.
TEST_F(ArithCoderTest, DataWithoutLastByteFailsWhereTheFirstMissingBitIsNeeded) {
  const struct {
    const char* name;
    std::vector<Step> steps;
  } table[] = {
      {"worked example", {{0, 1, 3}, {1, 2, 3}, {2, 3, 3}, {1, 2, 3}}},
      {"no step", {}},
      {"random", make_steps(Shape::kAnyInterval, 11, 300, 700)},
      {"likely", make_steps(Shape::kLikely, 12, 300, 16384)},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    encode_file("whole.qnd", c.steps);
    std::vector<std::uint8_t> bytes = dir.read_file("whole.qnd");

    // Bits the decoder has read after its begin (entry 0) and after each step.
    std::vector<std::int64_t> needed;
    ByteStream* in = stream_open(dir.path("whole.qnd").c_str(), 0);
    ASSERT_NE(in, nullptr);
    ArithCoder coder;
    ASSERT_EQ(arith_begin_decode(&coder, in), 0);
    needed.push_back(bits_read(in));
    for (const Step& step : c.steps) {
      ASSERT_EQ(arith_decode(&coder, step.cum_low, step.cum_high, step.total), 0);
      needed.push_back(bits_read(in));
    }
    stream_close(in);

    bytes.pop_back();
    const std::int64_t available = std::int64_t{8} * static_cast<std::int64_t>(bytes.size());
    std::size_t first_short = 0;
    while (first_short < needed.size() && needed[first_short] <= available) ++first_short;
    ASSERT_LT(first_short, needed.size()) << "the last byte holds bits the decoder reads";

    dir.write_file("cut.qnd", bytes);
    in = stream_open(dir.path("cut.qnd").c_str(), 0);
    ASSERT_NE(in, nullptr);
    if (first_short == 0) {
      EXPECT_EQ(arith_begin_decode(&coder, in), -1);
    } else {
      ASSERT_EQ(arith_begin_decode(&coder, in), 0);
      for (std::size_t i = 0; i + 1 < first_short; ++i) {
        const Step& step = c.steps[i];
        ASSERT_EQ(arith_decode(&coder, step.cum_low, step.cum_high, step.total), 0) << "step " << i;
      }
      const ArithCoder before = coder;
      const Step& step = c.steps[first_short - 1];
      EXPECT_EQ(arith_decode(&coder, step.cum_low, step.cum_high, step.total), -1);
      EXPECT_EQ(coder.low, before.low);
      EXPECT_EQ(coder.width, before.width);
      EXPECT_EQ(coder.offset, before.offset);
    }
    stream_close(in);
  }
}

// /dev/full takes nothing, so the first flush of the stream buffer fails.
class ArithCoderFullDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "/dev/full is not available here";
    out = stream_open("/dev/full", 1);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(arith_begin_encode(&coder, out), 0);
  }
  void TearDown() override {
    if (out != nullptr) stream_close(out);  // reports the unwritten bytes; nothing to check
  }
  ByteStream* out = nullptr;
  ArithCoder coder;
};

TEST_F(ArithCoderFullDevice, EncodeFailsWhenTheBufferCannotBeFlushed) {
  const std::vector<Step> steps = make_steps(Shape::kSingleCount, 21, 20000, 16384);
  std::size_t i = 0;
  for (; i < steps.size(); ++i) {
    const std::int32_t low = arith_encoder_low(&coder);
    const std::int32_t high = arith_encoder_high(&coder);
    const std::int32_t result = arith_encode(&coder, steps[i].cum_low, steps[i].cum_high, steps[i].total);
    if (result != 0) {
      EXPECT_EQ(result, -1);
      EXPECT_EQ(arith_encoder_low(&coder), low);
      EXPECT_EQ(arith_encoder_high(&coder), high);
      break;
    }
  }
  ASSERT_LT(i, steps.size()) << "20000 steps of 14 bits overflow the 16384-byte buffer";
  EXPECT_EQ(out->used, STREAM_BUFFER_SIZE);  // it failed only once the buffer was full
}

TEST_F(ArithCoderFullDevice, FinishFailsWhenTheBufferCannotBeFlushed) {
  // One bit per step until a single byte of the buffer is left, fewer than
  // the 16 closing bits need.
  for (std::int32_t i = 0; i < (STREAM_BUFFER_SIZE - 1) * 8; ++i) ASSERT_EQ(arith_encode(&coder, 0, 1, 2), 0);
  ASSERT_EQ(arith_encode_flush(&coder), 0);
  ASSERT_EQ(out->used, STREAM_BUFFER_SIZE - 1);
  ASSERT_EQ(out->bit_index, 0);
  EXPECT_EQ(arith_finish_encode(&coder), -1);
}

}  // namespace
