/*
 * Checks the arithmetic of a pair of outcome counts: one test runs single updates around the limit
 * on their sum, the other codes from a pair with an empty count and looks at the coder for traces.
 */
#include "model/count_pair.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "test_support/arith_probe.h"
#include "test_support/temp_dir.h"

namespace quendril {}
using namespace quendril;

namespace {

TEST(CountPairTest, CountsAnOutcomeAndHalvesPastTheLimit) {
  struct Case {
    std::int32_t c0, c1, outcome, c0_after, c1_after;
  };
  // The sum may reach 512 but not pass it: (1, 511) is kept, while (1, 512) adds up to 513 and
  // both counts are halved, rounding up, to (1, 256). Rounding up keeps a count of 1 from becoming
  // 0.
  const Case cases[] = {
      {1, 1, 0, 2, 1},       {1, 1, 1, 1, 2},       {1, 510, 1, 1, 511},
      {1, 511, 1, 1, 256},   {256, 256, 0, 129, 128}, {511, 1, 0, 256, 1},
      {300, 212, 1, 150, 107},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "(" << c.c0 << ", " << c.c1 << ") + " << c.outcome);
    std::int32_t pair[2] = {c.c0, c.c1};
    count_pair_update(pair, c.outcome);
    EXPECT_EQ(pair[0], c.c0_after);
    EXPECT_EQ(pair[1], c.c1_after);
  }
}

TEST(CountPairTest, OutcomeWithoutACountIsNotCoded) {
  TempDir dir;
  ByteStream* out = stream_open(dir.path("coded").c_str(), 1);
  ASSERT_NE(out, nullptr);
  ArithCoder coder{};
  ASSERT_EQ(arith_begin_encode(&coder, out), 0);
  const std::int32_t pair[2] = {0, 3};
  // Outcome 0 would own the empty interval [0, 0) of 3, so it gives -1 and the coder keeps its
  // full range.
  EXPECT_EQ(count_pair_encode(0, pair, &coder), -1);
  EXPECT_EQ(arith_encoder_low(&coder), 0);
  EXPECT_EQ(arith_encoder_high(&coder), 65535);
  EXPECT_EQ(count_pair_encode(1, pair, &coder), 0);  // the whole total: no bit yet
  EXPECT_EQ(out->used, 0);
  EXPECT_EQ(out->bit_index, 0);
  stream_close(out);
}

}  // namespace
