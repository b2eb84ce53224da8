// Several bits at once (stream_write_bits, stream_read_bits_first_high) must
// leave the same file and the same stream state as the single-bit operations
// called for each bit in turn, including across buffer boundaries and when a
// flush fails.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "stream/byte_stream.h"
#include "test_support/temp_dir.h"
#include "test_support/lcg.h"

namespace quendril {}
using namespace quendril;

namespace {

// Runs of random bits of every allowed length: enough to cross the 16384-byte
// buffer three times.
std::vector<std::pair<std::uint32_t, std::int32_t>> random_runs(std::int32_t max_count) {
  // The fixed seed gives the same runs each time, so a failure can be repeated.
  Lcg rng{7};
  std::vector<std::pair<std::uint32_t, std::int32_t>> runs;
  for (std::int64_t bits = 0; bits < 3 * 8 * STREAM_BUFFER_SIZE + 13;) {
    // The + 1 makes max_count itself possible. A count of 0 is drawn too, with value 0, so empty
    // runs are covered.
    const auto count = static_cast<std::int32_t>(rng.below(static_cast<std::uint32_t>(max_count) + 1));
    // Multiplying by 131 spreads the 24 random bits into higher ones, so runs longer than 24 bits
    // do not just end in zeros. The mask keeps the low count bits, 0b111 for a count of 3, and
    // needs a count below 32.
    const std::uint32_t value = (rng.below(1u << 24) * 131u) & ((1u << count) - 1);
    runs.emplace_back(value, count);
    bits += count;
  }
  return runs;
}

class ByteStreamBitsTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::string path(const char* name) { return dir.path(name); }
};

TEST_F(ByteStreamBitsTest, WritingRunsGivesTheFileThatSingleBitsGive) {
  const auto runs = random_runs(STREAM_MAX_BIT_RUN);
  ByteStream* by_runs = stream_open(path("runs").c_str(), 1);
  ByteStream* by_bits = stream_open(path("bits").c_str(), 1);
  ASSERT_NE(by_runs, nullptr);
  ASSERT_NE(by_bits, nullptr);
  // One byte ahead of the bits checks that a bit section may start away from the front of the
  // buffer.
  stream_write_byte(0x5A, by_runs);
  stream_write_byte(0x5A, by_bits);
  stream_bit_reset(by_runs);
  stream_bit_reset(by_bits);
  for (const auto& [value, count] : runs) {
    ASSERT_GE(stream_write_bits(by_runs, value, count), 0);
    // The whole shifted value is passed, so stream_write_bit must look at its lowest bit only.
    for (std::int32_t i = 0; i < count; ++i) ASSERT_GE(stream_write_bit(by_bits, static_cast<std::int32_t>(value >> i)), 0);
    // Comparing the state after each run stops the test at the first run that differs, not at the
    // final file comparison.
    ASSERT_EQ(by_runs->used, by_bits->used);
    ASSERT_EQ(by_runs->bit_index, by_bits->bit_index);
  }
  stream_bit_finish(by_runs);
  stream_bit_finish(by_bits);
  EXPECT_EQ(stream_close(by_runs), 0);
  EXPECT_EQ(stream_close(by_bits), 0);
  EXPECT_EQ(dir.read_file("runs"), dir.read_file("bits"));
}

TEST_F(ByteStreamBitsTest, ReadingRunsGivesTheBitsInOrderAndTheSamePosition) {
  const auto runs = random_runs(16);
  ByteStream* out = stream_open(path("bits").c_str(), 1);
  stream_bit_reset(out);
  for (const auto& [value, count] : runs) {
    for (std::int32_t i = 0; i < count; ++i) stream_write_bit(out, static_cast<std::int32_t>(value >> i));
  }
  stream_bit_finish(out);
  stream_write_byte(0x77, out);
  ASSERT_EQ(stream_close(out), 0);

  ByteStream* by_bits = stream_open(path("bits").c_str(), 0);
  ByteStream* high_first = stream_open(path("bits").c_str(), 0);
  stream_bit_reset(by_bits);
  stream_bit_reset(high_first);
  for (const auto& [value, count] : runs) {
    std::int32_t reversed = 0;
    // The first bit read becomes the highest: a run of value 0b011 and count 3 is stored as 1, 1,
    // 0 and read back as 0b110.
    for (std::int32_t i = 0; i < count; ++i) reversed = 2 * reversed + stream_read_bit(by_bits);
    // Built from the original run, so that two readers making the same mistake cannot agree
    // unnoticed.
    std::int32_t written = 0;
    for (std::int32_t i = 0; i < count; ++i) written = 2 * written + static_cast<std::int32_t>((value >> i) & 1);
    ASSERT_EQ(reversed, written);
    ASSERT_EQ(stream_read_bits_first_high(high_first, count), reversed);
    ASSERT_EQ(high_first->read_pos, by_bits->read_pos);
    ASSERT_EQ(high_first->bit_index, by_bits->bit_index);
  }
  // Skips what is left of the last partly read byte; without it the 0x77 would not be read from a
  // byte boundary.
  stream_bit_finish(high_first);
  EXPECT_EQ(stream_read_byte(high_first), 0x77);
  EXPECT_EQ(stream_read_bits_first_high(high_first, 1), -1);
  stream_close(by_bits);
  stream_close(high_first);
}

TEST_F(ByteStreamBitsTest, ReadingPastTheEndFailsAfterTakingTheBitsThereAre) {
  dir.write_file("two", {0xFF, 0x01});
  ByteStream* in = stream_open(path("two").c_str(), 0);
  stream_bit_reset(in);
  EXPECT_EQ(stream_read_bits_first_high(in, 0), 0);
  // The eight ones of 0xFF and the low bit of 0x01 make nine ones.
  EXPECT_EQ(stream_read_bits_first_high(in, 9), 0x1FF);
  EXPECT_EQ(stream_read_bits_first_high(in, 8), -1);  // 7 bits left
  // The failed call used up the seven bits that were there, so not even a single bit remains.
  EXPECT_EQ(stream_read_bit(in), -1);
  stream_close(in);
}

TEST_F(ByteStreamBitsTest, FirstHighReadsTakeTheFirstBitAsTheMostSignificant) {
  dir.write_file("three", {0x01, 0x80, 0xF0});
  ByteStream* in = stream_open(path("three").c_str(), 0);
  stream_bit_reset(in);
  EXPECT_EQ(stream_read_bits_first_high(in, 3), 0b100);
  // Five zeros remain of 0x01, then 0x80 gives seven zeros and a one, which ends up lowest.
  EXPECT_EQ(stream_read_bits_first_high(in, 13), 0b0000000000001);
  EXPECT_EQ(stream_read_bits_first_high(in, 8), 0b00001111);
  EXPECT_EQ(stream_read_bits_first_high(in, 1), -1);
  stream_close(in);
}

TEST(ByteStreamBitsFaults, AFullBufferThatCannotBeWrittenStopsAtItsFirstBit) {
  ByteStream* out = stream_open("/dev/full", 1);
  ASSERT_NE(out, nullptr);
  stream_bit_reset(out);
  // Fill the buffer to three bits short of its end.
  for (std::int32_t i = 0; i < STREAM_BUFFER_SIZE - 1; ++i) ASSERT_GE(stream_write_bits(out, 0xA5, 8), 0);
  ASSERT_GE(stream_write_bits(out, 0x1F, 5), 0);
  EXPECT_EQ(stream_write_bits(out, 0x7, 6), -1);  // three fit, the fourth needs a flush
  EXPECT_EQ(out->used, STREAM_BUFFER_SIZE);
  EXPECT_EQ(out->bit_index, 0);
  // The five ones of 0x1F and the three that fitted from 0x7 complete this byte; the failed flush
  // must not disturb it.
  EXPECT_EQ(out->buffer[STREAM_BUFFER_SIZE - 1], 0xFF);
  // Closing has to flush the full buffer as well, so it reports the failure again.
  EXPECT_EQ(stream_close(out), -1);
}

}  // namespace
