// Every GIF of the shared corpus through every mode of the program: the
// restored GIF keeps every byte outside the LZW data and every pixel (as an
// independent decoder reads them), the conversions between the versions give
// exactly the files that direct compression gives, and the malformed files are
// refused with their message and leave nothing behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "test_support/corpus_accepted.h"
#include "test_support/gif_parts.h"
#include "test_support/giflib_frames.h"
#include "test_support/quendril_run.h"
#include "test_support/raster_twin.h"

namespace quendril {}
using namespace quendril;

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

const fs::path corpus_dir{QUENDRIL_CORPUS_DIR};

std::vector<fs::path> corpus_files(const char* group) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(corpus_dir / group))
    if (entry.path().extension() == ".gif") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

Bytes read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs the program on one file in a directory of its own and gives the result.
Bytes convert(const std::vector<std::string>& options, const std::string& name, const Bytes& input,
              const std::string& output_name) {
  TempDir dir;
  dir.write_file(name, input);
  std::vector<std::string> args = options;
  args.push_back(name);
  const ProgramResult result = run_quendril(dir, args);
  EXPECT_EQ(result.status, 0) << name << "\n" << result.output;
  return dir.read_file(output_name);
}

class CorpusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::is_directory(corpus_dir / "valid"))
      GTEST_SKIP() << "GIF corpus not found at " << corpus_dir << " (it sits beside the checkout, not in it)";
  }
};

TEST_F(CorpusTest, ValidFilesRoundTripThroughEveryMode) {
  std::int64_t gif_total = 0, v20_total = 0, v11_total = 0;
  for (const fs::path& path : corpus_files("valid")) {
    const std::string name = path.filename().string();
    SCOPED_TRACE(name);
    const Bytes gif = read_bytes(path);
    const Bytes v20 = convert({}, "f.gif", gif, "f.qnd");
    const Bytes v11 = convert({"-1.1"}, "f.gif", gif, "f.qnd");
    ASSERT_GE(v20.size(), 6u);
    ASSERT_GE(v11.size(), 6u);
    gif_total += static_cast<std::int64_t>(gif.size());
    v20_total += static_cast<std::int64_t>(v20.size());
    v11_total += static_cast<std::int64_t>(v11.size());

    // Conversions give the very files that direct compression gives.
    EXPECT_EQ(convert({"-C1.1"}, "f.qnd", v20, "f.qnd"), v11);
    EXPECT_EQ(convert({"-C2.0"}, "f.qnd", v11, "f.qnd"), v20);

    const Bytes restored = convert({"-D"}, "f.qnd", v20, "f.gif");
    EXPECT_EQ(convert({"-D"}, "f.qnd", v11, "f.gif"), restored);
    if (v20[0] == 'G') {
      EXPECT_EQ(v20, gif);  // a stored copy
      EXPECT_EQ(restored, gif);
      continue;
    }
    EXPECT_EQ(Bytes(v20.begin(), v20.begin() + 6), (Bytes{'Q', 'N', 0x20, gif[3], gif[4], gif[5]}));
    EXPECT_EQ(Bytes(v11.begin(), v11.begin() + 6), (Bytes{'Q', 'N', 0x11, gif[3], gif[4], gif[5]}));
    EXPECT_EQ(Bytes(restored.begin(), restored.begin() + 3), (Bytes{'G', 'I', 'F'}));
    const GifParts original_parts = split_gif(gif);
    const GifParts restored_parts = split_gif(restored);
    ASSERT_TRUE(original_parts.complete);
    EXPECT_TRUE(restored_parts.complete);
    EXPECT_EQ(restored_parts.structure, original_parts.structure);
    EXPECT_EQ(restored_parts.images, original_parts.images);

    TempDir check;
    check.write_file("original.gif", gif);
    check.write_file("restored.gif", restored);
    const GiflibFrames original_frames = giflib_frames(check.path("original.gif"));
    const GiflibFrames restored_frames = giflib_frames(check.path("restored.gif"));
    ASSERT_TRUE(original_frames.ok);
    ASSERT_TRUE(restored_frames.ok);
    EXPECT_EQ(restored_frames.pixels, original_frames.pixels);
  }
  std::printf("corpus: %lld GIF bytes; version 2.0 %lld bytes (%.2f%% saved); version 1.1 %lld bytes (%.2f%% saved)\n",
              static_cast<long long>(gif_total), static_cast<long long>(v20_total),
              100.0 * static_cast<double>(gif_total - v20_total) / static_cast<double>(gif_total),
              static_cast<long long>(v11_total),
              100.0 * static_cast<double>(gif_total - v11_total) / static_cast<double>(gif_total));
}

// The message each malformed file must be refused with, from the manifest's
// notes ("refuses with \"...\"").
std::map<std::string, std::string> expected_refusals() {
  std::map<std::string, std::string> messages;
  std::ifstream manifest(corpus_dir / "MANIFEST.tsv");
  std::string line;
  const std::string marker = "refuses with \"";
  while (std::getline(manifest, line)) {
    if (line.rfind("invalid/", 0) != 0) continue;
    const std::size_t at = line.find(marker);
    if (at == std::string::npos) continue;
    const std::size_t start = at + marker.size();
    messages[line.substr(8, line.find('\t') - 8)] = line.substr(start, line.find('"', start) - start);
  }
  return messages;
}

TEST_F(CorpusTest, InvalidFilesAreRefusedWithTheirMessageAndLeaveNothing) {
  const auto messages = expected_refusals();
  const auto accepted = corpus_accepted_files();
  ASSERT_FALSE(messages.empty());
  for (const fs::path& path : corpus_files("invalid")) {
    const std::string name = path.filename().string();
    if (accepted.count(name) != 0) continue;
    SCOPED_TRACE(name);
    ASSERT_EQ(messages.count(name), 1u);
    const Bytes gif = read_bytes(path);
    TempDir dir;
    dir.write_file("bad.gif", gif);
    const ProgramResult result = run_quendril(dir, {"bad"});
    EXPECT_EQ(result.status, 1);
    const std::string expected = "\t" + messages.at(name) + "\n";
    ASSERT_GE(result.output.size(), expected.size());
    EXPECT_EQ(result.output.substr(result.output.size() - expected.size()), expected);
    EXPECT_EQ(dir.list(), std::vector<std::string>{"bad.gif"});
    EXPECT_EQ(dir.read_file("bad.gif"), gif);
  }
}

// Files whose LZW code size differs from their bits, or whose LZW data end
// untidily, are held as their tidy twins.
TEST_F(CorpusTest, FilesWithOtherLzwDataAreHeldAsTheirTidyTwins) {
  const auto accepted = corpus_accepted_files();
  ASSERT_EQ(accepted.size(), 5u);
  for (const std::string& name : accepted) {
    SCOPED_TRACE(name);
    expect_held_as_its_twin(read_bytes(corpus_dir / "invalid" / name));
  }
}

}  // namespace
