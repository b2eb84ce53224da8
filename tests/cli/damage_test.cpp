// Damaged files through the built program: every file of a run is cut short
// or has a bit flipped, and the program must report each one, never crash or
// hang, remove the output of every file that failed, leave every input as it
// was and go on with the next file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "test_support/file_bytes.h"
#include "test_support/gif_builder.h"
#include "test_support/lzw_raster.h"
#include "test_support/quendril_run.h"
#include "test_support/run_program.h"
#include "test_support/temp_dir.h"

namespace quendril {}
using namespace quendril;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A GIF with what the walker treats specially: a global map, a 1-bit image
// (the version 2.0 bit mode), an interlaced image with a local map, and
// extension blocks around them.
Bytes built_gif() {
  Bytes one_bit(64 * 24);
  Bytes four_bit(48 * 40);
  for (std::size_t i = 0; i < one_bit.size(); ++i) one_bit[i] = static_cast<std::uint8_t>((i % 64 / 5 + i / 64 / 3) % 2);
  for (std::size_t i = 0; i < four_bit.size(); ++i) four_bit[i] = static_cast<std::uint8_t>((i % 48 / 3 + i / 48 / 5) % 16);
  GifBuilder gif;
  gif.header("GIF89a").screen(64, 40, 0x80);
  gif.color_map(1);
  gif.raw({'!', 0xF9, 4, 1, 10, 0, 0, 0});
  gif.image(64, 24, 0).lzw(2, lzw_raster(2, one_bit));
  gif.comment("damaged on purpose");
  gif.image(48, 40, 0x80 | 0x40 | 3).color_map(4).lzw(4, lzw_raster(4, four_bit));
  gif.trailer();
  return gif.bytes;
}

// Every length of the first 64 bytes, then evenly spaced lengths up to the
// last: about 100 cuts of one file.
std::vector<std::size_t> cut_lengths(std::size_t size) {
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n < size && n < 64; ++n) lengths.push_back(n);
  constexpr std::size_t spread = 36;
  if (size > 64) {
    for (std::size_t k = 0; k < spread; ++k) {
      const std::size_t n = 64 + (size - 1 - 64) * k / (spread - 1);
      if (n > lengths.back()) lengths.push_back(n);
    }
  }
  return lengths;
}

// Every text the program may end a file's lines with, success included; the
// arguments of formatted messages are numbers.
const std::regex& known_result() {
  static const std::regex pattern(
      "completed(, -?[0-9]+ images?( \\(-?[0-9]+% savings\\))?)?\n|"
      "incomplete header\n|invalid header\n|unable to decompress this code version \\([0-9]+\\.[0-9]+\\)\n|"
      "file appears to be compressed already\n|unable to initialize coder\n|error detected at end of file\n|"
      "unable to read screen descriptor\n|unable to read global color map\n|unexpected end of file\n|"
      "unexpected character\n|unable to read image descriptor\n|image size out of range \\([0-9]+x[0-9]+\\)\n|"
      "unable to read image color map\n|invalid number of data bits in image \\(-?[0-9]+\\)\n|"
      "error detected reading image pixels\n|error detected at end of image pixels\n|"
      "unable to read extension block\n|"
      // Damaged pixel values that the target refuses: a pixel beyond the code
      // size for the LZW encoder, or one beyond 1 for the 1-bit mode.
      "unable to write image pixels\n");
  return pattern;
}

struct Damaged {
  std::string name;  // as given on the command line
  Bytes bytes;
};

enum class Mode { Compress, Decompress, ToV11, ToV20 };

const char* mode_option(Mode mode) {
  switch (mode) {
    case Mode::Decompress: return "-D";
    case Mode::ToV11: return "-C1.1";
    case Mode::ToV20: return "-C2.0";
    case Mode::Compress: break;
  }
  return nullptr;
}

bool converts(Mode mode) { return mode == Mode::ToV11 || mode == Mode::ToV20; }

// The per-file text of the console after each "file %s:" line, in order;
// empty when the lines are not there in command-line order.
std::vector<std::string> file_sections(const std::string& lines, const std::vector<Damaged>& files) {
  std::vector<std::string> sections;
  std::size_t at = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string head = "file " + files[i].name + ":\n";
    if (lines.compare(at, head.size(), head) != 0) return {};
    at += head.size();
    const std::size_t next = i + 1 < files.size() ? lines.find("file " + files[i + 1].name + ":\n", at) : lines.size();
    if (next == std::string::npos) return {};
    sections.push_back(lines.substr(at, next - at));
    at = next;
  }
  return sections;
}

// Runs one batch of damaged copies through the program in one run and checks
// every file's outcome. Gives the number of files that failed.
std::size_t run_batch(const std::vector<Damaged>& files, Mode mode) {
  TempDir dir;
  std::vector<std::string> args{"120", QUENDRIL_BINARY};
  if (const char* option = mode_option(mode)) args.push_back(option);
  for (const Damaged& file : files) {
    dir.write_file(file.name, file.bytes);
    args.push_back(file.name);
  }
  // A watchdog, so that a hang fails the test instead of stalling it.
  const ProgramResult result = run_program("/usr/bin/timeout", args, dir.root(), "");
  EXPECT_TRUE(result.status == 0 || result.status == 1) << "exit status " << result.status;

  const std::vector<std::string> sections = file_sections(file_lines(result.output), files);
  EXPECT_EQ(sections.size(), files.size()) << "not every file was reported:\n" << result.output;
  if (sections.size() != files.size()) return 0;

  std::size_t failures = 0;
  std::vector<std::string> expected_names;
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].name);
    const std::string& section = sections[i];
    const std::size_t tab = section.rfind('\t');
    const std::string outcome = tab == std::string::npos ? section : section.substr(tab + 1);
    EXPECT_TRUE(std::regex_match(outcome, known_result())) << "result: " << section;
    const bool failed = outcome.rfind("completed", 0) != 0;
    failures += failed ? 1 : 0;

    const std::string stem = files[i].name.substr(0, files[i].name.rfind('.'));
    const std::string output = stem + (mode == Mode::Decompress ? ".gif" : ".qnd");
    // The input keeps its bytes, under its own name until a conversion
    // succeeds and moves it to the backup name.
    const std::string kept = converts(mode) && !failed ? stem + ".bak" : files[i].name;
    EXPECT_EQ(read_path(dir.path(kept)), files[i].bytes);
    if (output != files[i].name) {
      EXPECT_EQ(dir.exists(output), !failed) << "output " << output;
    }
    expected_names.push_back(kept);
    if (!failed) expected_names.push_back(output);
  }
  std::sort(expected_names.begin(), expected_names.end());
  EXPECT_EQ(dir.list(), expected_names) << "stray or missing files";
  EXPECT_EQ(result.status, failures > 0 ? 1 : 0);
  return failures;
}

std::string numbered(std::size_t n, const char* extension) {
  std::string digits = std::to_string(n);
  return "t" + std::string(4 - digits.size(), '0') + digits + extension;
}

std::vector<Damaged> cuts_of(const Bytes& original, const char* extension) {
  std::vector<Damaged> files;
  for (std::size_t n : cut_lengths(original.size())) {
    files.push_back({numbered(files.size(), extension), Bytes(original.begin(), original.begin() + n)});
  }
  return files;
}

std::vector<Damaged> flips_of(const Bytes& original, const char* extension, std::size_t count, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<std::size_t> bit(0, original.size() * 8 - 1);
  std::vector<Damaged> files;
  while (files.size() < count) {
    const std::size_t at = bit(random);
    Bytes bytes = original;
    bytes[at / 8] = static_cast<std::uint8_t>(bytes[at / 8] ^ (1u << (at % 8)));
    files.push_back({numbered(files.size(), extension), bytes});
  }
  return files;
}

// The program's own compressed form of a GIF.
Bytes compressed(const Bytes& gif, bool v11) {
  TempDir dir;
  dir.write_file("x.gif", gif);
  std::vector<std::string> args;
  if (v11) args.push_back("-1.1");
  args.push_back("x.gif");
  const ProgramResult result = run_quendril(dir, args);
  EXPECT_EQ(result.status, 0) << result.output;
  const Bytes qnd = dir.read_file("x.qnd");
  // A stored copy would make this a GIF test again.
  EXPECT_TRUE(qnd.size() > 2 && qnd[0] == 'Q' && qnd[1] == 'N');
  return qnd;
}

struct Source {
  std::string label;
  Bytes gif;
};

std::vector<Source> sources() {
  std::vector<Source> list{{"rings", read_path(std::string(QUENDRIL_SOURCE_DIR) + "/samples/rings.gif")},
                           {"built", built_gif()}};
  // Two small corpus files: a 1-bit photo (the bit mode over many rows) and
  // one of many images.
  for (const char* name : {"valid/gen-chelsea-2col-fs.gif", "valid/deb-pidgin-themes-aa.gif"}) {
    const std::string path = std::string(QUENDRIL_CORPUS_DIR) + "/" + name;
    if (std::filesystem::exists(path)) list.push_back({name, read_path(path)});
  }
  return list;
}

class DamageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(std::string(QUENDRIL_CORPUS_DIR) + "/valid")) {
      std::cout << "shared GIF corpus not found at " << QUENDRIL_CORPUS_DIR
                << ": sweeping the repository's own files only\n";
    }
  }
};

TEST_F(DamageTest, CutGifsAreRefusedOneByOne) {
  for (const Source& source : sources()) {
    SCOPED_TRACE(source.label);
    ASSERT_GT(source.gif.size(), 64u);
    const std::vector<Damaged> files = cuts_of(source.gif, ".gif");
    // Each cut loses at least the trailer.
    EXPECT_EQ(run_batch(files, Mode::Compress), files.size());
  }
}

TEST_F(DamageTest, CutQndFilesOfBothVersionsFailCleanly) {
  for (const Source& source : sources()) {
    for (bool v11 : {false, true}) {
      SCOPED_TRACE(source.label + (v11 ? " 1.1" : " 2.0"));
      const Bytes qnd = compressed(source.gif, v11);
      ASSERT_GT(qnd.size(), 6u);
      const std::vector<Damaged> files = cuts_of(qnd, ".qnd");
      // A cut that keeps all of the coded content can still restore the
      // GIF, but most cannot.
      EXPECT_GT(run_batch(files, Mode::Decompress), files.size() / 2);
    }
  }
}

TEST_F(DamageTest, FlippedBitsInGifsAreReportedOrCompressed) {
  std::uint32_t seed = 1;
  for (const Source& source : sources()) {
    SCOPED_TRACE(source.label);
    run_batch(flips_of(source.gif, ".gif", 50, seed++), Mode::Compress);
  }
}

TEST_F(DamageTest, FlippedBitsInQndFilesAreReportedOrRestored) {
  std::uint32_t seed = 100;
  for (const Source& source : sources()) {
    for (bool v11 : {false, true}) {
      SCOPED_TRACE(source.label + (v11 ? " 1.1" : " 2.0"));
      const Bytes qnd = compressed(source.gif, v11);
      run_batch(flips_of(qnd, ".qnd", 25, seed++), Mode::Decompress);
      // A conversion keeps the damaged file as its backup whatever happens.
      run_batch(flips_of(qnd, ".qnd", 12, seed++), v11 ? Mode::ToV20 : Mode::ToV11);
    }
  }
}

}  // namespace
