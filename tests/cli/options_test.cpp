// The option parser in-process: what a command line leaves behind, every
// spelling of every option and no other, and the fatal paths (with their
// exact messages) in death tests.
#include "cli/options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "cli/exit_capture.h"
#include "test_support/alloc_faults.h"
#include "test_support/run_modes.h"

namespace quendril {}
using namespace quendril;

namespace {

using Args = std::vector<std::string>;

// The member order is part of the test tables: a row such as {0, 0, 1, 0, 0, 0} sets decompress
// alone, so a new or moved member shifts the meaning of the rows and of flags_of.
struct Flags {
  bool help, v11, decompress, to_v11, to_v20, remove;
  // Comparing all members makes a flag set by mistake fail a case just as a missing one does.
  bool operator==(const Flags&) const = default;
};

// Modes are separate bits of one mask, so several can be given at once, as the row with -1.1,
// -C1.1 and -C2.0 expects.
bool given(const RunOptions& options, RunMode mode) { return (options.modes & mode_option_bit(mode)) != 0; }

Flags flags_of(const RunOptions& options) {
  // Positional initialisers: they must follow the order in which Flags declares its members.
  return {options.help,
          given(options, MODE_COMPRESS_V11),
          given(options, MODE_DECOMPRESS),
          given(options, MODE_CONVERT_V11),
          given(options, MODE_CONVERT_V20),
          options.remove};
}

// The file names are owned copies, but log points into the string handed to parse, so that string
// must outlive the outcome and stay unchanged while log is read.
struct Outcome {
  Args files;  // without the program name
  Flags flags;
  const char* log;  // null: no -LOG
};

// Parses "quendril" + args and gives what is left; the parser's copies are
// released again.
Outcome parse(const Args& args, std::string* log_file) {
  // Cases leave out the program name, so it is put in front here; the parser's file names then
  // start at index 1.
  Args all{"quendril"};
  all.insert(all.end(), args.begin(), args.end());
  ArgumentVector vector(all);
  int argc = vector.argc();
  char** argv = vector.argv();
  // Both arguments are in and out: argc becomes the count of what is left and argv is redirected,
  // while vector keeps the original array for the comparisons below.
  const RunOptions options = parse_options(&argc, &argv);
  Outcome outcome{{}, flags_of(options), nullptr};
  EXPECT_NE(argv, vector.argv()) << "the parser must hand back a new vector";
  EXPECT_STREQ(argv[0], "quendril");
  EXPECT_NE(argv[0], vector.argv()[0]) << "the program name must be a copy";
  // The names are copied into strings first, because the next lines release the texts they come
  // from.
  for (int i = 1; i < argc; ++i) outcome.files.push_back(argv[i]);
  // The texts go before the array, since their pointers are read from it; index 0 is included
  // because the program name is a copy too.
  for (int i = 0; i < argc; ++i) release_hook(argv[i]);
  release_hook(argv);
  if (options.log_file != nullptr) {
    *log_file = options.log_file;
    // Points at the caller's copy, not at options.log_file, which is released just below.
    outcome.log = log_file->c_str();
  }
  release_hook(options.log_file);
  return outcome;
}

// One command line and all it must leave behind; a null log expects that no log file was named.
struct CommandLineCase {
  Args args;
  Args files;
  Flags flags;
  const char* log;
};

TEST(ParseOptions, CommandLinesLeaveFileNamesFlagsAndLogFile) {
  const Flags none{};
  const CommandLineCase cases[] = {
      {{}, {}, none, nullptr},
      {{"a", "-D", "b"}, {"a", "b"}, {0, 0, 1, 0, 0, 0}, nullptr},
      {{"-LOG", "-D"}, {}, none, "-D"},  // the value is never taken for an option
      {{"-LOG", "-LOG", "x"}, {"x"}, none, "-LOG"},
      {{"-x", "--help", "-Help", "-Log", "/usage", "-C2", "-dd"},
       {"-x", "--help", "-Help", "-Log", "/usage", "-C2", "-dd"}, none, nullptr},
      {{"-LOG", "first.log", "a", "/log", "second.log"}, {"a"}, none, "second.log"},
      {{"-D", "-D", "/d", "-d", "x"}, {"x"}, {0, 0, 1, 0, 0, 0}, nullptr},
      {{"-1.1", "-C1.1", "-C2.0", "-R", "-H"}, {}, {1, 1, 0, 1, 1, 1}, nullptr},
      {{"z", "y", "-r", "x"}, {"z", "y", "x"}, {0, 0, 0, 0, 0, 1}, nullptr},
      {{"-log", ""}, {}, none, ""},
  };
  // The rows also fix precedence: with -LOG first.log a /log second.log, the later value wins and
  // a is the one file left. Repeating -D changes nothing.
  for (const auto& c : cases) {
    // Declared outside parse because outcome.log points into it until the end of this round.
    std::string log_file;
    const Outcome outcome = parse(c.args, &log_file);
    std::string line;
    for (const auto& arg : c.args) line += " " + arg;
    EXPECT_EQ(outcome.files, c.files) << line;
    EXPECT_EQ(outcome.flags, c.flags) << line;
    if (c.log == nullptr) {
      EXPECT_EQ(outcome.log, nullptr) << line;
    } else {
      // A fatal assertion, so a lost log file ends the test here with the command line in its
      // message.
      ASSERT_NE(outcome.log, nullptr) << line;
      EXPECT_STREQ(outcome.log, c.log) << line;
    }
  }
}

TEST(ParseOptions, EverySpellingSetsItsOwnVariable) {
  struct Spelling {
    std::vector<const char*> names;
    // A pointer to member lets one loop check a different flag for each row.
    bool Flags::*flag;
  };
  const Spelling spellings[] = {
      {{"-usage", "-help", "/help", "-HELP", "/HELP", "-h", "/h", "-H", "/H", "-?", "/?"}, &Flags::help},
      {{"-1.1", "/1.1"}, &Flags::v11},
      {{"-d", "/d", "-D", "/D"}, &Flags::decompress},
      {{"-c1.1", "/c1.1", "-C1.1", "/C1.1"}, &Flags::to_v11},
      {{"-c2.0", "/c2.0", "-C2.0", "/C2.0"}, &Flags::to_v20},
      {{"-r", "/r", "-R", "/R"}, &Flags::remove},
  };
  for (const auto& spelling : spellings) {
    for (const char* name : spelling.names) {
      std::string unused;
      // The trailing f shows that these options take no value: it must come back as a file name.
      const Outcome outcome = parse({name, "f"}, &unused);
      Flags expected{};
      // Starting from all false and setting one member means a spelling that also sets a second
      // flag fails.
      expected.*spelling.flag = true;
      EXPECT_EQ(outcome.flags, expected) << name;
      EXPECT_EQ(outcome.files, Args{"f"}) << name;
    }
  }
  // The log spellings need their own loop because they consume the next argument: run.log must
  // become the value and f must remain a file.
  for (const char* name : {"-log", "/log", "-LOG", "/LOG"}) {
    std::string log_file;
    const Outcome outcome = parse({name, "run.log", "f"}, &log_file);
    ASSERT_NE(outcome.log, nullptr) << name;
    EXPECT_STREQ(outcome.log, "run.log") << name;
    EXPECT_EQ(outcome.files, Args{"f"}) << name;
  }
}

TEST(ParseOptions, CallersTextsStayAsTheyWere) {
  ArgumentVector vector({"quendril", "-LOG", "l", "a"});
  char** original = vector.argv();
  char* texts[4];
  // Saves the four pointers before parsing, so that both the slots of the array and the texts
  // behind them can be checked afterwards.
  std::memcpy(texts, original, sizeof texts);
  int argc = vector.argc();
  char** argv = original;
  const RunOptions options = parse_options(&argc, &argv);
  // Four arguments less -LOG and its value leave two. This must hold before argv[1] is read.
  ASSERT_EQ(argc, 2);
  EXPECT_STREQ(argv[1], "a");
  EXPECT_NE(argv[1], texts[3]);
  EXPECT_NE(options.log_file, texts[2]);
  EXPECT_STREQ(options.log_file, "l");
  // The caller's array must keep its pointers in place: removing options happens in the new
  // vector, not by shifting this one.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(original[i], texts[i]);
  EXPECT_STREQ(texts[1], "-LOG");
  EXPECT_STREQ(texts[2], "l");
  for (int i = 0; i < argc; ++i) release_hook(argv[i]);
  release_hook(argv);
  release_hook(options.log_file);
}

TEST(ParseOptions, NoArgumentsAtAllGiveAnEmptyVector) {
  for (int count : {0, -1}) {
    int argc = count;
    // A valid array to start from, so the null argv expected below can come only from the parser.
    // With nothing allocated to hand back, there is nothing to release.
    char* dummy[] = {nullptr};
    char** argv = dummy;
    const RunOptions options = parse_options(&argc, &argv);
    EXPECT_EQ(argc, 0);
    EXPECT_EQ(argv, nullptr);
    EXPECT_EQ(flags_of(options), Flags{});
    EXPECT_EQ(options.log_file, nullptr);
  }
}

// The accepted spellings, each option's in one row.
const std::vector<std::vector<const char*>> ACCEPTED = {
    {"-usage", "-help", "/help", "-HELP", "/HELP", "-h", "/h", "-H", "/H", "-?", "/?"},
    {"-1.1", "/1.1"},
    {"-d", "/d", "-D", "/D"},
    {"-c1.1", "/c1.1", "-C1.1", "/C1.1"},
    {"-c2.0", "/c2.0", "-C2.0", "/C2.0"},
    {"-log", "/log", "-LOG", "/LOG"},
    {"-r", "/r", "-R", "/R"},
};

// Every spelling of the letters of `text` in either case.
std::vector<std::string> letter_cases(const std::string& text) {
  std::vector<std::string> spellings{""};
  // Each letter doubles the list and other characters just extend it: -help gives 16 spellings,
  // -1.1 only itself.
  for (char c : text) {
    std::vector<std::string> longer;
    for (const std::string& head : spellings) {
      longer.push_back(head + c);
      // The cast matters because isalpha is undefined for negative char values.
      if (std::isalpha(static_cast<unsigned char>(c))) {
        // In ASCII the two cases of a letter differ in this one bit: h is 0x68 and H is 0x48.
        longer.push_back(head + static_cast<char>(c ^ 0x20));
      }
    }
    spellings = longer;
  }
  return spellings;
}

// Only the accepted texts are options: every other letter case of them, the
// other prefix of -usage, doubled or missing prefixes and near names are
// file names.
TEST(OptionNamed, NoSpellingBeyondTheAcceptedOnes) {
  std::vector<std::string> accepted;
  for (const auto& row : ACCEPTED) accepted.insert(accepted.end(), row.begin(), row.end());
  std::vector<std::string> others = {"/usage", "--help", "//h", "-", "/", "", "h", "help", "\\h", "-C2",
                                     "-dd", "-c1.1x", "-C1.0", "-logs", "-R ", " -R", "-1.10", "-c20", "-2.0",
                                     "/2.0", "-cc1.1", "-c2.00", "-C"};
  for (const std::string& text : accepted) {
    for (const std::string& spelling : letter_cases(text)) {
      // Accepted spellings are filtered out against the whole list, not just their own row.
      // Duplicates may stay: -help and -HELP both yield the same 14 rejected spellings.
      if (std::find(accepted.begin(), accepted.end(), spelling) == accepted.end()) others.push_back(spelling);
    }
  }
  // Guards the generator: if letter_cases stopped producing variants, the loop below would pass
  // while testing little more than the fixed names.
  EXPECT_GT(others.size(), 60u);  // -usage alone has 31 other spellings
  for (const std::string& text : others) EXPECT_EQ(option_named(text.c_str()).name, OptionName::NONE) << text;
  for (const std::string& text : accepted) EXPECT_NE(option_named(text.c_str()).name, OptionName::NONE) << text;
}

// ---- fatal paths ----

void parse_in_child(const Args& args, std::int64_t fail_nth) {
  // Unlike in parse, the arguments here already include the program name.
  ArgumentVector vector(args);
  int argc = vector.argc();
  char** argv = vector.argv();
  // Armed after the argument vector is built and right before the parser runs, so that the count
  // starts with the parser's first allocation.
  alloc_hook_fail_nth(fail_nth);
  parse_options(&argc, &argv);
}

// The arguments begin with the program name, which matters for counting: its copy is the second
// allocation.
struct FatalCase {
  Args args;
  std::int64_t fail_nth;  // 0: no allocation fails
  const char* message;
};

TEST(ParseOptionsDeathTest, ErrorsPrintOneMessageAndEndWithStatus1) {
  const FatalCase cases[] = {
      {{"p", "-LOG"}, 0, "argument required for -LOG option\n"},
      {{"p", "a", "-D", "/log"}, 0, "argument required for /log option\n"},
      // Allocations in order: the new vector, the program name, then the
      // copies of the second pass.
      {{"p", "a"}, 1, "out of memory while processing command line\n"},
      {{"p", "a"}, 2, "out of memory while processing command line\n"},
      {{"p", "a"}, 3, "out of memory while copying file names\n"},
      {{"p", "-LOG", "x.log", "a"}, 3, "out of memory while copying -LOG option"},
      {{"p", "a", "/log", "x.log"}, 4, "out of memory while copying /log option"},
      {{"p", "a", "b"}, 4, "out of memory while copying file names\n"},
  };
  // For p -LOG x.log a, the vector and p are allocations 1 and 2, so failing the third hits the
  // copy of x.log and the message names -LOG as it was typed.
  for (const auto& c : cases) {
    std::string line;
    for (const auto& arg : c.args) line += " " + arg;
    EXPECT_EQ(stdout_of_exit_1([&] { parse_in_child(c.args, c.fail_nth); }), c.message) << line;
  }
}

// The missing value is found before anything else: no copy of -LOG's earlier
// value is made, and no allocation at all fails.
TEST(ParseOptionsDeathTest, AMissingValueEndsTheRunBeforeAnyCopy) {
  // The first allocation is set to fail, which would print an out of memory message; getting the
  // missing-argument message instead proves that the check comes first, even though the earlier
  // -LOG x is complete.
  EXPECT_EQ(stdout_of_exit_1([] { parse_in_child({"p", "-D", "-LOG", "x", "-R", "a", "-LOG"}, 1); }),
            "argument required for -LOG option\n");
}

}  // namespace
