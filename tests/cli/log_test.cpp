// The log writer in-process, and the banner and mode lines that each run of
// the program appends.
#include "cli/log.h"

#include <gtest/gtest.h>

#include <string>

#include "cli/options.h"
#include "test_support/run_program.h"
#include "test_support/temp_dir.h"

namespace quendril {}
using namespace quendril;

namespace {

std::string text_of(const TempDir& dir, const std::string& name) {
  const auto bytes = dir.read_file(name);
  return std::string(bytes.begin(), bytes.end());
}

class LogLine : public ::testing::Test {
 protected:
  TempDir dir;
  std::string name;
  void use_log(const std::string& path) {
    name = path;
    log_use_file(name.c_str());
  }
  void TearDown() override { log_use_file(nullptr); }
};

TEST_F(LogLine, AppendsEachTextUnchangedAfterWhatWasThere) {
  dir.write_file("run.log", {'o', 'l', 'd', '\n'});
  use_log(dir.path("run.log"));
  log_line("file 100%s%d.gif:");
  log_line(" ");
  log_line("completed, 1 image (50% savings)\n");
  EXPECT_EQ(text_of(dir, "run.log"), "old\nfile 100%s%d.gif: completed, 1 image (50% savings)\n");
}

// One line per file whatever its name holds: control bytes and backslashes
// are escaped, all but the newline that ends a text.
TEST_F(LogLine, EscapesControlBytesAndBackslashesButTheClosingNewline) {
  use_log(dir.path("run.log"));
  log_line("file a\nb\\c\td\re\x01\x1f\x7f\xc3\xa9:");
  log_line(" failed - ");
  log_line("will not overwrite existing output file a\nb.qnd\n");
  EXPECT_EQ(text_of(dir, "run.log"),
            "file a\\nb\\\\c\\td\\re\\001\\037\\177\xc3\xa9: failed - "
            "will not overwrite existing output file a\\nb.qnd\n");
}

TEST_F(LogLine, DoesNothingWithoutALogFile) {
  log_use_file(nullptr);
  log_line("nothing\n");
  EXPECT_TRUE(dir.list().empty());
}

TEST_F(LogLine, AnUnopenableLogIsSkippedSilently) {
  use_log(dir.path("missing/run.log"));
  testing::internal::CaptureStdout();
  log_line("lost\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(dir.list().empty());
  // The log only starts receiving once it can be opened.
  use_log(dir.root());  // a directory cannot be opened for appending
  log_line("lost too\n");
  use_log(dir.path("run.log"));
  log_line("kept\n");
  EXPECT_EQ(text_of(dir, "run.log"), "kept\n");
}

// The per-run lines of the program: its banner line and its mode line, then
// one line per file.
const char* const BANNER = "QUENDRIL 2.0, a lossless GIF file compressor\n";

TEST(LogOfARun, TwoRunsAppendTheirLinesInOrder) {
  TempDir dir;
  ASSERT_EQ(run_program(QUENDRIL_BINARY, {"-LOG", "run.log", "a%s"}, dir.root()).status, 1);
  ASSERT_EQ(run_program(QUENDRIL_BINARY, {"b", "-D", "-LOG", "run.log"}, dir.root()).status, 1);
  EXPECT_EQ(text_of(dir, "run.log"), std::string(BANNER) +
                                         "Compressing GIF files to version 2.0 format.\n"
                                         "file a%s.gif: failed - unable to open file\n" +
                                         BANNER +
                                         "Decompressing QND files.\n"
                                         "file b.qnd: failed - unable to open file\n");
  EXPECT_EQ(dir.list(), std::vector<std::string>{"run.log"});
}

TEST(LogOfARun, AMissingLogDirectoryChangesNothingOnTheConsole) {
  TempDir dir;
  const ProgramResult plain = run_program(QUENDRIL_BINARY, {"-C1.1", "x"}, dir.root());
  const ProgramResult logged = run_program(QUENDRIL_BINARY, {"-C1.1", "-LOG", "no/such/dir/run.log", "x"}, dir.root());
  EXPECT_EQ(logged.status, plain.status);
  EXPECT_EQ(logged.output, plain.output);
  EXPECT_NE(plain.output.find("file x.qnd:\n"), std::string::npos) << plain.output;
  EXPECT_TRUE(dir.list().empty());
}

TEST(LogOfARun, WithoutLogOptionNoFileIsMade) {
  TempDir dir;
  const ProgramResult result = run_program(QUENDRIL_BINARY, {"x", "-R", "-D"}, dir.root());
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.output.find("file x.qnd:\n\tunable to open file\n"), std::string::npos) << result.output;
  EXPECT_TRUE(dir.list().empty());
}

TEST(LogOfARun, HelpWritesNoLog) {
  TempDir dir;
  EXPECT_EQ(run_program(QUENDRIL_BINARY, {"-LOG", "run.log", "-H", "x"}, dir.root()).status, 1);
  EXPECT_TRUE(dir.list().empty());
}

}  // namespace
