// The option parser in-process: what a command line leaves behind, every
// spelling of every option, value-taking rows of all types, and the fatal
// paths (with their exact messages) in death tests.
#include "cli/options.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cli/exit_capture.h"
#include "common/alloc_hook.h"

namespace quendril {}
using namespace quendril;

namespace {

using Args = std::vector<std::string>;

void reset_options() {
  opt_help = opt_v11 = opt_decompress = opt_to_v11 = opt_to_v20 = opt_remove = 0;
  release_hook(opt_log_file);
  opt_log_file = nullptr;
}

struct Flags {
  std::int32_t help, v11, decompress, to_v11, to_v20, remove;
  bool operator==(const Flags&) const = default;
};

Flags current_flags() { return {opt_help, opt_v11, opt_decompress, opt_to_v11, opt_to_v20, opt_remove}; }

struct Outcome {
  Args files;  // without the program name
  Flags flags;
  const char* log;  // null: no -LOG
};

// Parses "quendril" + args with the program's table from a clean start and
// gives what is left; the parser's copies are released again.
Outcome parse(const Args& args, std::string* log_file) {
  reset_options();
  Args all{"quendril"};
  all.insert(all.end(), args.begin(), args.end());
  ArgumentVector vector(all);
  int argc = vector.argc();
  char** argv = vector.argv();
  parse_options(&argc, &argv, option_table);
  Outcome outcome{{}, current_flags(), nullptr};
  EXPECT_NE(argv, vector.argv()) << "the parser must hand back a new vector";
  EXPECT_STREQ(argv[0], "quendril");
  EXPECT_NE(argv[0], vector.argv()[0]) << "the program name must be a copy";
  for (int i = 1; i < argc; ++i) outcome.files.push_back(argv[i]);
  for (int i = 0; i < argc; ++i) release_hook(argv[i]);
  release_hook(argv);
  if (opt_log_file != nullptr) {
    *log_file = opt_log_file;
    outcome.log = log_file->c_str();
  }
  reset_options();
  return outcome;
}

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
  for (const auto& c : cases) {
    std::string log_file;
    const Outcome outcome = parse(c.args, &log_file);
    std::string line;
    for (const auto& arg : c.args) line += " " + arg;
    EXPECT_EQ(outcome.files, c.files) << line;
    EXPECT_EQ(outcome.flags, c.flags) << line;
    if (c.log == nullptr) {
      EXPECT_EQ(outcome.log, nullptr) << line;
    } else {
      ASSERT_NE(outcome.log, nullptr) << line;
      EXPECT_STREQ(outcome.log, c.log) << line;
    }
  }
}

TEST(ParseOptions, EverySpellingSetsItsOwnVariable) {
  struct Spelling {
    std::vector<const char*> names;
    std::int32_t Flags::*flag;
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
      const Outcome outcome = parse({name, "f"}, &unused);
      Flags expected{};
      expected.*spelling.flag = 1;
      EXPECT_EQ(outcome.flags, expected) << name;
      EXPECT_EQ(outcome.files, Args{"f"}) << name;
    }
  }
  for (const char* name : {"-log", "/log", "-LOG", "/LOG"}) {
    std::string log_file;
    const Outcome outcome = parse({name, "run.log", "f"}, &log_file);
    ASSERT_NE(outcome.log, nullptr) << name;
    EXPECT_STREQ(outcome.log, "run.log") << name;
    EXPECT_EQ(outcome.files, Args{"f"}) << name;
  }
}

TEST(ParseOptions, CallersTextsStayAsTheyWere) {
  reset_options();
  ArgumentVector vector({"quendril", "-LOG", "l", "a"});
  char** original = vector.argv();
  char* texts[4];
  std::memcpy(texts, original, sizeof texts);
  int argc = vector.argc();
  char** argv = original;
  parse_options(&argc, &argv, option_table);
  ASSERT_EQ(argc, 2);
  EXPECT_STREQ(argv[1], "a");
  EXPECT_NE(argv[1], texts[3]);
  EXPECT_NE(opt_log_file, texts[2]);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(original[i], texts[i]);
  EXPECT_STREQ(texts[1], "-LOG");
  EXPECT_STREQ(texts[2], "l");
  for (int i = 0; i < argc; ++i) release_hook(argv[i]);
  release_hook(argv);
  reset_options();
}

TEST(ParseOptions, NoArgumentsAtAllGiveAnEmptyVector) {
  for (int count : {0, -1}) {
    int argc = count;
    char* dummy[] = {nullptr};
    char** argv = dummy;
    parse_options(&argc, &argv, option_table);
    EXPECT_EQ(argc, 0);
    EXPECT_EQ(argv, nullptr);
  }
}

TEST(ParseOptions, WithoutATableEveryArgumentIsAFileName) {
  reset_options();
  ArgumentVector vector({"quendril", "-D", "-LOG"});
  int argc = vector.argc();
  char** argv = vector.argv();
  parse_options(&argc, &argv, nullptr);
  ASSERT_EQ(argc, 3);
  EXPECT_STREQ(argv[1], "-D");
  EXPECT_STREQ(argv[2], "-LOG");
  EXPECT_EQ(opt_decompress, 0);
  for (int i = 0; i < argc; ++i) release_hook(argv[i]);
  release_hook(argv);
}

// Rows of the types the program's own table does not use.
std::int32_t number = 0;
std::int32_t switched = 0;
const OptionSpec typed_table[] = {
    {"-n", OPTION_INT, &number},  {"-l", OPTION_LONG, &number}, {"-off", OPTION_CLEAR, &switched},
    {"-on", OPTION_SET, &switched}, {"-bad", 9, &switched},      {nullptr, OPTION_SET, nullptr},
};

TEST(ParseOptions, IntegerAndClearRows) {
  struct Case {
    Args args;
    std::int32_t number, switched;
    Args files;
  };
  const Case cases[] = {
      {{"-n", "+7"}, 7, 1, {}},
      {{"-l", "-7", "f"}, -7, 1, {"f"}},
      {{"-n", "1", "-n", "2147483647"}, 2147483647, 1, {}},
      {{"-on", "-off"}, 0, 0, {}},
      {{"-off", "-on"}, 0, 1, {}},
  };
  for (const auto& c : cases) {
    number = 0;
    switched = 1;
    Args all{"p"};
    all.insert(all.end(), c.args.begin(), c.args.end());
    ArgumentVector vector(all);
    int argc = vector.argc();
    char** argv = vector.argv();
    parse_options(&argc, &argv, typed_table);
    EXPECT_EQ(number, c.number);
    EXPECT_EQ(switched, c.switched);
    Args files;
    for (int i = 1; i < argc; ++i) files.push_back(argv[i]);
    EXPECT_EQ(files, c.files);
    for (int i = 0; i < argc; ++i) release_hook(argv[i]);
    release_hook(argv);
  }
}

TEST(ParseInteger, AcceptsSignedDecimalsUpToTheLargest32BitValue) {
  struct Case {
    const char* text;
    std::int32_t ok, value;
  };
  const Case cases[] = {
      {"+7", 1, 7},     {"-7", 1, -7},      {"2147483647", 1, 2147483647}, {"-2147483647", 1, -2147483647},
      {"0", 1, 0},      {"007", 1, 7},      {"", 0, 0},                    {"-", 0, 0},
      {"+", 0, 0},      {"7x", 0, 0},       {" 7", 0, 0},                  {"7 ", 0, 0},
      {"--7", 0, 0},    {"+-7", 0, 0},      {"2147483648", 0, 0},          {"-2147483648", 0, 0},
      {"99999999999", 0, 0},
  };
  for (const auto& c : cases) {
    std::int32_t value = 12345;
    EXPECT_EQ(parse_integer(c.text, &value), c.ok) << '"' << c.text << '"';
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

// ---- fatal paths ----

void parse_in_child(const Args& args, const OptionSpec* table, std::int64_t fail_nth) {
  ArgumentVector vector(args);
  int argc = vector.argc();
  char** argv = vector.argv();
  alloc_hook_fail_nth(fail_nth);
  parse_options(&argc, &argv, table);
}

struct FatalCase {
  Args args;
  const OptionSpec* table;
  std::int64_t fail_nth;  // 0: no allocation fails
  const char* message;
};

TEST(ParseOptionsDeathTest, ErrorsPrintOneMessageAndEndWithStatus1) {
  const FatalCase cases[] = {
      {{"p", "-LOG"}, option_table, 0, "argument required for -LOG option\n"},
      {{"p", "a", "-D", "/log"}, option_table, 0, "argument required for /log option\n"},
      {{"p", "-n", "7x"}, typed_table, 0, "invalid integer for -n option\n"},
      {{"p", "-l", "-off"}, typed_table, 0, "invalid integer for -l option\n"},
      {{"p", "-n"}, typed_table, 0, "argument required for -n option\n"},
      {{"p", "-bad"}, typed_table, 0, "error: unknown option type 9\n"},
      // Allocations in order: the new vector, the program name, then the
      // copies of the second pass.
      {{"p", "a"}, option_table, 1, "out of memory while processing command line\n"},
      {{"p", "a"}, option_table, 2, "out of memory while processing command line\n"},
      {{"p", "a"}, option_table, 3, "out of memory while copying file names\n"},
      {{"p", "-LOG", "x.log", "a"}, option_table, 3, "out of memory while copying -LOG option"},
      {{"p", "a", "/log", "x.log"}, option_table, 4, "out of memory while copying /log option"},
      {{"p", "a", "b"}, option_table, 4, "out of memory while copying file names\n"},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& arg : c.args) line += " " + arg;
    EXPECT_EQ(stdout_of_exit_1([&] { parse_in_child(c.args, c.table, c.fail_nth); }), c.message) << line;
  }
}

void report_flags_at_exit() { std::printf("[flags %d %d]", opt_decompress, opt_remove); }

TEST(ParseOptionsDeathTest, AMissingValueEndsTheRunBeforeAnyFlagIsSet) {
  const std::string output = stdout_of_exit_1([] {
    std::atexit(report_flags_at_exit);
    parse_in_child({"p", "-D", "-R", "a", "-LOG"}, option_table, 0);
  });
  EXPECT_EQ(output, "argument required for -LOG option\n[flags 0 0]");
}

}  // namespace
