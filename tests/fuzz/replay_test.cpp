// Replays every input the fuzzers ever crashed on (regressions/<target>/),
// the small inputs they found new paths with (seeds/<target>/) and the GIFs
// they start from through the same target bodies, so a fixed fault stays
// fixed in the normal build and under the sanitizers.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz_targets.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Target = bool (*)(const std::uint8_t*, std::size_t);

Bytes read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<fs::path> files_in(const fs::path& folder) {
  std::vector<fs::path> files;
  if (!fs::is_directory(folder)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The walker's progress lines would drown the test's own report.
class QuietStdout {
 public:
  QuietStdout() {
    std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::close(null);
  }
  ~QuietStdout() {
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
  }

 private:
  int saved_;
};

// Runs every file through the target; gives the number of files run.
std::size_t replay(Target target, const std::vector<fs::path>& files) {
  for (const fs::path& file : files) {
    const Bytes bytes = read_bytes(file);
    bool consistent;
    {
      QuietStdout quiet;
      consistent = target(bytes.data(), bytes.size());
    }
    EXPECT_TRUE(consistent) << file;
  }
  return files.size();
}

const fs::path regressions = fs::path(QUENDRIL_FUZZ_DIR) / "regressions";

struct Case {
  const char* name;
  Target target;
};

class ReplayTest : public ::testing::TestWithParam<Case> {};

TEST_P(ReplayTest, EveryKeptCrashInputRunsCleanly) {
  const std::vector<fs::path> files = files_in(regressions / GetParam().name);
  if (files.empty()) GTEST_SKIP() << "no kept inputs for " << GetParam().name;
  replay(GetParam().target, files);
}

// Small inputs the fuzzers found new paths with (seeds/<target>/, merged to
// a minimal set): odd but valid structures and early failures alike.
TEST_P(ReplayTest, FoundInputsRunCleanly) {
  const std::vector<fs::path> files = files_in(fs::path(QUENDRIL_FUZZ_DIR) / "seeds" / GetParam().name);
  ASSERT_FALSE(files.empty()) << "the kept fuzz inputs are missing";
  replay(GetParam().target, files);
}

INSTANTIATE_TEST_SUITE_P(Targets, ReplayTest,
                         ::testing::Values(Case{"decode_qnd", fuzz_decode_qnd}, Case{"compress_gif", fuzz_compress_gif},
                                           Case{"lzw_decode", fuzz_lzw_decode}),
                         [](const auto& target) { return std::string(target.param.name); });

// The GIF seeds: the repository's sample and the smaller files of the shared
// corpus (the ones the fuzzer starts from), the damaged ones included. Each
// must walk without a broken promise.
TEST(ReplaySeeds, GifFilesCompressAndRestoreConsistently) {
  std::vector<fs::path> files = files_in(fs::path(QUENDRIL_CORPUS_DIR));
  std::erase_if(files, [](const fs::path& p) { return p.extension() != ".gif" || fs::file_size(p) > 64 * 1024; });
  if (files.empty()) GTEST_SKIP() << "shared GIF corpus not found at " << QUENDRIL_CORPUS_DIR;
  files.push_back(fs::path(QUENDRIL_SOURCE_DIR) / "samples" / "rings.gif");
  EXPECT_GT(replay(fuzz_compress_gif, files), 1u);
}

}  // namespace
