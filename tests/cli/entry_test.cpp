// The program entry: help pages, mode check, banner, mode line, file order and
// exit status, run as the built program; start-up allocation failures
// in-process in death tests.
#include "cli/entry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cli/exit_capture.h"
#include "cli/help_pages.h"
#include "test_support/alloc_faults.h"
#include "model/model11.h"
#include "model/model20.h"
#include "test_support/run_program.h"
#include "test_support/temp_dir.h"

namespace quendril {}
using namespace quendril;

namespace {

using Args = std::vector<std::string>;

// It has no trailing newline and is compared with the whole output, so a refused command line
// prints this text alone, without the banner.
const std::string INVALID = "invalid command line - type QUENDRIL -H for instructions";

// Binary mode keeps every byte as stored. A missing transcript is recorded as a failure without
// stopping the test, and the empty string returned then makes the caller's comparison fail too.
std::string transcript(const std::string& name) {
  const std::string path = std::string(QUENDRIL_SOURCE_DIR) + "/tests/cli/transcripts/" + name + ".stdout.exact";
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "missing transcript " << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The array must end with a null pointer. Nothing is put between the entries, so each has to carry
// its own newline.
std::string joined(const char* const* lines) {
  std::string text;
  for (; *lines != nullptr; ++lines) text += *lines;
  return text;
}

std::string banner() { return joined(banner_lines); }

// The program starts in the temporary directory, so relative names in args refer to files there,
// and the default input gives end of file at once.
ProgramResult run(const TempDir& dir, const Args& args, const std::string& input = "") {
  return run_program(QUENDRIL_BINARY, args, dir.root(), input);
}

std::string describe(const Args& args) {
  std::string line = "quendril";
  for (const auto& arg : args) line += " " + arg;
  return line;
}

// Golden transcripts: the exact bytes of a few command lines' output, kept as
// files so that a changed text shows up as a readable diff.
TEST(Transcripts, OutputMatchesByteForByte) {
  struct Case {
    const char* name;
    Args args;
    const char* input;
    int status;
  };
  const Case cases[] = {
      {"help", {"-H"}, "text typed before return\n\n", 1},
      {"invalid_mode", {"-D", "-C1.1", "x"}, "", 1},
      {"missing_file", {"x"}, "", 1},
      {"convert_missing_file", {"-C2.0", "-LOG", "run.log", "Y"}, "", 1},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const ProgramResult result = run(dir, c.args, c.input);
    EXPECT_EQ(result.status, c.status) << c.name;
    EXPECT_EQ(result.output, transcript(c.name)) << c.name;
  }
}

// The expected text comes from the arrays linked into this test and the output from the built
// program. The second check ties the stored transcript to the same text, so the later help tests
// can compare with it alone. No prompt follows the third page.
TEST(HelpPages, AreThePagesAndPromptsInOrder) {
  std::string expected = joined(help_page_1) + help_prompt_1 + joined(help_page_2) + help_prompt_2 + joined(help_page_3);
  TempDir dir;
  EXPECT_EQ(run(dir, {"-H"}, "\n\n").output, expected);
  EXPECT_EQ(transcript("help"), expected);
}

// The order of the checks matters: -D -C1.1 names two modes but no file, and gets the help rather
// than the mode error. A help switch also wins over a file that exists, as with pic /?.
TEST(HelpPages, ShownWhenAskedForOrNoFileIsNamed) {
  const std::string help = transcript("help");
  const Args cases[] = {
      {}, {"-H"}, {"-D"}, {"-LOG", "run.log"}, {"-H", "pic"}, {"pic", "/?"}, {"-D", "-C1.1"}, {"-usage", "-1.1", "-C2.0"},
  };
  for (const auto& args : cases) {
    TempDir dir;
    dir.write_file("pic.gif", {'G', 'I', 'F', '8', '9', 'a'});
    const ProgramResult result = run(dir, args);
    EXPECT_EQ(result.status, 1) << describe(args);
    EXPECT_EQ(result.output, help) << describe(args);
    // Neither an output file nor run.log may appear when the help is shown.
    EXPECT_EQ(dir.list(), std::vector<std::string>{"pic.gif"}) << describe(args);
  }
}

// There are two prompts, so the inputs cover end of file at both, one line only, exactly two lines
// and lines left over. The typed "-D x" must not be taken as arguments.
TEST(HelpPages, WhateverIsTypedAtThePromptsAllThreePagesFollow) {
  const std::string help = transcript("help");
  for (const char* input : {"", "\n", "no newline at all", "first\nsecond\n", "1\n2\n3\n4\n", "-D x\n"}) {
    TempDir dir;
    const ProgramResult result = run(dir, {"-H"}, input);
    EXPECT_EQ(result.status, 1) << '"' << input << '"';
    EXPECT_EQ(result.output, help) << '"' << input << '"';
  }
}

// Switches match in either case and with - or /. Repeating a mode is no conflict, as the mode line
// test shows, so in -d -D /c1.1 it is the last switch that causes the refusal.
TEST(ModeCheck, MoreThanOneModeIsRefused) {
  const Args cases[] = {
      {"-D", "-C1.1", "x"}, {"-1.1", "-D", "x"}, {"x", "-C1.1", "-C2.0"}, {"-1.1", "-c2.0", "x", "y"},
      {"-d", "-D", "/c1.1", "x"},
  };
  for (const auto& args : cases) {
    TempDir dir;
    const ProgramResult result = run(dir, args);
    EXPECT_EQ(result.status, 1) << describe(args);
    EXPECT_EQ(result.output, INVALID) << describe(args);
  }
}

TEST(ModeLine, EachModeIsAnnouncedAfterTheBanner) {
  struct Case {
    Args args;
    const char* line;
  };
  const Case cases[] = {
      {{"x"}, "Compressing GIF files to version 2.0 format.\n"},
      {{"-1.1", "x"}, "Compressing GIF files to version 1.1 format.\n"},
      {{"-1.1", "/1.1", "x"}, "Compressing GIF files to version 1.1 format.\n"},
      {{"-d", "-D", "x"}, "Decompressing QND files.\n"},
      {{"-C1.1", "x"}, "Converting QND files to version 1.1 format.\n"},
      {{"x", "/c2.0"}, "Converting QND files to version 2.0 format.\n"},
      {{"-R", "x", "-LOG", "l"}, "Compressing GIF files to version 2.0 format.\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const ProgramResult result = run(dir, c.args);
    // The comparison ends at the dot after x, so it holds whichever extension the mode adds, and
    // the error for the absent file is left out.
    const std::string start = banner() + c.line + "file x.";
    EXPECT_EQ(result.output.substr(0, start.size()), start) << describe(c.args);
  }
}

// The names are given as b then A, against their sorted order, so a program that sorted them would
// fail. The extension follows the case of the name: A finds A.GIF and makes A.QND.
TEST(FileLoop, FilesFollowInCommandLineOrderAndTheStatusTellsIfAnyFailed) {
  const std::string sample = std::string(QUENDRIL_SOURCE_DIR) + "/samples/rings.gif";
  ASSERT_TRUE(std::filesystem::exists(sample)) << sample;
  {
    TempDir dir;
    std::filesystem::copy_file(sample, dir.path("b.gif"));
    std::filesystem::copy_file(sample, dir.path("A.GIF"));
    const ProgramResult result = run(dir, {"b", "A"});
    EXPECT_EQ(result.status, 0) << result.output;
    const auto b = result.output.find("file b.gif:\n");
    const auto a = result.output.find("file A.GIF:\n");
    ASSERT_NE(b, std::string::npos) << result.output;
    // Both positions must be real before they are compared: npos is the largest value, so a
    // missing A.GIF line would otherwise pass as coming after b.
    ASSERT_NE(a, std::string::npos) << result.output;
    EXPECT_LT(b, a);
    EXPECT_TRUE(dir.exists("b.qnd"));
    EXPECT_TRUE(dir.exists("A.QND"));
  }
  {
    TempDir dir;
    std::filesystem::copy_file(sample, dir.path("good.gif"));
    // The failing file comes first, so status 1 shows that a later success does not clear the
    // failure.
    const ProgramResult result = run(dir, {"missing", "good"});
    EXPECT_EQ(result.status, 1);
    const auto failed = result.output.find("file missing.gif:\n\tunable to open file\nfile good.gif:\n");
    EXPECT_NE(failed, std::string::npos) << result.output;
    EXPECT_TRUE(dir.exists("good.qnd")) << "a failed file must not stop the run";
  }
}

// ---- start-up allocation failures, in-process ----

template <typename Create, typename Model>
std::int64_t allocations_of(Create create, Model*) {
  // The count is a difference, so earlier allocations do not matter. The pointer parameter only
  // supplies the type and is never read.
  const std::int64_t before = alloc_hook_calls();
  Model* model = create();
  const std::int64_t count = alloc_hook_calls() - before;
  // The successors go first because their address is read from the model.
  release_hook(model->successors);
  release_hook(model);
  return count;
}

void run_entry(std::int64_t fail_nth) {
  ArgumentVector vector({"quendril", "x"});
  // The fault is armed after the vector is built, just before the entry runs, so that n refers to
  // the entry's own allocations.
  alloc_hook_fail_nth(fail_nth);
  quendril_main(vector.argc(), vector.argv());
}

TEST(StartUpDeathTest, ShortMemoryForTheCodingStateEndsTheRun) {
  // quendril x: the parser makes three allocations (vector, program name, x)
  // and the completion of x one more; then come the LzwState and the models.
  const std::int64_t first = 5;
  // The 1 is the LzwState. If each model took two allocations, count would be 5 and the loop would
  // fail numbers 5 to 9.
  const std::int64_t count = 1 + allocations_of(model11_create, static_cast<Model11*>(nullptr)) +
                             allocations_of(model20_create, static_cast<Model20*>(nullptr));
  // A hook that counted nothing would give 1 here and shrink the sweep unnoticed.
  ASSERT_GE(count, 3);
  for (std::int64_t n = first; n < first + count; ++n) {
    // The text has to be compared as well, since a run that got past start-up would also end with
    // status 1 for the missing x.
    EXPECT_EQ(stdout_of_exit_1([n] { run_entry(n); }), banner() + "unable to allocate enough memory to start up")
        << "allocation " << n;
  }
  // The allocations before those belong to the command line.
  EXPECT_EQ(stdout_of_exit_1([] { run_entry(4); }), banner() + "out of memory while parsing command line arguments");
  // The third allocation fails before the banner is printed, the fourth after it, so only the
  // latter's expected text starts with the banner.
  EXPECT_EQ(stdout_of_exit_1([] { run_entry(3); }), "out of memory while copying file names\n");
}

}  // namespace
