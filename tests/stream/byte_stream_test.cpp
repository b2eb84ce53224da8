/*
 * Checks the buffered stream through its public calls, its counters and the files it leaves.
 * Written bytes gather in the buffer and reach the file when more data needs room or at the close;
 * reads are served from the buffer, which is refilled from the file. Bytes and bits share that
 * buffer: a bit section starts with stream_bit_reset and ends with stream_bit_finish before bytes
 * follow. The fault tests use a file size limit or /dev/full to check what is kept, counted and
 * reported when the file refuses data.
 */
#include "stream/byte_stream.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "test_support/alloc_faults.h"
#include "test_support/temp_dir.h"

namespace quendril {}
using namespace quendril;

namespace {

// Gives 3, 10, 17 and so on. As 7 is odd, all 256 byte values occur before the sequence repeats,
// so a lost, doubled or shifted byte shows up in a comparison.
std::vector<std::uint8_t> pattern(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return bytes;
}

// Limits the size of every file this process writes, as a full disk or a
// quota would; SIGXFSZ is ignored so that a write past the limit is short.
class FileSizeLimit {
 public:
  // The signal is ignored before the limit is set, because the default action of SIGXFSZ ends the
  // process. Both settings hold for the whole process, not just for the stream under test.
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    set(bytes);
  }
  // The limit goes back first, so that no write can meet the low limit with the old signal action
  // in place.
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_handler_);
  }
  // Changes only the soft limit. Keeping the hard limit lets a test raise the soft one again
  // without privileges.
  void set(rlim_t bytes) {
    rlimit limit{bytes, saved_.rlim_max};
    setrlimit(RLIMIT_FSIZE, &limit);
  }

 private:
  rlimit saved_{};
  void (*previous_handler_)(int) = nullptr;
};

class ByteStreamTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::string path(const char* name) { return dir.path(name); }
};

TEST_F(ByteStreamTest, EmptyInputGivesEndEverywhereAndPositionZero) {
  dir.write_file("empty", {});
  ByteStream* in = stream_open(path("empty").c_str(), 0);
  ASSERT_NE(in, nullptr);
  // Both counters stand at 1 although nothing was read, so the position of 0 below is not simply
  // read_pos.
  EXPECT_EQ(in->read_pos, 1);
  EXPECT_EQ(in->used, 1);
  EXPECT_EQ(stream_tell(in), 0);
  EXPECT_EQ(stream_read_byte(in), -1);
  EXPECT_EQ(stream_read_byte(in), -1);  // asks the file again, still nothing
  stream_bit_reset(in);
  EXPECT_EQ(stream_read_bit(in), -1);
  std::uint8_t buffer[4];
  EXPECT_EQ(stream_read_block(buffer, 4, in), 0u);
  EXPECT_EQ(stream_tell(in), 0);
  EXPECT_EQ(stream_close(in), 0);
}

TEST_F(ByteStreamTest, MissingFileCannotBeOpenedAndLeavesNothingAllocated) {
  EXPECT_EQ(stream_open(path("missing").c_str(), 0), nullptr);
  alloc_hook_fail_nth(1);
  EXPECT_EQ(stream_open(path("new").c_str(), 1), nullptr);
  // An open that fails for lack of memory must not leave an empty file behind.
  EXPECT_FALSE(dir.exists("new"));
}

TEST_F(ByteStreamTest, ReadsContinueAfterTheFileGrows) {
  // No end-of-file state: a read after -1 calls the file again.
  const std::string name = path("grow");
  std::FILE* writer = std::fopen(name.c_str(), "wb");
  // Without buffering, the 42 reaches the file at once; otherwise it could wait in the writer's
  // own buffer and the read would still give -1. The call must come before any other use of the
  // FILE.
  std::setvbuf(writer, nullptr, _IONBF, 0);
  ByteStream* in = stream_open(name.c_str(), 0);
  EXPECT_EQ(stream_read_byte(in), -1);
  std::fputc(42, writer);
  EXPECT_EQ(stream_read_byte(in), 42);
  EXPECT_EQ(stream_read_byte(in), -1);
  std::fclose(writer);
  stream_close(in);
}

TEST_F(ByteStreamTest, ByteAndBlockReadsAcrossBufferBoundaries) {
  const auto bytes = pattern(3 * STREAM_BUFFER_SIZE + 100);
  dir.write_file("data", bytes);
  ByteStream* in = stream_open(path("data").c_str(), 0);
  // The 50 spare bytes leave room for the last request, which asks for more than the file holds.
  std::vector<std::uint8_t> got(bytes.size() + 50);
  // 10 bytes one by one, then a block reaching over two refills, then the rest.
  for (int i = 0; i < 10; ++i) got[i] = static_cast<std::uint8_t>(stream_read_byte(in));
  EXPECT_EQ(stream_tell(in), 10);
  EXPECT_EQ(stream_read_block(got.data() + 10, 2 * STREAM_BUFFER_SIZE, in), 2u * STREAM_BUFFER_SIZE);
  EXPECT_EQ(stream_read_block(got.data() + 10, 0, in), 0u);
  // One buffer and 90 bytes are left: 3 buffers + 100, less 10, less 2 buffers.
  const std::uint32_t rest = static_cast<std::uint32_t>(bytes.size()) - 10 - 2 * STREAM_BUFFER_SIZE;
  EXPECT_EQ(stream_read_block(got.data() + 10 + 2 * STREAM_BUFFER_SIZE, rest + 50, in), rest);
  got.resize(bytes.size());
  EXPECT_EQ(got, bytes);
  EXPECT_EQ(stream_tell(in), static_cast<std::int32_t>(bytes.size()));
  EXPECT_EQ(stream_read_byte(in), -1);
  stream_close(in);
}

TEST_F(ByteStreamTest, TellCountsDeliveredAndWrittenBytes) {
  dir.write_file("hundred", pattern(100));
  ByteStream* in = stream_open(path("hundred").c_str(), 0);
  for (int i = 0; i < 10; ++i) stream_read_byte(in);
  // The refill took all 100 bytes from the file, but 90 of them are still undelivered, so
  // stream_tell must give 10.
  EXPECT_EQ(std::ftell(in->file), 100);
  EXPECT_EQ(stream_tell(in), 10);
  stream_close(in);

  ByteStream* out = stream_open(path("out").c_str(), 1);
  for (int i = 0; i < 10; ++i) stream_write_byte(i, out);
  // Here the ten bytes are still in the buffer and must be counted although the file has none of
  // them.
  EXPECT_EQ(stream_tell(out), 10);
  EXPECT_EQ(stream_close(out), 0);
  EXPECT_EQ(dir.read_file("out").size(), 10u);
}

// Positions past 4 GiB, on both sides: 4 GiB and a little more read from
// /dev/zero and written to /dev/null.
TEST_F(ByteStreamTest, TellHoldsPastFourGibibytes) {
  // A position cut to 32 bits would come out as 12345.
  const std::int64_t size = (std::int64_t{1} << 32) + 12345;
  ByteStream* in = stream_open("/dev/zero", 0);
  ByteStream* out = stream_open("/dev/null", 1);
  ASSERT_NE(in, nullptr);
  ASSERT_NE(out, nullptr);
  // One mebibyte is moved at a time: 4096 full chunks, then a last one of 12345 bytes.
  std::vector<std::uint8_t> chunk(1 << 20);
  for (std::int64_t left = size; left > 0;) {
    const auto n = static_cast<std::uint32_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(chunk.size())));
    ASSERT_EQ(stream_read_block(chunk.data(), n, in), n);
    ASSERT_EQ(stream_write_block(chunk.data(), n, out), n);
    left -= n;
  }
  EXPECT_EQ(stream_tell(in), size);
  EXPECT_EQ(stream_tell(out), size);
  stream_close(in);
  EXPECT_EQ(stream_close(out), 0);
}

TEST_F(ByteStreamTest, FullBufferIsWrittenOnlyWhenMoreComes) {
  const auto bytes = pattern(STREAM_BUFFER_SIZE + 1);
  ByteStream* out = stream_open(path("out").c_str(), 1);
  EXPECT_EQ(stream_write_block(bytes.data(), STREAM_BUFFER_SIZE, out), static_cast<std::uint32_t>(STREAM_BUFFER_SIZE));
  EXPECT_EQ(out->used, STREAM_BUFFER_SIZE);
  // Filling the buffer exactly does not flush it; the next byte does, and is then alone in the
  // buffer.
  EXPECT_EQ(dir.read_file("out").size(), 0u);
  EXPECT_EQ(stream_write_byte(0x1FF, out), 0xFF);  // only the low 8 bits count
  EXPECT_EQ(dir.read_file("out").size(), static_cast<std::size_t>(STREAM_BUFFER_SIZE));
  EXPECT_EQ(out->used, 1);
  EXPECT_EQ(stream_close(out), 0);

  // The same rule inside a single block call: its last byte finds the buffer full and forces the
  // flush.
  ByteStream* out2 = stream_open(path("out2").c_str(), 1);
  EXPECT_EQ(stream_write_block(bytes.data(), STREAM_BUFFER_SIZE + 1, out2), static_cast<std::uint32_t>(STREAM_BUFFER_SIZE + 1));
  EXPECT_EQ(dir.read_file("out2").size(), static_cast<std::size_t>(STREAM_BUFFER_SIZE));
  EXPECT_EQ(out2->used, 1);
  EXPECT_EQ(stream_close(out2), 0);
  EXPECT_EQ(dir.read_file("out2"), bytes);
}

TEST_F(ByteStreamTest, FileTakingPartOfAFlushKeepsTheRestAtTheFront) {
  FileSizeLimit limit(1000);
  ByteStream* out = stream_open(path("out").c_str(), 1);
  const auto bytes = pattern(STREAM_BUFFER_SIZE);
  for (std::uint8_t b : bytes) ASSERT_GE(stream_write_byte(b, out), 0);
  // This 7 is refused and not stored. The flush it caused still moved 1000 bytes to the file, so a
  // failed write can change both the file and the buffer.
  EXPECT_EQ(stream_write_byte(7, out), -1);
  EXPECT_EQ(dir.read_file("out").size(), 1000u);
  EXPECT_EQ(out->used, STREAM_BUFFER_SIZE - 1000);
  EXPECT_EQ(0, std::memcmp(out->buffer, bytes.data() + 1000, STREAM_BUFFER_SIZE - 1000));
  // A block write fills the 1000 free bytes, then its flush takes nothing.
  EXPECT_EQ(stream_write_block(bytes.data(), 5000, out), 1000u);
  // The buffer now holds the unwritten rest followed by the first 1000 bytes of the block; the
  // short count tells the caller where to go on.
  EXPECT_EQ(out->used, STREAM_BUFFER_SIZE);
  // Room appears: the next flush offers the buffered rest again, in order.
  limit.set(RLIM_INFINITY);
  EXPECT_EQ(stream_write_byte(7, out), 7);
  EXPECT_EQ(stream_close(out), 0);
  // The pattern, the 1000 accepted bytes of the block and a single 7: the refused 7 and the other
  // 4000 bytes of the block must not appear.
  std::vector<std::uint8_t> expected = bytes;
  expected.insert(expected.end(), bytes.begin(), bytes.begin() + 1000);
  expected.push_back(7);
  EXPECT_EQ(dir.read_file("out"), expected);
}

TEST_F(ByteStreamTest, CloseReportsBytesLeftUnwritten) {
  FileSizeLimit limit(10);
  ByteStream* out = stream_open(path("out").c_str(), 1);
  for (int i = 0; i < 100; ++i) stream_write_byte(i, out);
  // All 100 writes fit in the buffer, so the close is the first call to meet the limit. Ten bytes
  // get through and 90 do not, which only its result reveals.
  EXPECT_EQ(stream_close(out), -1);
  EXPECT_EQ(dir.read_file("out").size(), 10u);
}

TEST(ByteStreamFaults, DevFullTakesNothing) {
  ByteStream* out = stream_open("/dev/full", 1);
  ASSERT_NE(out, nullptr);
  const auto bytes = pattern(STREAM_BUFFER_SIZE + 10);
  // The count is one full buffer, not 0, since bytes accepted into the buffer count even though
  // the flush for the last ten fails.
  EXPECT_EQ(stream_write_block(bytes.data(), static_cast<std::uint32_t>(bytes.size()), out),
            static_cast<std::uint32_t>(STREAM_BUFFER_SIZE));
  EXPECT_EQ(out->used, STREAM_BUFFER_SIZE);
  EXPECT_EQ(stream_write_byte(1, out), -1);
  stream_bit_reset(out);
  // A new bit needs a new byte, which needs the same flush; the failure must leave the buffered
  // bytes as they were.
  EXPECT_EQ(stream_write_bit(out, 1), -1);
  EXPECT_EQ(out->used, STREAM_BUFFER_SIZE);
  EXPECT_EQ(0, std::memcmp(out->buffer, bytes.data(), STREAM_BUFFER_SIZE));
  EXPECT_EQ(stream_close(out), -1);
}

TEST_F(ByteStreamTest, BitsAreLeastSignificantFirst) {
  ByteStream* out = stream_open(path("bits").c_str(), 1);
  stream_bit_reset(out);
  for (int bit : {1, 1, 0, 1}) EXPECT_GE(stream_write_bit(out, bit), 0);
  EXPECT_EQ(stream_bit_finish(out), 0);
  EXPECT_EQ(stream_close(out), 0);
  // Bits 1, 1, 0, 1 weigh 1 + 2 + 8 = 0x0B; the four unused high bits are zero.
  EXPECT_EQ(dir.read_file("bits"), std::vector<std::uint8_t>{0x0B});

  ByteStream* in = stream_open(path("bits").c_str(), 0);
  stream_bit_reset(in);
  std::vector<int> bits;
  for (int i = 0; i < 8; ++i) bits.push_back(stream_read_bit(in));
  // The padding reads back as four more zeros, so a reader has to know by other means how many
  // bits count.
  EXPECT_EQ(bits, (std::vector<int>{1, 1, 0, 1, 0, 0, 0, 0}));
  EXPECT_EQ(stream_read_bit(in), -1);
  stream_close(in);
}

TEST_F(ByteStreamTest, NineBitsMakeOneByteAndABit) {
  ByteStream* out = stream_open(path("nine").c_str(), 1);
  stream_bit_reset(out);
  for (int i = 0; i < 9; ++i) stream_write_bit(out, 1);
  // Only the whole byte is in used; the ninth bit shows in bit_index until stream_bit_finish turns
  // it into a byte.
  EXPECT_EQ(out->used, 1);
  EXPECT_EQ(out->bit_index, 1);
  stream_bit_finish(out);
  EXPECT_EQ(out->used, 2);
  EXPECT_EQ(out->bit_index, 0);
  EXPECT_EQ(stream_bit_finish(out), 0);  // nothing partly written: no change
  EXPECT_EQ(out->used, 2);
  EXPECT_EQ(stream_write_byte(0xAA, out), 0xAA);  // bytes may follow whole bits
  stream_close(out);
  EXPECT_EQ(dir.read_file("nine"), (std::vector<std::uint8_t>{0xFF, 0x01, 0xAA}));
}

TEST_F(ByteStreamTest, BitsAcrossBufferBoundariesMatchBytes) {
  // 3 buffers' worth of bits and a partial byte, written and read back, with
  // a byte before and after the bit section.
  const auto bytes = pattern(2 * STREAM_BUFFER_SIZE + 5);
  ByteStream* out = stream_open(path("bits").c_str(), 1);
  stream_write_byte(0x55, out);
  stream_bit_reset(out);
  for (std::uint8_t b : bytes)
    for (int i = 0; i < 8; ++i) ASSERT_GE(stream_write_bit(out, b >> i), 0);
  stream_write_bit(out, 1);
  stream_bit_finish(out);
  stream_write_byte(0x66, out);
  // The three extra bytes are the 0x55, the byte holding the single last bit, and the 0x66.
  EXPECT_EQ(stream_tell(out), static_cast<std::int32_t>(bytes.size()) + 3);
  EXPECT_EQ(stream_close(out), 0);

  std::vector<std::uint8_t> expected{0x55};
  expected.insert(expected.end(), bytes.begin(), bytes.end());
  expected.push_back(0x01);
  expected.push_back(0x66);
  EXPECT_EQ(dir.read_file("bits"), expected);

  ByteStream* in = stream_open(path("bits").c_str(), 0);
  EXPECT_EQ(stream_read_byte(in), 0x55);
  stream_bit_reset(in);
  for (std::uint8_t b : bytes) {
    int value = 0;
    // Mirrors the writing order: the bit read i-th goes back to position i.
    for (int i = 0; i < 8; ++i) value |= stream_read_bit(in) << i;
    ASSERT_EQ(value, b);
  }
  EXPECT_EQ(stream_read_bit(in), 1);
  stream_bit_finish(in);  // skips the rest of the partly read byte
  EXPECT_EQ(stream_read_byte(in), 0x66);
  EXPECT_EQ(stream_read_byte(in), -1);
  stream_close(in);
}

}  // namespace
