// Runs over many files on several workers, through the built program: for
// the same command and files, QUENDRIL_THREADS at 3 and at its default give
// the very files, console text, log and exit status of QUENDRIL_THREADS=1
// over files that share names (the corpus in every mode is
// tests/cli/corpus_test.cpp). An
// interruption with 8 workers at many moments leaves every file finished or
// untouched, and a run of 10,000 files keeps within 64 descriptors.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "test_support/child_process.h"
#include "test_support/batch_runs.h"
#include "test_support/gif_builder.h"
#include "test_support/quendril_run.h"

namespace quendril {}
using namespace quendril;

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

const fs::path corpus_dir{QUENDRIL_CORPUS_DIR};

Bytes read_bytes(const fs::path& path) { return read_path_bytes(path); }

// The thread settings compared with QUENDRIL_THREADS=1.
const char* const kThreads[] = {"3", ""};

// A table's test over the shared corpus, skipped where the corpus is not.
template <typename Case>
class CorpusTableTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    if (!fs::is_directory(corpus_dir / "valid"))
      GTEST_SKIP() << "GIF corpus not found at " << corpus_dir << " (it sits beside the checkout, not in it)";
  }
};

// Files that share a name, in one run. The directory holds pic.gif, PIC.GIF
// (another GIF), other.gif, link.gif (a hard link to pic.gif), a.qnd and
// pic.qnd made from pic.gif.
struct NameCase {
  const char* name;
  std::vector<std::string> args;
};

const NameCase kNameCases[] = {
    {"NameGivenTwice", {"pic", "other", "pic"}},
    {"WithAndWithoutExtension", {"pic", "other", "pic.gif"}},
    {"LetterCase", {"PIC.GIF", "other", "pic.gif"}},
    {"ConvertTheSameFileTwice", {"-C1.1", "pic", "pic"}},
    {"HardLinks", {"link", "other", "pic"}},
    {"RemovingHardLinks", {"-R", "link", "other", "pic"}},
    {"OutputIsAnotherInput", {"-D", "a", "pic", "a.gif"}},
};

Bytes small_gif(int which) {
  std::vector<fs::path> files;
  const fs::path data = fs::path(QUENDRIL_SOURCE_DIR) / "tests" / "data";
  for (const auto& entry : fs::directory_iterator(data))
    if (entry.path().extension() == ".gif") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return read_bytes(files[static_cast<std::size_t>(which) % files.size()]);
}

RunOutcome run_name_case(const NameCase& name_case, const std::string& threads) {
  TempDir dir;
  dir.write_file("pic.gif", small_gif(0));
  dir.write_file("a.gif", small_gif(1));
  run_with_threads(dir, "1", {"pic", "a"});
  fs::remove(dir.path("a.gif"));
  dir.write_file("PIC.GIF", small_gif(2));
  dir.write_file("other.gif", small_gif(3));
  fs::create_hard_link(dir.path("pic.gif"), dir.path("link.gif"));
  if (name_case.args[0] == "-C1.1") fs::remove(dir.path("pic.gif"));
  if (name_case.args[0] != "-D" && name_case.args[0] != "-C1.1") fs::remove(dir.path("pic.qnd"));
  std::vector<std::string> args{"-LOG", "run.log"};
  args.insert(args.end(), name_case.args.begin(), name_case.args.end());
  return outcome_of(dir, run_with_threads(dir, threads, args));
}

class BatchNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(BatchNames, KeepTheirOrder) {
  const RunOutcome one_at_a_time = run_name_case(GetParam(), "1");
  for (const char* threads : kThreads) {
    SCOPED_TRACE(std::string("QUENDRIL_THREADS=") + threads);
    expect_same(one_at_a_time, run_name_case(GetParam(), threads));
  }
}

INSTANTIATE_TEST_SUITE_P(Shared, BatchNames, ::testing::ValuesIn(kNameCases),
                         [](const ::testing::TestParamInfo<NameCase>& param) { return std::string(param.param.name); });

// A value that is no number of workers is told in one line, and the run
// goes on as by default.
TEST(BatchThreads, ABadValueIsToldAndTheDefaultUsed) {
  for (const char* value : {"many", "-2", "3x", "99999"}) {
    SCOPED_TRACE(value);
    TempDir dir;
    dir.write_file("one.gif", small_gif(0));
    dir.write_file("two.gif", small_gif(1));
    const std::string err_path = dir.path("stderr.txt");
    const int err_fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int out_fd = ::open("/dev/null", O_WRONLY);
    const pid_t pid = start_child("/usr/bin/env", {std::string("QUENDRIL_THREADS=") + value, QUENDRIL_BINARY, "one", "two"},
                                  dir.root(), out_fd, err_fd);
    ::close(err_fd);
    ::close(out_fd);
    EXPECT_EQ(wait_child(pid), 0);
    const Bytes err = read_bytes(err_path);
    EXPECT_EQ(std::string(err.begin(), err.end()),
              std::string("quendril: QUENDRIL_THREADS=") + value +
                  " is not a whole number from 0 to 1024; using one worker per processor\n");
    EXPECT_TRUE(dir.exists("one.qnd") && dir.exists("two.qnd"));
  }
}

// Copies of the corpus's valid files, c0-*.gif, c1-*.gif and so on.
std::vector<std::string> copy_corpus(const TempDir& dir, int copies) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(corpus_dir / "valid")) {
    if (entry.path().extension() != ".gif") continue;
    const Bytes bytes = read_bytes(entry.path());
    for (int copy = 0; copy < copies; ++copy) {
      names.push_back("c" + std::to_string(copy) + "-" + entry.path().filename().string());
      dir.write_file(names.back(), bytes);
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

// What an interrupted run must leave: no partial or private file; every
// file either converted (its .qnd there and reported as completed on the
// console and in the log) or untouched (its GIF there); the GIF gone only
// with its .qnd published; and every .qnd decoding back to a GIF.
void expect_nothing_lost(const TempDir& dir, const std::vector<std::string>& names, const std::string& console) {
  const Bytes log_bytes = read_bytes(dir.path("run.log"));
  const std::string log(log_bytes.begin(), log_bytes.end());
  for (const std::string& name : dir.list()) {
    EXPECT_EQ(name.find(".partial-"), std::string::npos) << name;
    EXPECT_EQ(name.find(".removing-"), std::string::npos) << name;
  }
  std::vector<std::string> made;
  for (const std::string& name : names) {
    const std::string qnd = name.substr(0, name.size() - 4) + ".qnd";
    if (!dir.exists(qnd)) {
      EXPECT_TRUE(dir.exists(name)) << name << " is gone without its .qnd";
      continue;
    }
    made.push_back(qnd);
    const std::string line = "file " + name + ":";
    const std::size_t at = console.find(line);
    ASSERT_NE(at, std::string::npos) << qnd << " was published but not reported";
    EXPECT_NE(console.find("\tcompleted", at), std::string::npos) << name;
    // " completed, ..." or, where -R keeps the old file, " failed - completed, ...".
    const std::size_t logged = log.find(line);
    ASSERT_NE(logged, std::string::npos) << name;
    const std::string result = log.substr(logged, log.find('\n', logged) - logged);
    EXPECT_TRUE(result.find(": completed") != std::string::npos || result.find(": failed - completed") != std::string::npos)
        << result;
  }
  if (made.empty()) return;
  // Every published file decodes (in a directory of their own).
  TempDir check;
  std::vector<std::string> args{"-D"};
  for (const std::string& qnd : made) {
    check.write_file(qnd, dir.read_file(qnd));
    args.push_back(qnd);
  }
  EXPECT_EQ(run_with_threads(check, "", args).status, 0);
}

// A signal and the moments, in milliseconds after the start, it comes at.
struct Interruption {
  int signal_number;
  std::vector<int> delays;
};

const Interruption kInterruptions[] = {
    {SIGTERM, {0, 5, 15, 30, 50, 80, 120, 170, 230, 300, 400}},
    {SIGINT, {10, 60, 150, 260}},
    {SIGHUP, {20, 100, 200, 350}},
};

class BatchInterruption : public CorpusTableTest<Interruption> {};

// The signal comes at many moments of a run with 8 workers and -R: while
// files are read, coded, published, their old files removed, their lines
// held or written.
TEST_P(BatchInterruption, LosesNothingAtAnyMoment) {
  const int signal_number = GetParam().signal_number;
  for (const int delay : GetParam().delays) {
    SCOPED_TRACE("after " + std::to_string(delay) + " ms");
    TempDir dir;
    const std::vector<std::string> names = copy_corpus(dir, 5);
    std::vector<std::string> args{"QUENDRIL_THREADS=8", QUENDRIL_BINARY, "-R", "-LOG", "run.log"};
    args.insert(args.end(), names.begin(), names.end());
    const std::string out_path = dir.path("console.txt");
    const int out_fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const pid_t pid = start_child("/usr/bin/env", args, dir.root(), out_fd);
    ::close(out_fd);
    ::usleep(static_cast<useconds_t>(delay * 1000));
    ::kill(pid, signal_number);
    const int status = wait_child(pid);
    // Either the signal ended it, or the run was over first (0, or 1 for
    // the files whose old file -R keeps).
    EXPECT_TRUE(status == 128 + signal_number || status == 0 || status == 1) << status;
    const Bytes console = read_bytes(out_path);
    fs::remove(out_path);
    expect_nothing_lost(dir, names, std::string(console.begin(), console.end()));
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, BatchInterruption, ::testing::ValuesIn(kInterruptions),
                         [](const ::testing::TestParamInfo<Interruption>& param) {
                           const int number = param.param.signal_number;
                           return std::string(number == SIGINT ? "SIGINT" : number == SIGTERM ? "SIGTERM" : "SIGHUP");
                         });

// A closed console ends a run of many workers as it ends one file at a
// time: by SIGPIPE, with nothing lost.
TEST(BatchClosedConsole, EndsTheRunBySigpipeLosingNothing) {
  if (!fs::is_directory(corpus_dir / "valid")) GTEST_SKIP() << "GIF corpus not found at " << corpus_dir;
  TempDir dir;
  const std::vector<std::string> names = copy_corpus(dir, 5);
  int pipe_ends[2];
  ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
  std::vector<std::string> args{"QUENDRIL_THREADS=8", QUENDRIL_BINARY, "-R", "-LOG", "run.log"};
  args.insert(args.end(), names.begin(), names.end());
  const pid_t pid = start_child("/usr/bin/env", args, dir.root(), pipe_ends[1]);
  ::close(pipe_ends[1]);
  std::string console(2000, '\0');
  std::size_t got = 0;
  while (got < console.size()) {
    const ssize_t n = ::read(pipe_ends[0], console.data() + got, console.size() - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  console.resize(got);
  ::close(pipe_ends[0]);
  EXPECT_EQ(wait_child(pid), 128 + SIGPIPE);
  // What the console did not show, the log does: check against it.
  const Bytes log_bytes = read_bytes(dir.path("run.log"));
  expect_nothing_lost(dir, names, std::string(log_bytes.begin(), log_bytes.end()) + console);
}

// Each entry of a folder: a file's bytes, or where a symbolic link leads.
std::map<std::string, std::string> entries_of(const TempDir& dir) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::directory_iterator(dir.root())) {
    const std::string name = entry.path().filename().string();
    if (entry.is_symlink()) {
      entries[name] = "-> " + fs::read_symlink(entry.path()).string();
    } else {
      const Bytes bytes = read_bytes(entry.path());
      entries[name] = std::string(bytes.begin(), bytes.end());
    }
  }
  return entries;
}

struct LinkCase {
  const char* label;
  std::vector<std::string> options;
  const char* link;    // a symbolic link, made before the run
  const char* target;  // what it leads to: another file's output or backup, not there yet
  std::vector<std::string> inputs;
};

const LinkCase kLinkCases[] = {
    {"ToAnOutput", {"-R"}, "s.gif", "a.qnd", {"s.gif", "a.gif", "s.gif"}},
    {"ToAnOutputLater", {"-R"}, "s.gif", "a.qnd", {"a.gif", "s.gif"}},
    {"ToARestoredGif", {"-D", "-R"}, "s.qnd", "a.gif", {"a.qnd", "s.qnd"}},
    {"ToABackup", {"-C2.0"}, "s.qnd", "a.bak", {"a.qnd", "s.qnd"}},
    {"ThroughTwoLinks", {"-R"}, "t.gif", "s.gif", {"a.gif", "t.gif"}},
};

class BatchLinks : public ::testing::TestWithParam<LinkCase> {};

// A link to a file that another input of the run will make: 2 and 8
// workers give the console, files and status of one.
TEST_P(BatchLinks, ToAnotherFilesFutureOutputGiveWhatOneWorkerGives) {
  const LinkCase& c = GetParam();
  const auto prepare = [&](const TempDir& dir) {
    const bool decoding = !c.options.empty() && c.options[0] != "-R";
    Bytes input = small_gif(2);
    if (decoding) {
      TempDir make;
      make.write_file("a.gif", input);
      run_with_threads(make, "1", {c.options[0] == "-C2.0" ? "-1.1" : "-R", "a.gif"});
      input = make.read_file("a.qnd");
    }
    dir.write_file(decoding ? "a.qnd" : "a.gif", input);
    EXPECT_EQ(::symlink(c.target, dir.path(c.link).c_str()), 0);
    if (std::string(c.link) == "t.gif") {
      EXPECT_EQ(::symlink("a.qnd", dir.path("s.gif").c_str()), 0);
    }
  };
  std::vector<std::string> args = c.options;
  args.insert(args.end(), c.inputs.begin(), c.inputs.end());
  TempDir alone;
  prepare(alone);
  const ProgramResult one = run_with_threads(alone, "1", args);
  const auto one_entries = entries_of(alone);
  for (const char* threads : {"2", "8"}) {
    for (int round = 0; round < 6; ++round) {
      SCOPED_TRACE(std::string(threads) + " workers, round " + std::to_string(round));
      TempDir dir;
      prepare(dir);
      const ProgramResult many = run_with_threads(dir, threads, args);
      EXPECT_EQ(many.status, one.status);
      EXPECT_EQ(many.output, one.output);
      EXPECT_TRUE(entries_of(dir) == one_entries) << "the files differ from one worker's";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Links, BatchLinks, ::testing::ValuesIn(kLinkCases),
                         [](const ::testing::TestParamInfo<LinkCase>& param) {
                           return std::string(param.param.label);
                         });

// A console closed after its first line (as by head -1) with 16 workers
// whose threads are slow to start: the interruption is told once, each
// file's log line is written once, and a file logged as interrupted was
// not converted.
TEST(BatchClosedConsole, TellsTheInterruptionOnceWhateverTheThreadStarts) {
  const Bytes gif = small_gif(4);
  constexpr int ROUNDS = 40;
  int interrupted = 0;
  for (int round = 0; round < ROUNDS; ++round) {
    SCOPED_TRACE(round);
    TempDir dir;
    std::vector<std::string> names;
    for (int i = 0; i < 120; ++i) {
      names.push_back("f" + std::to_string(100 + i) + ".gif");
      dir.write_file(names.back(), gif);
    }
    int pipe_ends[2];
    ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
    std::vector<std::string> args{"QUENDRIL_THREADS=16", std::string("LD_PRELOAD=") + QUENDRIL_FAULT_SHIM,
                                  "QSHIM_THREAD_DELAY_US=" + std::to_string(200 * (round % 10)),
                                  "ASAN_OPTIONS=verify_asan_link_order=0", QUENDRIL_BINARY, "-LOG", "run.log"};
    args.insert(args.end(), names.begin(), names.end());
    const int err_fd = ::open(dir.path("stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const pid_t pid = start_child("/usr/bin/env", args, dir.root(), pipe_ends[1], err_fd);
    ::close(pipe_ends[1]);
    ::close(err_fd);
    char byte = 0;
    while (::read(pipe_ends[0], &byte, 1) == 1 && byte != '\n') {
    }
    ::close(pipe_ends[0]);
    const int status = wait_child(pid);
    if (status != 128 + SIGPIPE) continue;
    ++interrupted;
    const Bytes log_bytes = read_bytes(dir.path("run.log"));
    const std::string log(log_bytes.begin(), log_bytes.end());
    const Bytes err = read_bytes(dir.path("stderr.txt"));
    const std::string told(err.begin(), err.end());
    std::size_t told_times = 0;
    for (std::size_t at = 0; (at = told.find("interrupted by SIGPIPE", at)) != std::string::npos; ++at) ++told_times;
    EXPECT_LE(told_times, 1u) << told;
    std::size_t logged_times = 0;
    for (std::size_t at = 0; (at = log.find("interrupted by SIGPIPE", at)) != std::string::npos; ++at) ++logged_times;
    EXPECT_EQ(logged_times, 1u) << log;
    for (const std::string& name : names) {
      const std::string line = "file " + name + ":";
      const std::size_t first = log.find(line);
      if (first == std::string::npos) continue;
      EXPECT_EQ(log.find(line, first + 1), std::string::npos) << name << " has two log lines:\n" << log;
      const std::string result = log.substr(first, log.find('\n', first) - first);
      if (result.find("interrupted by SIGPIPE") != std::string::npos) {
        EXPECT_FALSE(dir.exists(name.substr(0, name.size() - 4) + ".qnd")) << result;
      }
    }
  }
  std::printf("%d of %d runs ended by SIGPIPE\n", interrupted, ROUNDS);
  EXPECT_GT(interrupted, ROUNDS / 2);
}

// The run of `args` with `threads` workers under a limit of `megabytes`
// of address space (ulimit -v), as it leaves `dir`.
RunOutcome run_limited(const TempDir& dir, const std::string& threads, std::int64_t megabytes,
                       const std::vector<std::string>& args) {
  const std::string limit = "ulimit -v " + std::to_string(megabytes * 1024) + " && exec \"$0\" \"$@\"";
  std::vector<std::string> shell{"QUENDRIL_THREADS=" + threads, "/bin/sh", "-c", limit, QUENDRIL_BINARY};
  shell.insert(shell.end(), args.begin(), args.end());
  return outcome_of(dir, run_program("/usr/bin/env", shell, dir.root()));
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// 32 workers under memory limits from where their threads' stacks (8 MiB
// each) fit with room to spare to where every file does: the files that
// fail on 32 for want of memory, descriptors or threads are converted again
// with fewer at once, and each run gives one worker's console, files and
// exit status under the same limit (before the retry, every one of these
// limits gave another result on 32 workers). Nearer the stacks' 256 MiB,
// the address space that the C library's allocator keeps for each thread
// that ran stays taken after its worker ends, and a file tried alone may
// still fail where one worker would not (seen at 240 and, rarely, at 272).
TEST(BatchMemoryLimit, ThirtyTwoWorkersGiveWhatOneGives) {
  if (kSanitized) GTEST_SKIP() << "a sanitizer's runtime needs more address space than a limit leaves";
  std::string comment;
  for (std::uint32_t i = 0, seed = 3; comment.size() < (256u << 10); ++i) {
    comment += static_cast<char>(i % 4096 < 3000 ? (seed = seed * 1103515245u + 12345u) >> 24 : 'a');
  }
  const Bytes gif = GifBuilder{}.header().screen(1, 1, 0).comment(comment).trailer().bytes;
  const auto prepare = [&](const TempDir& dir) {
    std::vector<std::string> args{"-R", "-LOG", "run.log"};
    for (int i = 0; i < 48; ++i) {
      args.push_back("m" + std::to_string(10 + i) + ".gif");
      dir.write_file(args.back(), gif);
    }
    return args;
  };
  int differed = 0;
  int limits = 0;
  for (std::int64_t megabytes = 320; megabytes <= 400; megabytes += 16) {
    SCOPED_TRACE(std::to_string(megabytes) + " MiB");
    TempDir alone;
    const RunOutcome one = run_limited(alone, "1", megabytes, prepare(alone));
    TempDir dir;
    const RunOutcome many = run_limited(dir, "32", megabytes, prepare(dir));
    expect_same(one, many);
    if (many.console != one.console || many.status != one.status) ++differed;
    ++limits;
  }
  std::printf("%d of %d limits differed with 32 workers\n", differed, limits);
}

// Descriptors grow with the workers, not with the files: 10,000 files under
// a limit of 64 open descriptors all convert.
TEST(BatchDescriptors, TenThousandFilesFitIn64Descriptors) {
  TempDir dir;
  const Bytes gif = small_gif(4);
  std::vector<std::string> args;
  for (int i = 0; i < 10000; ++i) {
    args.push_back("f" + std::to_string(i) + ".gif");
    dir.write_file(args.back(), gif);
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    const rlimit limit{64, 64};
    ::setrlimit(RLIMIT_NOFILE, &limit);
    const int out_fd = ::open("/dev/null", O_WRONLY);
    ::dup2(out_fd, STDOUT_FILENO);
    std::vector<std::string> storage{QUENDRIL_BINARY, "-LOG", "run.log"};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : storage) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (::chdir(dir.root().c_str()) == 0) ::execv(QUENDRIL_BINARY, argv.data());
    ::_exit(127);
  }
  EXPECT_EQ(wait_child(pid), 0);
  for (int i = 0; i < 10000; i += 999) EXPECT_TRUE(dir.exists("f" + std::to_string(i) + ".qnd")) << i;
  const Bytes log = read_bytes(dir.path("run.log"));
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 10002);
}

}  // namespace
