// The conversion's two calls in-process, through a sink that records what
// it is asked: the outputs it starts and takes back, the messages when it
// cannot start one, the sink that starts only once, and the check of a
// result read back.
#include "core/convert.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/alloc_hook.h"
#include "test_support/file_bytes.h"
#include "test_support/run_modes.h"
#include "test_support/gif_builder.h"
#include "test_support/lcg.h"

namespace quendril {}
using namespace quendril;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes rings_gif() { return read_path(std::filesystem::path(QUENDRIL_SOURCE_DIR) / "samples/rings.gif"); }

// One pixel under a global map of 256 random colours: no model predicts the
// map, so the coded result comes out larger than the GIF.
Bytes incompressible_gif() {
  Lcg random{7};
  Bytes map(768);
  for (std::uint8_t& byte : map) byte = static_cast<std::uint8_t>(random.next());
  // Clear code, pixel 0, end code, in 9-bit codes.
  return GifBuilder{}.header().screen(1, 1, 0x87).raw(map).image(1, 1, 0).lzw(8, {4, 0x00, 0x01, 0x04, 0x04, 0}).trailer().bytes;
}

// Growing blocks in memory; the start numbered `fail_at` (from 1) fails.
struct RecordingSink {
  std::int32_t starts = 0;
  std::int32_t drops = 0;
  std::int32_t fail_at = 0;
};

ByteStream* start_recorded(void* opaque) {
  auto* sink = static_cast<RecordingSink*>(opaque);
  if (++sink->starts == sink->fail_at) return nullptr;
  return stream_on_growing_memory(std::int64_t{1} << 30);
}

void drop_recorded(void* opaque, ByteStream* output) {
  auto* sink = static_cast<RecordingSink*>(opaque);
  ++sink->drops;
  stream_close(output);
}

Bytes take_output(ConvertResult* made) {
  Bytes bytes;
  if (made->output == nullptr) return bytes;
  std::int64_t size = 0;
  std::uint8_t* block = stream_take_memory(made->output, &size);
  if (block != nullptr) bytes.assign(block, block + size);
  release_hook(block);
  stream_close(made->output);
  made->output = nullptr;
  return bytes;
}

class ConvertTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(converter, nullptr); }
  void TearDown() override {
    take_output(&made);
    if (input != nullptr) stream_close(input);
    converter_release(converter);
  }

  // Runs `mode` on `bytes` into the recording sink.
  ConvertOutcome run(const Bytes& bytes, RunMode mode, const char* name = nullptr, bool starts_once = false,
                     bool hash_for_check = false) {
    kept = bytes;
    if (input != nullptr) stream_close(input);
    input = stream_on_memory(kept.data(), static_cast<std::int64_t>(kept.size()));
    sink = ConvertSink{start_recorded, drop_recorded, &recorded, name, QUENDRIL_WRITE_FAILED, starts_once};
    request = ConvertRequest{mode, input, static_cast<std::int64_t>(kept.size()), &sink, nullptr, nullptr, &cancel,
                             hash_for_check};
    return convert_run(converter, request, &made);
  }

  Converter* converter = converter_create();
  ConvertSink sink{};
  ConvertCancel cancel{false, 0};
  ConvertRequest request{};
  ConvertResult made{};
  RecordingSink recorded;
  Bytes kept;
  ByteStream* input = nullptr;
};

TEST_F(ConvertTest, ACodedResultTakesOneOutput) {
  ASSERT_EQ(run(rings_gif(), MODE_COMPRESS_V20), ConvertOutcome::done) << made.message;
  EXPECT_EQ(recorded.starts, 1);
  EXPECT_EQ(recorded.drops, 0);
  EXPECT_FALSE(made.stored);
  const Bytes qnd = take_output(&made);
  ASSERT_GE(qnd.size(), 6u);
  EXPECT_EQ(Bytes(qnd.begin(), qnd.begin() + 3), (Bytes{'Q', 'N', 0x20}));
  EXPECT_LT(qnd.size(), kept.size());
}

// A result larger than its GIF: the first output goes back to the sink, and
// the second holds the GIF as it is.
TEST_F(ConvertTest, AStoredCopyReplacesTheFirstOutput) {
  const Bytes gif = incompressible_gif();
  ASSERT_EQ(run(gif, MODE_COMPRESS_V11), ConvertOutcome::done) << made.message;
  EXPECT_EQ(recorded.starts, 2);
  EXPECT_EQ(recorded.drops, 1);
  EXPECT_TRUE(made.stored);
  EXPECT_EQ(take_output(&made), gif);
}

TEST_F(ConvertTest, AnOutputThatCannotStartGivesItsMessage) {
  struct Case {
    const Bytes gif;
    const char* name;
    std::int32_t fail_at;
    const char* message;
  };
  const Case cases[] = {
      {rings_gif(), "pic.qnd", 1, "unable to open output file pic.qnd"},
      {rings_gif(), nullptr, 1, "unable to open output file"},
      {incompressible_gif(), "pic.qnd", 2, "unable to reset output file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    recorded = RecordingSink{};
    recorded.fail_at = c.fail_at;
    EXPECT_EQ(run(c.gif, MODE_COMPRESS_V20, c.name), ConvertOutcome::failed);
    EXPECT_STREQ(made.message, c.message);
    EXPECT_EQ(made.status, QUENDRIL_WRITE_FAILED);
    EXPECT_EQ(made.output, nullptr);
    EXPECT_EQ(recorded.drops, c.fail_at - 1);
  }
}

// The request's cancel, asked before the walk, ends it at its first look,
// with the status and the one-line text every face shows.
TEST_F(ConvertTest, ACancelInTheRequestEndsTheWalk) {
  convert_cancel(&cancel);
  EXPECT_EQ(run(rings_gif(), MODE_COMPRESS_V20), ConvertOutcome::failed);
  EXPECT_EQ(made.status, QUENDRIL_CANCELLED);
  EXPECT_STREQ(made.message, "cancelled");
  take_output(&made);  // the output started before the walk, the caller's to discard
  convert_cancel_clear(&cancel);
  EXPECT_EQ(run(rings_gif(), MODE_COMPRESS_V20), ConvertOutcome::done) << made.message;
}

// A sink that starts once is never asked for a GIF to compress, whose result
// might become a stored copy; the caller then holds the input whole. Other
// inputs run as usual.
TEST_F(ConvertTest, ASinkThatStartsOnceGetsNoGifToCompress) {
  const Bytes gif = rings_gif();
  for (RunMode mode : {MODE_COMPRESS_V20, MODE_COMPRESS_V11, MODE_CONVERT_V11}) {
    SCOPED_TRACE(mode_text(mode));
    recorded = RecordingSink{};
    ASSERT_EQ(run(gif, mode, nullptr, true), ConvertOutcome::whole_input_first);
    EXPECT_EQ(recorded.starts, 0);
    ByteStream* copy = stream_on_growing_memory(std::int64_t{1} << 30);
    ASSERT_EQ(convert_copy_whole_input(request, made, copy), QUENDRIL_OK);
    std::int64_t size = 0;
    std::uint8_t* block = stream_take_memory(copy, &size);
    EXPECT_TRUE(Bytes(block, block + size) == gif);
    release_hook(block);
    stream_close(copy);
  }
  ASSERT_EQ(run(gif, MODE_COMPRESS_V20), ConvertOutcome::done);
  const Bytes qnd = take_output(&made);
  recorded = RecordingSink{};
  EXPECT_EQ(run(qnd, MODE_DECOMPRESS, nullptr, true), ConvertOutcome::done) << made.message;
  EXPECT_EQ(recorded.starts, 1);
}

// Every version of the table, read back through each of its lookups, and
// through the conversions: a GIF compressed to it carries its byte and kind,
// and a conversion of that file to the same version is refused with its name.
TEST_F(ConvertTest, EveryVersionOfTheTableIsFoundAndWrittenByItsRow) {
  const FormatVersions versions = format_versions();
  ASSERT_GE(versions.count, 2);
  EXPECT_STREQ(default_version().name, "2.0");
  EXPECT_EQ(version_of_byte(0x30), nullptr);
  EXPECT_EQ(version_named("3.0"), nullptr);
  const Bytes gif = rings_gif();
  for (std::int32_t i = 0; i < versions.count; ++i) {
    const FormatVersion& version = versions.rows[i];
    SCOPED_TRACE(version.name);
    EXPECT_EQ(version_of_byte(version.byte), &version);
    EXPECT_EQ(version_named(version.name), &version);
    EXPECT_EQ(version_of_format(version.format), &version);
    EXPECT_EQ(version_of_kind(version.kind), &version);
    EXPECT_EQ(version_of_coder(version.coder), &version);
    ASSERT_EQ(run(gif, compress_to(version)), ConvertOutcome::done) << made.message;
    const Bytes qnd = take_output(&made);
    ASSERT_GE(qnd.size(), FILE_HEADER_SIZE);
    EXPECT_EQ(qnd[2], version.byte);
    EXPECT_EQ(convert_header_kind(qnd.data()), version.kind);
    EXPECT_EQ(run(qnd, convert_to(version)), ConvertOutcome::failed);
    EXPECT_EQ(made.status, QUENDRIL_WRONG_KIND);
    EXPECT_EQ(std::string(made.message), std::string("file is already version ") + version.name + " format");
  }
}

// The -R check of what was just made, coded or stored: the result as made
// passes; one flipped byte fails it, in the header or early in the content
// (where every later byte depends on it).
TEST_F(ConvertTest, TheCheckPassesTheResultAsMadeAndNoOther) {
  for (const Bytes& gif : {rings_gif(), incompressible_gif()}) {
    recorded = RecordingSink{};
    ASSERT_EQ(run(gif, MODE_COMPRESS_V20, nullptr, false, true), ConvertOutcome::done) << made.message;
    const Bytes result = take_output(&made);
    SCOPED_TRACE(made.stored ? "stored" : "coded");
    for (std::size_t flip : {std::size_t{2}, std::size_t{3}, std::size_t{7}, result.size()}) {
      Bytes read_back = result;
      if (flip < read_back.size()) read_back[flip] ^= 0x10;
      ByteStream* check = stream_on_memory(read_back.data(), static_cast<std::int64_t>(read_back.size()));
      EXPECT_EQ(convert_check(converter, request, made, check, nullptr), flip == result.size()) << "flipped at " << flip;
      stream_close(check);
    }
  }
}

// The check of a pair: a result against its own original, or another's.
TEST_F(ConvertTest, AResultVerifiesAgainstItsOwnOriginalOnly) {
  const Bytes gif = rings_gif();
  ASSERT_EQ(run(gif, MODE_COMPRESS_V20), ConvertOutcome::done);
  const Bytes qnd = take_output(&made);
  const Bytes other = incompressible_gif();
  struct Case {
    const Bytes* original;
    const Bytes* result;
    VerifyOutcome same;
  };
  const Bytes truncated(qnd.begin(), qnd.begin() + 4);
  const VerifyOutcome same = VerifyOutcome::same, different = VerifyOutcome::different;
  for (const Case& c : {Case{&gif, &qnd, same}, Case{&other, &qnd, different}, Case{&gif, &gif, same},
                        Case{&gif, &other, different}, Case{&gif, &truncated, VerifyOutcome::unreadable}}) {
    ByteStream* original = stream_on_memory(c.original->data(), static_cast<std::int64_t>(c.original->size()));
    ByteStream* result = stream_on_memory(c.result->data(), static_cast<std::int64_t>(c.result->size()));
    ConvertResult failure{};
    EXPECT_EQ(convert_verify(converter, &cancel, original, result, &failure), c.same);
    // A failure's text is one line, without the console's newline.
    if (c.same == VerifyOutcome::unreadable) {
      EXPECT_STREQ(failure.message, "incomplete header");
    }
    stream_close(original);
    stream_close(result);
  }
}

}  // namespace
