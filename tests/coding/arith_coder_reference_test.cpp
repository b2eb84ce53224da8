// The coder renormalises in closed form (the half steps and quarter steps of
// a step counted at once, their bits written and read several at a time).
// Here it is held against the plain test loop, written out bit by bit: on
// long random sequences of steps of every kind of total the models use, the
// coded bytes, every interval and pending count after each step, and the
// decoded targets must all be the same, with either form of the decoding
// step.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "coding/arith_coder.h"
#include "stream/byte_stream.h"
#include "test_support/arith_probe.h"
#include "test_support/temp_dir.h"
#include "test_support/lcg.h"

namespace quendril {}
using namespace quendril;

namespace {

struct Step {
  std::int32_t cum_low, cum_high, total;
};

// The coder as a loop of single bits, each written where it falls.
struct ReferenceEncoder {
  std::int32_t low = 0, high = 65535, pending = 0;
  std::vector<int> bits;

  void emit(int bit) {
    bits.push_back(bit);
    for (; pending > 0; --pending) bits.push_back(bit ^ 1);
  }
  void encode(const Step& s) {
    const std::int32_t width = high - low + 1;
    high = low + (width * s.cum_high) / s.total - 1;
    low = low + (width * s.cum_low) / s.total;
    for (;;) {
      if (high <= 32767) {
        emit(0);
      } else if (low >= 32768) {
        emit(1);
        low -= 32768;
        high -= 32768;
      } else if (low >= 16384 && high <= 49151) {
        ++pending;
        low -= 16384;
        high -= 16384;
      } else {
        return;
      }
      low = 2 * low;
      high = 2 * high + 1;
    }
  }
  void finish() {
    ++pending;
    emit(low >= 16384 ? 1 : 0);
    for (int i = 0; i < 14; ++i) bits.push_back(0);
  }
  std::vector<std::uint8_t> bytes() const {
    std::vector<std::uint8_t> out((bits.size() + 7) / 8, 0);
    for (std::size_t i = 0; i < bits.size(); ++i) out[i / 8] |= static_cast<std::uint8_t>(bits[i] << (i % 8));
    return out;
  }
};

// Steps like the models': skewed binary decisions (totals up to 512), list
// intervals (totals up to 80) and order-0 intervals (totals up to 2048),
// with now and then an interval of a single count in a large total, which
// makes long runs of settled and of follow bits.
std::vector<Step> model_like_steps(std::uint32_t seed, std::size_t n) {
  Lcg rng{seed};
  std::vector<Step> steps;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t kind = rng.below(10);
    std::int32_t total = 0;
    if (kind < 5) {
      total = 2 + static_cast<std::int32_t>(rng.below(511));
      const std::int32_t c0 = 1 + static_cast<std::int32_t>(rng.below(static_cast<std::uint32_t>(total - 1)));
      steps.push_back(rng.below(4) == 0 ? Step{c0, total, total} : Step{0, c0, total});
      continue;
    }
    total = kind < 8 ? 1 + static_cast<std::int32_t>(rng.below(80)) : 256 + static_cast<std::int32_t>(rng.below(1793));
    const auto low = static_cast<std::int32_t>(rng.below(static_cast<std::uint32_t>(total)));
    const std::int32_t count =
        kind == 9 ? 1 : 1 + static_cast<std::int32_t>(rng.below(static_cast<std::uint32_t>(total - low)));
    steps.push_back({low, low + count, total});
  }
  return steps;
}

// The narrowing divides by reciprocal multiplication; it must be exact for
// every total and every product the coder can form. Per total: the smallest
// numerators, those around multiples of the total (where a quotient steps)
// near the top of the range and a spread of random ones, as a width times a
// count of 1; and every count with the narrowest and widest intervals.
TEST(ArithShare, EqualsTheDivisionForEveryTotal) {
  Lcg rng{5};
  for (std::int32_t total = 1; total <= ARITH_MAX_TOTAL; ++total) {
    std::vector<std::int32_t> numerators;
    for (std::int32_t n = 0; n < 3 * total + 2; n += 1 + total / 64) numerators.push_back(n);
    const std::int64_t top = 0x7FFFFFFF / total;
    for (std::int64_t k = top - 2; k <= top; ++k) {
      for (std::int32_t delta = -1; delta <= 1; ++delta) {
        const std::int64_t n = k * total + delta;
        if (n >= 0 && n <= 0x7FFFFFFF) numerators.push_back(static_cast<std::int32_t>(n));
      }
    }
    for (int i = 0; i < 40; ++i) {
      numerators.push_back(static_cast<std::int32_t>(rng.below(1u << 24) * 128u + rng.below(128)));
    }
    for (const std::int32_t n : numerators) {
      ASSERT_EQ(arith_share(static_cast<std::uint64_t>(n), 1, total), n / total) << n << " / " << total;
    }
    if (total > ARITH_RECIPROCAL_TOTALS) continue;
    for (const std::int32_t width : {16386, 16387, 32768, 49151, 65535, 65536}) {
      for (std::int32_t count = 0; count <= total; ++count) {
        ASSERT_EQ(arith_share(static_cast<std::uint64_t>(width), count, total), width * count / total)
            << width << " * " << count << " / " << total;
      }
    }
  }
}

// The closed-form renormalisation against the test loop: for every low, with
// interval widths from 1 (low = high) through the edges of the quarters to
// the whole range, the number of doublings, the bits settled and the
// interval they leave.
TEST(ArithRenormalisation, MatchesTheTestLoopForEveryLow) {
  std::vector<std::int32_t> spans;  // high - low
  for (std::int32_t span = 0; span < 70; ++span) spans.push_back(span);
  for (const std::int32_t edge : {127, 255, 4095, 8191, 16384, 24575, 32768, 49151, 65535}) {
    for (std::int32_t delta = -1; delta <= 1; ++delta) spans.push_back(edge + delta);
  }
  for (std::int32_t low = 0; low <= 65535; ++low) {
    for (const std::int32_t span : spans) {
      if (span < 0 || low + span > 65535) continue;
      std::int32_t loop_low = low;
      std::int32_t loop_high = low + span;
      std::int32_t half_steps = 0;
      std::int32_t quarter_steps = 0;
      for (;;) {
        if (loop_high <= 32767 || loop_low >= 32768) {
          ASSERT_EQ(quarter_steps, 0) << "a half step after a quarter step";
          ++half_steps;
          if (loop_low >= 32768) {
            loop_low -= 32768;
            loop_high -= 32768;
          }
        } else if (loop_low >= 16384 && loop_high <= 49151) {
          ++quarter_steps;
          loop_low -= 16384;
          loop_high -= 16384;
        } else {
          break;
        }
        loop_low = 2 * loop_low;
        loop_high = 2 * loop_high + 1;
      }
      const ArithRenormalisation r = arith_renormalisation(low, low + span);
      ASSERT_EQ(arith_doublings(r), half_steps + quarter_steps) << low << " " << span;
      ASSERT_EQ(r.half_steps, half_steps) << low << " " << span;
      ArithCoder coder{};
      arith_store_doubled(&coder, {low, low + span, 0}, r);
      ASSERT_EQ(coder.low, loop_low) << low << " " << span;
      ASSERT_EQ(arith_high(&coder), loop_high) << low << " " << span;
    }
  }
}

// Encodes `steps` with the coder and with the loop, comparing the state after
// every step and the coded bytes, then decodes them back.
void expect_same_as_bit_loop(const std::vector<Step>& steps, const std::string& path, std::size_t min_bytes,
                             std::int32_t* most_pending = nullptr) {
  ByteStream* out = stream_open(path.c_str(), 1);
  ASSERT_NE(out, nullptr);
  ArithCoder coder{};
  ReferenceEncoder reference;
  ASSERT_EQ(arith_begin_encode(&coder, out), 0);
  for (const Step& step : steps) {
    ASSERT_EQ(arith_encode(&coder, step.cum_low, step.cum_high, step.total), 0);
    reference.encode(step);
    ASSERT_EQ(arith_encoder_low(&coder), reference.low);
    ASSERT_EQ(arith_encoder_high(&coder), reference.high);
    const std::int32_t pending = arith_encoder_pending(&coder);
    ASSERT_EQ(pending, reference.pending);
    if (most_pending != nullptr && pending > *most_pending) *most_pending = pending;
  }
  ASSERT_EQ(arith_finish_encode(&coder), 0);
  ASSERT_EQ(stream_close(out), 0);
  reference.finish();
  std::ifstream in_file(path, std::ios::binary);
  const std::vector<std::uint8_t> coded{std::istreambuf_iterator<char>(in_file), std::istreambuf_iterator<char>()};
  ASSERT_GE(coded.size(), min_bytes);
  ASSERT_EQ(coded, reference.bytes());

  // Decoded twice side by side: by the step that always renormalises and by
  // the one that first tests for a step without doubling.
  ByteStream* in = stream_open(path.c_str(), 0);
  ByteStream* in_kept = stream_open(path.c_str(), 0);
  ArithCoder kept{};
  ASSERT_EQ(arith_begin_decode(&coder, in), 0);
  ASSERT_EQ(arith_begin_decode(&kept, in_kept), 0);
  for (const Step& step : steps) {
    const std::int32_t target = arith_target(&coder, step.total);
    ASSERT_GE(target, step.cum_low);
    ASSERT_LT(target, step.cum_high);
    // The division-free test on the target, at both ends of the interval and
    // at the two counts around the target.
    for (const std::int32_t count : {step.cum_low, step.cum_high, target, target + 1}) {
      ASSERT_EQ(arith_target_below(&coder, step.total, count), target < count) << count;
    }
    ASSERT_EQ(arith_decode(&coder, step.cum_low, step.cum_high, step.total), 0);
    ASSERT_EQ(arith_decode_mostly_kept(&kept, step.cum_low, step.cum_high, step.total), 0);
    ASSERT_EQ(kept.low, coder.low);
    ASSERT_EQ(kept.width, coder.width);
    ASSERT_EQ(kept.offset, coder.offset);
    ASSERT_EQ(stream_tell(in_kept), stream_tell(in));
    ASSERT_EQ(in_kept->bit_index, in->bit_index);
  }
  arith_finish_decode(&coder);
  EXPECT_EQ(stream_read_byte(in), -1);  // exactly the coded data were read
  stream_close(in);
  stream_close(in_kept);
}

// Steps that keep the interval around its middle (32768) make follow bits
// pile up, more than one write of the fast path takes, until a step at an
// end settles them.
TEST(ArithCoderReference, LongRunsOfFollowBitsMatchTheBitLoop) {
  TempDir dir;
  std::vector<Step> steps;
  ReferenceEncoder planner;
  for (int run : {1, 2, 3, 4, 6, 9}) {
    for (int i = 0; i < run; ++i) {
      const std::int32_t width = planner.high - planner.low + 1;
      const std::int32_t cum = ((32768 - planner.low) * 2048) / width;
      steps.push_back({cum, cum + 1, 2048});
      planner.encode(steps.back());
    }
    steps.push_back(run % 2 == 0 ? Step{0, 1, 3} : Step{2, 3, 3});
    planner.encode(steps.back());
  }
  std::int32_t most_pending = 0;
  expect_same_as_bit_loop(steps, dir.path("coded"), 20, &most_pending);
  EXPECT_GT(most_pending, 2 * STREAM_MAX_BIT_RUN);
}

// Steps with runs of follow bits of every length up to `longest` (settled
// alternately by a carry and without one), then random steps; repeated.
std::vector<Step> steps_with_follow_runs(std::uint32_t seed, std::int32_t longest, std::size_t n) {
  Lcg rng{seed};
  std::vector<Step> steps;
  ReferenceEncoder planner;
  while (steps.size() < n) {
    const auto run = static_cast<std::int32_t>(rng.below(static_cast<std::uint32_t>(longest) + 1));
    for (std::int32_t i = 0; i < run; ++i) {
      const std::int32_t width = planner.high - planner.low + 1;
      const std::int32_t cum = ((32768 - planner.low) * 2048) / width;
      steps.push_back({cum, cum + 1, 2048});
      planner.encode(steps.back());
    }
    steps.push_back(rng.below(2) == 0 ? Step{0, 1, 3} : Step{2, 3, 3});
    planner.encode(steps.back());
    for (const Step& step : model_like_steps(rng.next(), rng.below(40))) {
      steps.push_back(step);
      planner.encode(step);
    }
  }
  return steps;
}

TEST(ArithCoderReference, FollowRunsOfEveryLengthMatchTheBitLoop) {
  TempDir dir;
  std::int32_t most_pending = 0;
  expect_same_as_bit_loop(steps_with_follow_runs(4, 80, 200000), dir.path("coded"), 2 * STREAM_BUFFER_SIZE,
                          &most_pending);
  EXPECT_GE(most_pending, 70);
}

// The coder holds settled bits back and hands them to the stream in groups;
// still, when the stream's buffer cannot be written out, the step that fails
// is the one whose bits the bit loop would have had to write past the full
// buffer: on /dev/full, the first step after which the loop has written
// more bits than the buffer holds.
TEST(ArithCoderReference, AFullOutputFailsAtTheSameStepAsTheBitLoop) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "/dev/full is not available here";
  const std::size_t buffer_bits = 8u * STREAM_BUFFER_SIZE;
  for (std::uint32_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    const std::vector<Step> steps =
        seed % 2 == 0 ? model_like_steps(seed, 300000) : steps_with_follow_runs(seed, 60, 300000);
    ReferenceEncoder reference;
    std::size_t failing = steps.size();
    for (std::size_t i = 0; i < steps.size(); ++i) {
      reference.encode(steps[i]);
      if (reference.bits.size() > buffer_bits) {
        failing = i;
        break;
      }
    }
    ASSERT_LT(failing, steps.size());
    ByteStream* out = stream_open("/dev/full", 1);
    ASSERT_NE(out, nullptr);
    ArithCoder coder{};
    ASSERT_EQ(arith_begin_encode(&coder, out), 0);
    std::size_t i = 0;
    while (i < steps.size() && arith_encode(&coder, steps[i].cum_low, steps[i].cum_high, steps[i].total) == 0) ++i;
    EXPECT_EQ(i, failing);
    stream_close(out);
  }
}

class ArithCoderReferenceTest : public ::testing::TestWithParam<std::uint32_t> {
 protected:
  TempDir dir;
};

TEST_P(ArithCoderReferenceTest, ClosedFormMatchesTheBitLoop) {
  // Over two buffers' worth of coded data, so the bit fast paths meet buffer ends.
  expect_same_as_bit_loop(model_like_steps(GetParam(), 300000), dir.path("coded"), 2 * STREAM_BUFFER_SIZE);
}

INSTANTIATE_TEST_SUITE_P(Seeds, ArithCoderReferenceTest, ::testing::Values(1u, 2u, 3u),
                         ::testing::PrintToStringParamName());

TEST(ArithCoderReference, ADecoderCutShortFailsAndKeepsItsState) {
  TempDir dir;
  const std::string path = dir.path("coded");
  const std::vector<Step> steps = model_like_steps(9, 2000);
  ByteStream* out = stream_open(path.c_str(), 1);
  ArithCoder coder{};
  arith_begin_encode(&coder, out);
  for (const Step& step : steps) arith_encode(&coder, step.cum_low, step.cum_high, step.total);
  arith_finish_encode(&coder);
  stream_close(out);
  std::vector<std::uint8_t> coded = dir.read_file("coded");
  coded.resize(coded.size() / 2);
  dir.write_file("cut", coded);

  ByteStream* in = stream_open(dir.path("cut").c_str(), 0);
  ASSERT_EQ(arith_begin_decode(&coder, in), 0);
  std::size_t done = 0;
  for (; done < steps.size(); ++done) {
    const ArithCoder before = coder;
    if (arith_decode(&coder, steps[done].cum_low, steps[done].cum_high, steps[done].total) < 0) {
      EXPECT_EQ(coder.low, before.low);
      EXPECT_EQ(coder.width, before.width);
      EXPECT_EQ(coder.offset, before.offset);
      break;
    }
  }
  EXPECT_LT(done, steps.size());
  EXPECT_GT(done, steps.size() / 4);
  stream_close(in);
}

}  // namespace
