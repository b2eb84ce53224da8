// The stream routing in-process: which source and target each byte takes,
// and the short counts of block moves through a model that fails.
#include "cli/routing.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/alloc_hook.h"
#include "lzw/lzw_state.h"
#include "model/model_v11.h"
#include "model/model_v20.h"
#include "test_support/temp_dir.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

class RoutingTest : public ::testing::Test {
 protected:
  // Like the program, the coding records are made once and live on in the
  // globals.
  static void SetUpTestSuite() {
    if (lzw_state == nullptr) lzw_state = static_cast<LzwState*>(alloc_hook(sizeof(LzwState)));
    if (model_v11 == nullptr) model_v11 = model11_create();
    if (model_v20 == nullptr) model_v20 = model20_create();
  }
  void SetUp() override {
    ASSERT_NE(lzw_state, nullptr);
    ASSERT_NE(model_v11, nullptr);
    ASSERT_NE(model_v20, nullptr);
  }

  // Codes bytes through the routing into a file with the given output coder.
  Bytes encode(std::int32_t coder, const Bytes& bytes) {
    input_coder = 0;
    output_coder = coder;
    FileStream* out = stream_open(dir.path("coded").c_str(), 1);
    EXPECT_EQ(route_begin_coding(nullptr, out), 0);
    EXPECT_EQ(route_write_block(bytes.data(), static_cast<std::uint32_t>(bytes.size()), out), bytes.size());
    EXPECT_EQ(route_end_coding(), 0);
    stream_close(out);
    return dir.read_file("coded");
  }

  TempDir dir;
};

TEST_F(RoutingTest, EachVersionIsDecodedByItsOwnModel) {
  const Bytes content{7, 7, 7, 1, 2, 3, 250, 0, 0, 9};
  for (std::int32_t version : {1, 2}) {
    SCOPED_TRACE(version);
    const Bytes coded = encode(version, content);
    dir.write_file("in", coded);
    input_coder = version;
    output_coder = 0;
    FileStream* in = stream_open(dir.path("in").c_str(), 0);
    ASSERT_EQ(route_begin_coding(in, nullptr), 0);
    Bytes decoded(content.size());
    EXPECT_EQ(route_read_byte(in), content[0]);
    EXPECT_EQ(route_read_block(decoded.data() + 1, static_cast<std::uint32_t>(content.size() - 1), in), content.size() - 1);
    decoded[0] = content[0];
    EXPECT_EQ(decoded, content);
    EXPECT_EQ(route_end_coding(), 0);
    EXPECT_EQ(stream_tell(in), static_cast<std::int32_t>(coded.size()));
    stream_close(in);
  }
  // The two versions' coded data differ for the same content.
  EXPECT_NE(encode(1, content), encode(2, content));
}

TEST_F(RoutingTest, BlockWriteToAFailingModelCountsTheBytesBeforeTheFailure) {
  input_coder = 0;
  output_coder = 2;
  FileStream* out = stream_open(dir.path("coded").c_str(), 1);
  ASSERT_EQ(route_begin_coding(nullptr, out), 0);
  ASSERT_EQ(route_write_byte(2, out), 0);  // the code-size byte, coded as a byte
  route_begin_image(nullptr, out, 2, 1);
  EXPECT_EQ(in_image, 1);
  const Bytes pixels{0, 1, 3, 0};  // a 1-bit image cannot carry 3 in version 2.0
  EXPECT_EQ(route_write_block(pixels.data(), 4, out), 2u);
  stream_close(out);
}

TEST_F(RoutingTest, BlockReadFromADamagedStreamKeepsTheBytesBeforeTheFailure) {
  Bytes content;
  for (int i = 0; i < 400; ++i) content.push_back(static_cast<std::uint8_t>(i * 91 % 251));
  const Bytes coded = encode(1, content);
  dir.write_file("cut", Bytes(coded.begin(), coded.begin() + static_cast<std::ptrdiff_t>(coded.size() / 2)));
  input_coder = 1;
  output_coder = 0;
  FileStream* in = stream_open(dir.path("cut").c_str(), 0);
  ASSERT_EQ(route_begin_coding(in, nullptr), 0);
  Bytes decoded(content.size(), 0xEE);
  const std::uint32_t got = route_read_block(decoded.data(), static_cast<std::uint32_t>(content.size()), in);
  EXPECT_GT(got, 0u);
  EXPECT_LT(got, content.size());
  EXPECT_EQ(Bytes(decoded.begin(), decoded.begin() + got), Bytes(content.begin(), content.begin() + got));
  EXPECT_EQ(decoded[got], 0xEE);
  stream_close(in);
}

// Pixels move one at a time, but the outcome is the one of reading the whole
// count first: a pixel the GIF side refuses (9 is no pixel of a 2-bit code
// size, so the input is damaged) is told as such only when the input gives all
// the pixels asked for.
TEST_F(RoutingTest, PixelMovesTellAReadFailureBeforeARefusedPixel) {
  const Bytes coded = encode(2, Bytes{1, 2, 9, 3});
  dir.write_file("in", coded);
  for (const auto& [count, expected] : {std::pair{4u, ROUTE_PIXELS_INVALID}, std::pair{100000u, ROUTE_PIXELS_UNREAD}}) {
    SCOPED_TRACE(count);
    input_coder = 2;
    output_coder = 0;
    FileStream* in = stream_open(dir.path("in").c_str(), 0);
    FileStream* out = stream_open(dir.path("out").c_str(), 1);
    ASSERT_EQ(route_begin_coding(in, out), 0);
    route_begin_image(in, out, 2, 2);
    EXPECT_EQ(route_move_pixels(count, in, out), expected);
    stream_close(in);
    stream_close(out);
  }
}

TEST_F(RoutingTest, PixelMovesReachTheTargetInOrder) {
  const Bytes pixels{3, 0, 1, 2, 2, 2, 0};
  const Bytes coded = encode(2, pixels);
  dir.write_file("in", coded);
  input_coder = 2;
  output_coder = 1;
  FileStream* in = stream_open(dir.path("in").c_str(), 0);
  FileStream* out = stream_open(dir.path("out").c_str(), 1);
  ASSERT_EQ(route_begin_coding(in, out), 0);
  EXPECT_EQ(route_move_pixels(static_cast<std::uint32_t>(pixels.size()), in, out), ROUTE_PIXELS_MOVED);
  EXPECT_EQ(route_end_coding(), 0);
  stream_close(in);
  stream_close(out);
  EXPECT_EQ(dir.read_file("out"), encode(1, pixels));
}

TEST_F(RoutingTest, RawSidesPassBytesUnchangedOutsideImages) {
  dir.write_file("raw", Bytes{1, 2, 3, 4, 5});
  input_coder = 0;
  output_coder = 0;  // never set by the driver, but each side alone is raw
  FileStream* in = stream_open(dir.path("raw").c_str(), 0);
  FileStream* out = stream_open(dir.path("copy").c_str(), 1);
  ASSERT_EQ(route_begin_coding(in, out), 0);
  std::uint8_t block[4];
  EXPECT_EQ(route_read_byte(in), 1);
  EXPECT_EQ(route_read_block(block, 4, in), 4u);
  EXPECT_EQ(route_write_block(block, 4, out), 4u);
  EXPECT_EQ(route_write_byte(9, out), 9);
  EXPECT_EQ(route_read_byte(in), -1);
  stream_close(in);
  stream_close(out);
  EXPECT_EQ(dir.read_file("copy"), (Bytes{2, 3, 4, 5, 9}));
}

}  // namespace
