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

const std::vector<Case> all_targets{{"decode_qnd", fuzz_decode_qnd},
                                    {"compress_gif", fuzz_compress_gif},
                                    {"lzw_decode", fuzz_lzw_decode},
                                    {"memory_interface", fuzz_memory_interface}};

// The targets that have kept crash inputs: a target the fuzzers never broke
// has nothing to replay, and gets no test rather than a skipped one.
std::vector<Case> targets_with_kept_crashes() {
  std::vector<Case> targets;
  std::copy_if(all_targets.begin(), all_targets.end(), std::back_inserter(targets),
               [](const Case& c) { return !files_in(regressions / c.name).empty(); });
  return targets;
}

std::string target_name(const ::testing::TestParamInfo<Case>& target) { return target.param.name; }

class ReplayCrashTest : public ::testing::TestWithParam<Case> {};
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ReplayCrashTest);

TEST_P(ReplayCrashTest, EveryKeptCrashInputRunsCleanly) {
  const std::vector<fs::path> files = files_in(regressions / GetParam().name);
  ASSERT_FALSE(files.empty()) << "the kept crash inputs are missing";
  replay(GetParam().target, files);
}

INSTANTIATE_TEST_SUITE_P(Targets, ReplayCrashTest, ::testing::ValuesIn(targets_with_kept_crashes()), target_name);

class ReplayTest : public ::testing::TestWithParam<Case> {};

// Small inputs the fuzzers found new paths with (seeds/<target>/, merged to
// a minimal set): odd but valid structures and early failures alike.
TEST_P(ReplayTest, FoundInputsRunCleanly) {
  const std::vector<fs::path> files = files_in(fs::path(QUENDRIL_FUZZ_DIR) / "seeds" / GetParam().name);
  ASSERT_FALSE(files.empty()) << "the kept fuzz inputs are missing";
  replay(GetParam().target, files);
}

INSTANTIATE_TEST_SUITE_P(Targets, ReplayTest, ::testing::ValuesIn(all_targets), target_name);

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
