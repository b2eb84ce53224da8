// The GIF walk in-process, through the core's conversion on small crafted
// GIFs: every refusal with its message and status, images of every kind
// through both versions and back to the very bytes, and the 1-bit image
// whose pixels version 2.0 cannot hold. The program's console text for the
// same files is tests/cli/gif_walker_test.cpp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support/core_convert.h"
#include "test_support/gif_builder.h"
#include "test_support/lzw_raster.h"
#include "test_support/walker_refusals.h"

namespace quendril {}
using namespace quendril;

namespace {

using Bytes = std::vector<std::uint8_t>;

class GifWalk : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(state, nullptr); }
  void TearDown() override { core_handle_release(state); }
  CoreOutcome convert(const Bytes& input, RunMode mode) { return core_convert(state, input, mode); }
  CoreHandle* state = core_handle_create();
};

TEST_F(GifWalk, RefusalsGiveTheirMessageAndNoResult) {
  for (const RefusalCase& c : walker_refusals()) {
    SCOPED_TRACE(c.label);
    for (const RunMode mode : {MODE_COMPRESS_V20, MODE_COMPRESS_V11}) {
      const CoreOutcome refused = convert(c.gif, mode);
      EXPECT_FALSE(refused.done);
      EXPECT_NE(refused.status, QUENDRIL_OK);
      EXPECT_EQ(refused.message, refusal_message(c));
      EXPECT_TRUE(refused.output.empty());
    }
  }
}

TEST_F(GifWalk, ImagesOfEveryKindComeBackExactly) {
  const GifBuilder gif = images_of_every_kind();

  const CoreOutcome v20 = convert(gif.bytes, MODE_COMPRESS_V20);
  ASSERT_TRUE(v20.done) << v20.message;
  EXPECT_EQ(v20.images, 11);
  EXPECT_FALSE(v20.stored);
  const CoreOutcome v11 = convert(gif.bytes, MODE_COMPRESS_V11);
  ASSERT_TRUE(v11.done) << v11.message;
  // The conversions give what direct compression gives, and every raster
  // was made by the same encoder, so the whole file comes back.
  EXPECT_EQ(convert(v20.output, MODE_CONVERT_V11).output, v11.output);
  EXPECT_EQ(convert(v11.output, MODE_CONVERT_V20).output, v20.output);
  for (const CoreOutcome* coded : {&v20, &v11}) {
    const CoreOutcome restored = convert(coded->output, MODE_DECOMPRESS);
    ASSERT_TRUE(restored.done) << restored.message;
    EXPECT_EQ(restored.images, 11);
    EXPECT_EQ(restored.output, gif.bytes);
  }
}

TEST_F(GifWalk, OneBitImageWithValuesAboveOne) {
  // A 1-bit image's LZW data may carry the values 2 and 3; version 2.0 codes
  // such pixels as single bits, so it refuses them rather than store them
  // wrongly; version 1.1 stores them exactly, and its file converts to 2.0
  // no more than the GIF compresses to it.
  Bytes pixels(40 * 30);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i % 17 == 0 ? 3 : i % 2);
  std::string text;
  for (int i = 0; i < 100; ++i) text += "padding so that the coded file pays ";
  const Bytes gif =
      GifBuilder{}.header().screen(40, 30, 0x80).color_map(1).comment(text).image(40, 30, 0).lzw(2, lzw_raster(2, pixels)).trailer().bytes;
  const CoreOutcome v20 = convert(gif, MODE_COMPRESS_V20);
  EXPECT_FALSE(v20.done);
  EXPECT_EQ(v20.message, "unable to write image pixels");
  const CoreOutcome v11 = convert(gif, MODE_COMPRESS_V11);
  ASSERT_TRUE(v11.done) << v11.message;
  ASSERT_FALSE(v11.stored);
  EXPECT_EQ(convert(v11.output, MODE_DECOMPRESS).output, gif);
  const CoreOutcome to_v20 = convert(v11.output, MODE_CONVERT_V20);
  EXPECT_FALSE(to_v20.done);
  EXPECT_EQ(to_v20.message, "unable to write image pixels");
}

}  // namespace
