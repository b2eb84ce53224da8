// Golden outputs: a fixed set of GIFs from the repository goes through every
// mode of the built program, and every file it writes must be, byte for byte,
// the one recorded below. The format leaves no freedom in any output byte, so
// any change to the coding paths (a faster stream, coder or LZW codec) must
// keep these digests; a mismatch prints the whole table as it now comes out.
//
// The inputs: samples/rings.gif and the files that tests/data/make_golden_gifs.py
// writes (one bit per pixel, eight bits with a comment, interlaced four bits
// without a global map in a GIF87a, sixteen frames with extensions and local
// maps, and a strip 3072 pixels wide with bytes after its trailer).
#include <gtest/gtest.h>

#include <cctype>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "stream/content_hash.h"
#include "test_support/quendril_run.h"

namespace quendril {}
using namespace quendril;

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Golden {
  const char* file;  // the GIF in the repository
  const char* mode;  // which output (see OutputsOf)
  std::uint64_t size;
  std::uint64_t fnv1a;
};

// Made with the program as of the commit that added this test.
const Golden kGolden[] = {
    {"samples/rings.gif", "compress 2.0", 27790, 0xe1d30c7886be2582ULL},
    {"samples/rings.gif", "compress 1.1", 28155, 0xac30aa59020902ffULL},
    {"samples/rings.gif", "decompress 2.0", 41785, 0xf243c70ef2786ff7ULL},
    {"samples/rings.gif", "decompress 1.1", 41785, 0xf243c70ef2786ff7ULL},
    {"samples/rings.gif", "convert 2.0 to 1.1", 28155, 0xac30aa59020902ffULL},
    {"samples/rings.gif", "convert 1.1 to 2.0", 27790, 0xe1d30c7886be2582ULL},
    {"tests/data/bilevel.gif", "compress 2.0", 1354, 0xb916ea9a29c9ca6aULL},
    {"tests/data/bilevel.gif", "compress 1.1", 1677, 0xee0226915e774356ULL},
    {"tests/data/bilevel.gif", "decompress 2.0", 1985, 0xd6c632a7853406beULL},
    {"tests/data/bilevel.gif", "decompress 1.1", 1985, 0xd6c632a7853406beULL},
    {"tests/data/bilevel.gif", "convert 2.0 to 1.1", 1677, 0xee0226915e774356ULL},
    {"tests/data/bilevel.gif", "convert 1.1 to 2.0", 1354, 0xb916ea9a29c9ca6aULL},
    {"tests/data/photo8.gif", "compress 2.0", 15902, 0x936cc167c88470ccULL},
    {"tests/data/photo8.gif", "compress 1.1", 16063, 0xccec0e687136c2adULL},
    {"tests/data/photo8.gif", "decompress 2.0", 29945, 0x57c90f0fe4f388a3ULL},
    {"tests/data/photo8.gif", "decompress 1.1", 29945, 0x57c90f0fe4f388a3ULL},
    {"tests/data/photo8.gif", "convert 2.0 to 1.1", 16063, 0xccec0e687136c2adULL},
    {"tests/data/photo8.gif", "convert 1.1 to 2.0", 15902, 0x936cc167c88470ccULL},
    {"tests/data/interlaced.gif", "compress 2.0", 5416, 0xae63fbbb9e67722fULL},
    {"tests/data/interlaced.gif", "compress 1.1", 5500, 0x536d535ca51b6231ULL},
    {"tests/data/interlaced.gif", "decompress 2.0", 6087, 0x9cf1da0970012478ULL},
    {"tests/data/interlaced.gif", "decompress 1.1", 6087, 0x9cf1da0970012478ULL},
    {"tests/data/interlaced.gif", "convert 2.0 to 1.1", 5500, 0x536d535ca51b6231ULL},
    {"tests/data/interlaced.gif", "convert 1.1 to 2.0", 5416, 0xae63fbbb9e67722fULL},
    {"tests/data/animation.gif", "compress 2.0", 5675, 0x5c848608e27e7032ULL},
    {"tests/data/animation.gif", "compress 1.1", 5976, 0x4dc557aa02d5b2acULL},
    {"tests/data/animation.gif", "decompress 2.0", 7521, 0x7050a9a408f34d62ULL},
    {"tests/data/animation.gif", "decompress 1.1", 7521, 0x7050a9a408f34d62ULL},
    {"tests/data/animation.gif", "convert 2.0 to 1.1", 5976, 0x4dc557aa02d5b2acULL},
    {"tests/data/animation.gif", "convert 1.1 to 2.0", 5675, 0x5c848608e27e7032ULL},
    {"tests/data/wide_strip.gif", "compress 2.0", 535, 0xff1528fe374b0790ULL},
    {"tests/data/wide_strip.gif", "compress 1.1", 544, 0xd17aeb3d4a27e87aULL},
    {"tests/data/wide_strip.gif", "decompress 2.0", 713, 0x856c0517945968bbULL},
    {"tests/data/wide_strip.gif", "decompress 1.1", 713, 0x856c0517945968bbULL},
    {"tests/data/wide_strip.gif", "convert 2.0 to 1.1", 544, 0xd17aeb3d4a27e87aULL},
    {"tests/data/wide_strip.gif", "convert 1.1 to 2.0", 535, 0xff1528fe374b0790ULL},
};

// 64 bits of the content hash: enough to tell any two outputs apart here.
std::uint64_t digest_of(const Bytes& bytes) {
  return content_hash_bytes(CONTENT_HASH_START, bytes.data(), static_cast<std::int64_t>(bytes.size()));
}

Bytes read_source_file(const std::string& relative) {
  std::ifstream in(std::string(QUENDRIL_SOURCE_DIR) + "/" + relative, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string base_name(const std::string& relative) {
  return std::filesystem::path(relative).stem().string();
}

// Runs the program once on `input` stored as `stored_name` in a directory of
// its own and gives the file it writes as `output_name`.
Bytes run_mode(const std::vector<std::string>& options, const std::string& stored_name, const Bytes& input,
               const std::string& output_name) {
  TempDir dir;
  dir.write_file(stored_name, input);
  std::vector<std::string> args = options;
  args.push_back(stored_name);
  const ProgramResult result = run_quendril(dir, args);
  EXPECT_EQ(result.status, 0) << stored_name << " with " << (options.empty() ? "no option" : options[0]) << "\n"
                              << result.output;
  EXPECT_TRUE(dir.exists(output_name)) << output_name;
  return dir.read_file(output_name);
}

struct Output {
  std::string mode;
  Bytes bytes;
};

// Every output of one GIF: both compressions, the decompression of each, and
// the conversion of each into the other version.
std::vector<Output> OutputsOf(const std::string& relative) {
  const Bytes gif = read_source_file(relative);
  EXPECT_FALSE(gif.empty()) << relative << " is missing";
  const std::string base = base_name(relative);
  const std::string gif_name = base + ".gif";
  const std::string qnd_name = base + ".qnd";
  const Bytes v20 = run_mode({}, gif_name, gif, qnd_name);
  const Bytes v11 = run_mode({"-1.1"}, gif_name, gif, qnd_name);
  return {
      {"compress 2.0", v20},
      {"compress 1.1", v11},
      {"decompress 2.0", run_mode({"-D"}, qnd_name, v20, gif_name)},
      {"decompress 1.1", run_mode({"-D"}, qnd_name, v11, gif_name)},
      {"convert 2.0 to 1.1", run_mode({"-C1.1"}, qnd_name, v20, qnd_name)},
      {"convert 1.1 to 2.0", run_mode({"-C2.0"}, qnd_name, v11, qnd_name)},
  };
}

const Golden* find_golden(const std::string& file, const std::string& mode) {
  for (const Golden& golden : kGolden) {
    if (file == golden.file && mode == golden.mode) return &golden;
  }
  return nullptr;
}

std::string table_line(const std::string& file, const Output& output) {
  char line[160];
  std::snprintf(line, sizeof line, "    {\"%s\", \"%s\", %zu, 0x%016" PRIx64 "ULL},\n", file.c_str(),
                output.mode.c_str(), output.bytes.size(), digest_of(output.bytes));
  return line;
}

class GoldenTest : public ::testing::TestWithParam<const char*> {};

TEST_P(GoldenTest, EveryModeGivesTheRecordedBytes) {
  const std::string file = GetParam();
  const std::vector<Output> outputs = OutputsOf(file);
  std::string table;
  bool all_match = true;
  for (const Output& output : outputs) {
    table += table_line(file, output);
    const Golden* golden = find_golden(file, output.mode);
    const bool match = golden != nullptr && golden->size == output.bytes.size() && golden->fnv1a == digest_of(output.bytes);
    EXPECT_TRUE(match) << file << ": " << output.mode << " differs from its recorded bytes";
    all_match = all_match && match;
  }
  if (!all_match) ADD_FAILURE() << "outputs as they now come out:\n" << table;

  // What the format itself promises, whatever the digests: a conversion gives
  // the file that direct compression gives, and both versions restore the
  // same GIF.
  ASSERT_EQ(outputs.size(), 6u);
  EXPECT_EQ(outputs[4].bytes, outputs[1].bytes) << file << ": conversion to 1.1 differs from compression to 1.1";
  EXPECT_EQ(outputs[5].bytes, outputs[0].bytes) << file << ": conversion to 2.0 differs from compression to 2.0";
  EXPECT_EQ(outputs[2].bytes, outputs[3].bytes) << file << ": the two versions restore different GIFs";
}

INSTANTIATE_TEST_SUITE_P(RepositoryGifs, GoldenTest,
                         ::testing::Values("samples/rings.gif", "tests/data/bilevel.gif", "tests/data/photo8.gif",
                                           "tests/data/interlaced.gif", "tests/data/animation.gif",
                                           "tests/data/wide_strip.gif"),
                         [](const ::testing::TestParamInfo<const char*>& param_info) {
                           std::string name = base_name(param_info.param);
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

}  // namespace
