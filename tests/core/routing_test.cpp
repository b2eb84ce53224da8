// The stream routing in-process: which source and target each byte takes,
// and the short counts of block moves through a model that fails.
#include "core/routing.h"

#include "core/convert.h"

#include <gtest/gtest.h>

#include <vector>

#include "test_support/temp_dir.h"

namespace quendril {}
using namespace quendril;

namespace {

const CoderKind V11 = version_named("1.1")->coder;
const CoderKind V20 = version_named("2.0")->coder;

using Bytes = std::vector<std::uint8_t>;

class RoutingTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(converter, nullptr); }
  void TearDown() override { converter_release(converter); }

  // The sides of the next moves: their streams and kinds.
  void use(ByteStream* in, ByteStream* out, CoderKind in_coder, CoderKind out_coder) {
    convert_state_start(state, converter, in, -1);
    state->output = out;
    state->input_coder = in_coder;
    state->output_coder = out_coder;
  }

  // Codes bytes through the routing into a file with the given output coder.
  Bytes encode(CoderKind coder, const Bytes& bytes) {
    ByteStream* out = stream_open(dir.path("coded").c_str(), 1);
    use(nullptr, out, CODER_GIF, coder);
    EXPECT_EQ(route_begin_coding(state), 0);
    EXPECT_EQ(route_write_block(bytes.data(), static_cast<std::uint32_t>(bytes.size()), state), bytes.size());
    EXPECT_EQ(route_end_coding(state), 0);
    stream_close(out);
    return dir.read_file("coded");
  }

  Converter* converter = converter_create();
  ConvertState record{};
  ConvertState* state = &record;
  TempDir dir;
};

TEST_F(RoutingTest, EachVersionIsDecodedByItsOwnModel) {
  const Bytes content{7, 7, 7, 1, 2, 3, 250, 0, 0, 9};
  for (CoderKind version : {V11, V20}) {
    SCOPED_TRACE(version);
    const Bytes coded = encode(version, content);
    dir.write_file("in", coded);
    ByteStream* in = stream_open(dir.path("in").c_str(), 0);
    use(in, nullptr, version, CODER_GIF);
    ASSERT_EQ(route_begin_coding(state), 0);
    Bytes decoded(content.size());
    EXPECT_EQ(route_read_byte(state), content[0]);
    EXPECT_EQ(route_read_block(decoded.data() + 1, static_cast<std::uint32_t>(content.size() - 1), state), content.size() - 1);
    decoded[0] = content[0];
    EXPECT_EQ(decoded, content);
    EXPECT_EQ(route_end_coding(state), 0);
    EXPECT_EQ(stream_tell(in), static_cast<std::int32_t>(coded.size()));
    stream_close(in);
  }
  // The two versions' coded data differ for the same content.
  EXPECT_NE(encode(V11, content), encode(V20, content));
}

TEST_F(RoutingTest, BlockWriteToAFailingModelCountsTheBytesBeforeTheFailure) {
  ByteStream* out = stream_open(dir.path("coded").c_str(), 1);
  use(nullptr, out, CODER_GIF, V20);
  // The pixels are written here, not read from a GIF: no LZW decoder of the
  // input (which has no stream) runs ahead on the helper.
  state->codecs.lzw_threads = LZW_THREAD_NEVER;
  ASSERT_EQ(route_begin_coding(state), 0);
  ASSERT_EQ(route_write_byte(2, state), 0);  // the code-size byte, coded as a byte
  route_begin_image(state, 2, 1, 4, 0);
  EXPECT_TRUE(state->route.in_image);
  const Bytes pixels{0, 1, 3, 0};  // a 1-bit image cannot carry 3 in version 2.0
  EXPECT_EQ(route_write_block(pixels.data(), 4, state), 2u);
  stream_close(out);
}

TEST_F(RoutingTest, BlockReadFromADamagedStreamKeepsTheBytesBeforeTheFailure) {
  Bytes content;
  for (int i = 0; i < 400; ++i) content.push_back(static_cast<std::uint8_t>(i * 91 % 251));
  const Bytes coded = encode(V11, content);
  dir.write_file("cut", Bytes(coded.begin(), coded.begin() + static_cast<std::ptrdiff_t>(coded.size() / 2)));
  ByteStream* in = stream_open(dir.path("cut").c_str(), 0);
  use(in, nullptr, V11, CODER_GIF);
  ASSERT_EQ(route_begin_coding(state), 0);
  Bytes decoded(content.size(), 0xEE);
  const std::uint32_t got = route_read_block(decoded.data(), static_cast<std::uint32_t>(content.size()), state);
  EXPECT_GT(got, 0u);
  EXPECT_LT(got, content.size());
  EXPECT_EQ(Bytes(decoded.begin(), decoded.begin() + got), Bytes(content.begin(), content.begin() + got));
  EXPECT_EQ(decoded[got], 0xEE);
  stream_close(in);
}

// Pixels move one at a time, but the outcome is the one of reading the whole
// count first: a pixel the GIF side refuses (9 is no pixel of a 2-bit code
// size, so the input is damaged) is told as such only when the input gives all
// the pixels asked for. The same with the LZW encoder on the helper thread,
// where the build has one (every image goes there with no lower bound).
TEST_F(RoutingTest, PixelMovesTellAReadFailureBeforeARefusedPixel) {
  const Bytes coded = encode(V20, Bytes{1, 2, 9, 3});
  dir.write_file("in", coded);
  for (std::int32_t threads : {0, 1}) {
    for (const auto& [count, expected] : {std::pair{4u, ROUTE_PIXELS_INVALID}, std::pair{100000u, ROUTE_PIXELS_UNREAD}}) {
      SCOPED_TRACE(testing::Message() << count << " pixels, helper " << threads);
      ByteStream* in = stream_open(dir.path("in").c_str(), 0);
      ByteStream* out = stream_open(dir.path("out").c_str(), 1);
      use(in, out, V20, CODER_GIF);
      state->codecs.lzw_threads = threads != 0 ? LZW_THREAD_ALWAYS : LZW_THREAD_NEVER;
      state->codecs.lzw_thread_min_pixels = 0;
      ASSERT_EQ(route_begin_coding(state), 0);
      route_begin_image(state, 2, 2, count, 0);
      EXPECT_EQ(route_move_pixels(count, state), expected);
      EXPECT_LT(route_pixels_written(state), count);  // the failed row is not counted whole
      route_abandon_image(state);
      stream_close(in);
      stream_close(out);
    }
  }
}

TEST_F(RoutingTest, PixelMovesReachTheTargetInOrder) {
  const Bytes pixels{3, 0, 1, 2, 2, 2, 0};
  const Bytes coded = encode(V20, pixels);
  dir.write_file("in", coded);
  ByteStream* in = stream_open(dir.path("in").c_str(), 0);
  ByteStream* out = stream_open(dir.path("out").c_str(), 1);
  use(in, out, V20, V11);
  ASSERT_EQ(route_begin_coding(state), 0);
  EXPECT_EQ(route_move_pixels(static_cast<std::uint32_t>(pixels.size()), state), ROUTE_PIXELS_MOVED);
  EXPECT_EQ(route_end_coding(state), 0);
  stream_close(in);
  stream_close(out);
  EXPECT_EQ(dir.read_file("out"), encode(V11, pixels));
}

TEST_F(RoutingTest, RawSidesPassBytesUnchangedOutsideImages) {
  dir.write_file("raw", Bytes{1, 2, 3, 4, 5});
  ByteStream* in = stream_open(dir.path("raw").c_str(), 0);
  ByteStream* out = stream_open(dir.path("copy").c_str(), 1);
  use(in, out, CODER_GIF, CODER_GIF);
  ASSERT_EQ(route_begin_coding(state), 0);
  std::uint8_t block[4];
  EXPECT_EQ(route_read_byte(state), 1);
  EXPECT_EQ(route_read_block(block, 4, state), 4u);
  EXPECT_EQ(route_write_block(block, 4, state), 4u);
  EXPECT_EQ(route_write_byte(9, state), 9);
  EXPECT_EQ(route_read_byte(state), -1);
  stream_close(in);
  stream_close(out);
  EXPECT_EQ(dir.read_file("copy"), (Bytes{2, 3, 4, 5, 9}));
}

}  // namespace
