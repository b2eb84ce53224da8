// The LZW side on the helper thread against the same conversion on one
// thread, in one build: the same bytes, the same status and message and the
// same progress, call for call, for whole files and for the ways a file
// fails in the middle of an image (a cut input, damaged bits, an output that
// fills up). Every image goes to the helper (no lower bound), so that the
// small fixtures take the threaded path too; the corpus adds large images.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "common/alloc_hook.h"
#include "core/convert.h"
#include "core/convert_state.h"
#include "core/lzw_helper.h"
#include "test_support/file_bytes.h"
#include "test_support/run_modes.h"
#include "test_support/lcg.h"

namespace quendril {}
using namespace quendril;

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Outcome {
  ConvertOutcome result = ConvertOutcome::done;
  quendril_status status = QUENDRIL_OK;
  std::string message;
  std::string progress;  // every event, in order
  Bytes output;
  std::int32_t images = 0;
  bool stored = false;
  std::uint32_t helper_jobs = 0;  // images whose LZW side the helper thread took
};

void record_progress(void* opaque, const quendril_progress* progress) {
  auto* text = static_cast<std::string*>(opaque);
  *text += std::to_string(progress->event) + ":" + std::to_string(progress->image) + ":" +
           std::to_string(progress->pixels_done) + "/" + std::to_string(progress->pixels_total) + " ";
}

// The conversion's outputs: growing blocks of at most *limit bytes.
ByteStream* start_memory_output(void* opaque) { return stream_on_growing_memory(*static_cast<std::int64_t*>(opaque)); }
void drop_memory_output(void*, ByteStream* output) { stream_close(output); }

// One conversion of `input` in memory, with the output limited to `limit`
// bytes (0: none), on one thread or with the helper.
Outcome convert_bytes(Converter* converter, const Bytes& input, RunMode mode, std::int64_t limit, bool helper) {
  Outcome outcome;
  ByteStream* in = stream_on_memory(input.data(), static_cast<std::int64_t>(input.size()));
  EXPECT_NE(in, nullptr);
  std::int64_t most = limit > 0 ? limit : std::int64_t{1} << 30;
  const ConvertSink sink{start_memory_output, drop_memory_output, &most, nullptr, QUENDRIL_OUT_OF_MEMORY, false};
  converter->codecs.lzw_threads = helper ? LZW_THREAD_ALWAYS : LZW_THREAD_NEVER;
  converter->codecs.lzw_thread_min_pixels = 0;
  const ConvertRequest request{mode,    in, static_cast<std::int64_t>(input.size()), &sink, record_progress,
                               &outcome.progress, nullptr, false};
  ConvertResult made{};
  const std::uint32_t jobs_before = converter->codecs.lzw_helper->job_done.value.load();
  outcome.result = convert_run(converter, request, &made);
  outcome.helper_jobs = converter->codecs.lzw_helper->job_done.value.load() - jobs_before;
  outcome.stored = made.stored;
  ByteStream* out = made.output;
  outcome.status = made.status;
  outcome.message = made.message;
  outcome.images = made.image_count;
  if (out != nullptr) {
    std::int64_t size = 0;
    std::uint8_t* block = stream_take_memory(out, &size);
    if (block != nullptr) outcome.output.assign(block, block + size);
    release_hook(block);
    stream_close(out);
  }
  stream_close(in);
  return outcome;
}

class LzwThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(converter, nullptr);
    ASSERT_NE(converter->codecs.lzw_helper, nullptr) << "a build with the helper makes it with the handle";
  }
  void TearDown() override { converter_release(converter); }

  // Both forms; gives the one-thread outcome.
  Outcome same_both_ways(const Bytes& input, RunMode mode, std::int64_t limit = 0) {
    const Outcome alone = convert_bytes(converter, input, mode, limit, false);
    const Outcome helped = convert_bytes(converter, input, mode, limit, true);
    EXPECT_EQ(helped.result, alone.result);
    EXPECT_EQ(helped.status, alone.status);
    EXPECT_EQ(helped.message, alone.message);
    EXPECT_EQ(helped.progress, alone.progress);
    EXPECT_EQ(helped.images, alone.images);
    EXPECT_TRUE(helped.output == alone.output) << "outputs differ";
    EXPECT_EQ(alone.helper_jobs, 0u) << "the one-thread form used the helper";
    // A whole conversion that moved images through the codecs had the
    // helper take them: a helper that never starts fails here.
    if (helped.status == QUENDRIL_OK && helped.images > 0 && !helped.stored) {
      EXPECT_GT(helped.helper_jobs, 0u) << "the helper took no image";
      EXPECT_EQ(converter->codecs.lzw_helper->thread_state, LZW_THREAD_RUNNING);
    }
    return alone;
  }

  Converter* converter = converter_create();
};

std::vector<std::filesystem::path> fixtures() {
  std::vector<std::filesystem::path> paths;
  for (const char* name : {"photo8.gif", "wide_strip.gif", "animation.gif", "interlaced.gif", "bilevel.gif"})
    paths.push_back(std::filesystem::path(QUENDRIL_SOURCE_DIR) / "tests/data" / name);
  paths.push_back(std::filesystem::path(QUENDRIL_SOURCE_DIR) / "samples/rings.gif");
  return paths;
}

TEST_F(LzwThreadTest, TheCorpusGivesTheSameBytesBothWays) {
  const std::filesystem::path corpus = std::filesystem::path(QUENDRIL_CORPUS_DIR) / "valid";
  if (!std::filesystem::is_directory(corpus)) GTEST_SKIP() << "no shared GIF corpus at " << corpus;
  std::vector<std::filesystem::path> paths = fixtures();
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) paths.push_back(entry.path());
  std::int32_t restored = 0;
  for (const auto& path : paths) {
    SCOPED_TRACE(path.string());
    const Bytes gif = read_path(path);
    const Outcome compressed = same_both_ways(gif, MODE_COMPRESS_V20);
    same_both_ways(gif, MODE_COMPRESS_V11);
    if (compressed.result != ConvertOutcome::done) continue;
    const Outcome back = same_both_ways(compressed.output, MODE_DECOMPRESS);
    EXPECT_EQ(back.result, ConvertOutcome::done) << back.message;
    ++restored;
  }
  EXPECT_GT(restored, 50);
}

// A GIF cut inside its raster and damaged bits: the read failure, the
// refused pixel and the flipped codes come out alike, in each direction.
TEST_F(LzwThreadTest, CutAndDamagedFilesFailAlikeBothWays) {
  const Bytes gif = read_path(std::filesystem::path(QUENDRIL_SOURCE_DIR) / "samples/rings.gif");
  const Outcome compressed = same_both_ways(gif, MODE_COMPRESS_V20);
  ASSERT_EQ(compressed.result, ConvertOutcome::done);
  const Bytes& qnd = compressed.output;
  std::set<std::string> messages;
  for (const Bytes* input : {&gif, &qnd}) {
    const RunMode mode = input == &gif ? MODE_COMPRESS_V20 : MODE_DECOMPRESS;
    for (std::size_t cut = input->size() / 20; cut < input->size(); cut += input->size() / 20) {
      SCOPED_TRACE(testing::Message() << "cut at " << cut);
      messages.insert(same_both_ways(Bytes(input->begin(), input->begin() + static_cast<std::ptrdiff_t>(cut)), mode).message);
    }
    Lcg random{5};
    for (int flip = 0; flip < 40; ++flip) {
      Bytes damaged = *input;
      const std::size_t at = 800 + random.next() % (damaged.size() - 800);
      damaged[at] = static_cast<std::uint8_t>(damaged[at] ^ (1u << (random.next() % 8)));
      SCOPED_TRACE(testing::Message() << "bit flipped at " << at);
      messages.insert(same_both_ways(damaged, mode).message);
    }
  }
  // The failures inside an image were among them.
  EXPECT_EQ(messages.count("error detected reading image pixels"), 1u);
}

// An output that fills up at every stage of the image (the growing block's
// limit stands for a full disk): the same message, the same rows told.
TEST_F(LzwThreadTest, AnOutputThatFillsUpFailsAlikeBothWays) {
  const Bytes gif = read_path(std::filesystem::path(QUENDRIL_SOURCE_DIR) / "tests/data/photo8.gif");
  const Outcome compressed = same_both_ways(gif, MODE_COMPRESS_V20);
  ASSERT_EQ(compressed.result, ConvertOutcome::done);
  const Outcome restored = same_both_ways(compressed.output, MODE_DECOMPRESS);
  ASSERT_EQ(restored.result, ConvertOutcome::done);
  std::set<std::string> messages;
  for (const auto& [input, mode, size] :
       {std::tuple{&gif, MODE_COMPRESS_V20, compressed.output.size()},
        std::tuple{&compressed.output, MODE_DECOMPRESS, restored.output.size()}}) {
    for (std::size_t limit = 1; limit < size; limit += size / 64 + 1) {
      SCOPED_TRACE(testing::Message() << mode_text(mode) << ", limit " << limit);
      messages.insert(same_both_ways(*input, mode, static_cast<std::int64_t>(limit)).message);
    }
  }
  EXPECT_EQ(messages.count("unable to write image pixels"), 1u);
}

}  // namespace
