// File naming: extension search, letter case, completion of typed names and
// the output and backup names of every mode, plus the memory-short paths.
#include "files/file_naming.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cli/exit_capture.h"
#include "cli/options.h"
#include "test_support/alloc_faults.h"
#include "test_support/run_modes.h"

namespace quendril {}
using namespace quendril;

namespace {

// The mode of the option a case names ("" for none).
RunMode mode_of(const std::string& option) {
  if (option == "-1.1") return MODE_COMPRESS_V11;
  if (option == "-D") return MODE_DECOMPRESS;
  if (option == "-C1.1") return MODE_CONVERT_V11;
  if (option == "-C2.0") return MODE_CONVERT_V20;
  return MODE_COMPRESS_V20;
}

char* fresh_copy(const char* text) {
  char* copy = static_cast<char*>(alloc_hook(std::strlen(text) + 1));
  std::strcpy(copy, text);
  return copy;
}

// The name add_default_extensions makes of one typed name.
std::string completed(const char* typed, RunMode mode) {
  char* argv[2] = {fresh_copy("quendril"), fresh_copy(typed)};
  add_default_extensions(2, argv, mode);
  EXPECT_STREQ(argv[0], "quendril") << "the program name is not a file";
  std::string result = argv[1];
  release_hook(argv[0]);
  release_hook(argv[1]);
  return result;
}

std::string taken(char* name) {
  EXPECT_NE(name, nullptr);
  if (name == nullptr) return "(null)";
  std::string result = name;
  release_hook(name);
  return result;
}

TEST(FindExtension, StopsAtTheLastDotOrSeparator) {
  struct Case {
    const char* name;
    std::int32_t found, position;
  };
  const Case cases[] = {
      {"pic", 0, -1},      {"", 0, -1},        {"pic.gif", 1, 3},   {"a.b.c", 1, 3},
      {"pic.", 1, 3},      {".gif", 1, 0},     {"my.dir/pic", 0, 6}, {"my.dir\\pic", 0, 6},
      {"c:pic", 0, 1},     {"c:.x", 1, 2},     {"dir/", 0, 3},      {"d.x/y.z", 1, 5},
  };
  for (const auto& c : cases) {
    std::int32_t position = 99;
    EXPECT_EQ(find_extension(c.name, &position), c.found) << c.name;
    EXPECT_EQ(position, c.position) << c.name;
  }
}

TEST(LetterCase, OnlyAsciiLowerCaseCounts) {
  EXPECT_EQ(has_lower_case("pic"), 1);
  EXPECT_EQ(has_lower_case("PIC.gif"), 1);
  EXPECT_EQ(has_lower_case("zZ"), 1);
  EXPECT_EQ(has_lower_case("PIC"), 0);
  EXPECT_EQ(has_lower_case("123_{}`"), 0);
  EXPECT_EQ(has_lower_case("\xe9\xe0\xfa"), 0);
  EXPECT_EQ(has_lower_case(""), 0);

  char extension[] = ".qnd";
  match_extension_case("Pic", extension);
  EXPECT_STREQ(extension, ".qnd");
  match_extension_case("PIC\xe9", extension);
  EXPECT_STREQ(extension, ".QND");
  char mixed[] = ".a1z\xe9";
  match_extension_case("1", mixed);
  EXPECT_STREQ(mixed, ".A1Z\xe9");
}

struct NamingCase {
  const char* mode;
  const char* typed;
  const char* input;   // the completed command-line name
  const char* backup;  // conversions only
  const char* output;
};

TEST(FileNaming, TypedNamesGiveTheirInputBackupAndOutputNames) {
  const NamingCase cases[] = {
      {"", "pic", "pic.gif", nullptr, "pic.qnd"},
      {"", "PIC", "PIC.GIF", nullptr, "PIC.QND"},
      {"", "Pic", "Pic.gif", nullptr, "Pic.qnd"},
      {"", "PIC.gif", "PIC.gif", nullptr, "PIC.qnd"},
      {"", "123", "123.GIF", nullptr, "123.QND"},
      {"", "a.b.c", "a.b.c", nullptr, "a.b.qnd"},
      {"", "pic.", "pic.", nullptr, "pic.qnd"},
      {"", "my.dir/pic", "my.dir/pic.gif", nullptr, "my.dir/pic.qnd"},
      {"", "c:pic", "c:pic.gif", nullptr, "c:pic.qnd"},
      {"", "DIR\\PIC", "DIR\\PIC.GIF", nullptr, "DIR\\PIC.QND"},
      {"", ".gif", ".gif", nullptr, ".qnd"},
      {"-1.1", "pic", "pic.gif", nullptr, "pic.qnd"},
      {"-D", "pic", "pic.qnd", nullptr, "pic.gif"},
      {"-D", "PIC", "PIC.QND", nullptr, "PIC.GIF"},
      {"-D", "x.foo", "x.foo", nullptr, "x.gif"},
      {"-C2.0", "PIC", "PIC.QND", "PIC.BAK", "PIC.QND"},
      {"-C2.0", "pic.x", "pic.x", "pic.bak", "pic.qnd"},
      {"-C1.1", "PIC", "PIC.QND", "PIC.BAK", "PIC.QND"},
      {"-C1.1", "pic.x", "pic.x", "pic.bak", "pic.qnd"},
      {"-C1.1", "X.foo", "X.foo", "X.bak", "X.qnd"},
  };
  for (const auto& c : cases) {
    const RunMode mode = mode_of(c.mode);
    const std::string where = std::string(c.mode) + " " + c.typed;
    const std::string input = completed(c.typed, mode);
    EXPECT_EQ(input, c.input) << where;
    if (c.backup == nullptr) {
      EXPECT_EQ(taken(output_name(input.c_str(), mode)), c.output) << where;
    } else {
      // A conversion reads the file under its backup name and derives the
      // output name from that.
      const std::string backup = taken(backup_name(input.c_str()));
      EXPECT_EQ(backup, c.backup) << where;
      EXPECT_EQ(taken(output_name(backup.c_str(), mode)), c.output) << where;
    }
  }
}

TEST(FileNaming, EveryFileNameIsCompletedAndTheOldTextReplaced) {
  char* argv[4] = {fresh_copy("quendril"), fresh_copy("a"), fresh_copy("B.qnd"), fresh_copy("c")};
  const char* old_first = argv[1];
  add_default_extensions(4, argv, MODE_COMPRESS_V20);
  EXPECT_NE(static_cast<const char*>(argv[1]), old_first);
  EXPECT_STREQ(argv[1], "a.gif");
  EXPECT_STREQ(argv[2], "B.qnd");
  EXPECT_STREQ(argv[3], "c.gif");
  for (char* name : argv) release_hook(name);
}

TEST(FileNaming, ReplacedNamesHaveRoomForTheLongestExtension) {
  // The new name is sized from the old one: a one-character extension
  // replaced by four characters must still fit (checked by the sanitizers).
  EXPECT_EQ(taken(replace_extension("a.", ".bak")), "a.bak");
  EXPECT_EQ(taken(replace_extension(".", ".QND")), ".QND");
}

TEST(FileNaming, ShortMemoryGivesNoName) {
  alloc_hook_fail_nth(1);
  EXPECT_EQ(completed_name("pic", MODE_COMPRESS_V20), nullptr);
  alloc_hook_fail_nth(1);
  EXPECT_EQ(replace_extension("pic.gif", ".qnd"), nullptr);
  alloc_hook_fail_nth(1);
  EXPECT_EQ(backup_name("pic.gif"), nullptr);
  alloc_hook_fail_nth(1);
  EXPECT_EQ(output_name("pic.gif", MODE_DECOMPRESS), nullptr);
  alloc_hook_fail_nth(0);
}

TEST(FileNamingDeathTest, MemoryShortWhileCompletingEndsTheRun) {
  const std::string output = stdout_of_exit_1([] {
    char* argv[3] = {fresh_copy("quendril"), fresh_copy("a"), fresh_copy("b")};
    alloc_hook_fail_nth(2);  // the second name
    add_default_extensions(3, argv, MODE_COMPRESS_V20);
  });
  EXPECT_EQ(output, "out of memory while parsing command line arguments");
}

// Names are completed before they are renamed; one that was not (a fault of
// its caller) keeps all of itself, never losing a part that looks like an
// extension of its directory.
TEST(FileNaming, ANameWithoutExtensionKeepsAllOfItself) {
  EXPECT_EQ(taken(replace_extension("dir.x/pic", ".qnd")), "dir.x/pic.qnd");
  EXPECT_EQ(taken(replace_extension("DIR.X/PIC", ".bak")), "DIR.X/PIC.BAK");
}

}  // namespace
