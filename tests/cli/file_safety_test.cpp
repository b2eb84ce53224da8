// The promise that no file is ever lost, tried as a user would break it: runs
// interrupted by real signals or a file-size limit, two runs racing for the
// same file, names that are in the way, inputs that are no regular files,
// the mode and time the output takes over, a log named like a data file, and
// -R on a new file that cannot be trusted or an old file that cannot go.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "test_support/child_process.h"
#include "test_support/gif_builder.h"
#include "test_support/lcg.h"
#include "test_support/lzw_raster.h"
#include "test_support/quendril_run.h"
#include "test_support/temp_dir.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Names = std::vector<std::string>;
namespace fs = std::filesystem;

// Bytes that code to about four fifths: a random block of 16 KiB repeated.
std::string patterned_text(std::size_t size) {
  Lcg random{7};
  std::string block;
  for (int i = 0; i < 16384; ++i) block += static_cast<char>(random.next() & 255);
  std::string text;
  while (text.size() < size) text += block;
  text.resize(size);
  return text;
}

// A GIF that takes a noticeable time to code (a large comment) and shows an
// image's progress, which flushes the console, only after the comment.
const Bytes& slow_gif() {
  static const Bytes gif = GifBuilder{}
                               .header()
                               .screen(1, 1, 0x81)
                               .color_map(2)
                               .comment(patterned_text(8 << 20))
                               .image(1, 1, 0)
                               .lzw(2, {0x02, 0x5C, 0x01, 0x00})
                               .trailer()
                               .bytes;
  return gif;
}

// The same content as a version 2.0 file, for the decoding modes.
const Bytes& slow_qnd() {
  static const Bytes qnd = [] {
    TempDir dir;
    dir.write_file("s.gif", slow_gif());
    EXPECT_EQ(run_quendril(dir, {"s"}).status, 0);
    return dir.read_file("s.qnd");
  }();
  return qnd;
}

// A small GIF whose coded result is larger, so that it is kept as a stored
// copy (the input is read twice).
Bytes noisy_gif() {
  Lcg random{99};
  std::string noise;
  for (int i = 0; i < 3000; ++i) noise += static_cast<char>(random.next() & 255);
  return GifBuilder{}.header().screen(1, 1, 0).comment(noise).trailer().bytes;
}

bool is_partial(const std::string& name) { return name.find(".partial-") != std::string::npos; }

bool has_partial(const TempDir& dir) {
  for (const std::string& name : dir.list()) {
    if (is_partial(name)) return true;
  }
  return false;
}

// Waits until the run has a partial output, or until it has ended.
bool wait_for_partial(const TempDir& dir, pid_t pid) {
  for (int i = 0; i < 20000; ++i) {
    if (has_partial(dir)) return true;
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return false;
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int open_for_child(const std::string& path) { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644); }

const char* signal_text(int signal_number) {
  switch (signal_number) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    default: return "SIGHUP";
  }
}

struct InterruptCase {
  const char* label;
  Names options;
  const char* input;
  bool decoding;  // the input is the version 2.0 file
  int signal_number;
};

// Killed while the output is being written, in each mode and by each signal:
// the partial output goes, the input stays as it was under its own name, a
// line tells of it on the console and completes the file's line in the log,
// and the run ends by the signal.
TEST(FileSafety, AnInterruptedRunLeavesTheInputAsItWasAndNoOutput) {
  const std::vector<InterruptCase> cases = {
      {"compress, SIGINT", {}, "s.gif", false, SIGINT},
      {"compress, SIGTERM", {}, "s.gif", false, SIGTERM},
      {"compress 1.1, SIGHUP", {"-1.1"}, "s.gif", false, SIGHUP},
      {"decompress, SIGTERM", {"-D"}, "s.qnd", true, SIGTERM},
      {"convert, SIGINT", {"-C1.1"}, "s.qnd", true, SIGINT},
      {"convert -R, SIGHUP", {"-C1.1", "-R"}, "s.qnd", true, SIGHUP},
  };
  for (const InterruptCase& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    TempDir console;
    const Bytes& input = c.decoding ? slow_qnd() : slow_gif();
    dir.write_file(c.input, input);
    Names args = c.options;
    args.insert(args.end(), {"-LOG", console.path("run.log"), c.input});
    const int out = open_for_child(console.path("stdout"));
    const pid_t pid = start_child(QUENDRIL_BINARY, args, dir.root(), out);
    ::close(out);
    ASSERT_TRUE(wait_for_partial(dir, pid)) << "the run ended before it could be interrupted";
    ::kill(pid, c.signal_number);
    EXPECT_EQ(wait_child(pid), 128 + c.signal_number);

    EXPECT_EQ(dir.list(), Names{c.input}) << "a partial output or a backup was left";
    EXPECT_EQ(dir.read_file(c.input), input);
    const std::string interrupted = std::string("interrupted by ") + signal_text(c.signal_number) + "\n";
    const std::string shown = read_text(console.path("stdout"));
    EXPECT_NE(shown.find("\n\t" + interrupted), std::string::npos) << shown;
    const std::string log = read_text(console.path("run.log"));
    EXPECT_NE(log.find(std::string("file ") + c.input + ": failed - " + interrupted), std::string::npos) << log;
  }
}

// A GIF of one large image (3 M pixels of smooth noise), whose pixels take
// long enough to code that a signal can be aimed at the middle of them,
// while the LZW side runs on its own thread where the build has one.
const Bytes& large_image_gif() {
  static const Bytes gif = [] {
    constexpr int width = 2048;
    constexpr int height = 1536;
    Lcg random{3};
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height);
    for (std::size_t i = 0; i < pixels.size(); ++i)
      pixels[i] = static_cast<std::uint8_t>((i % width + i / width) / 16 + random.below(8));
    return GifBuilder{}
        .header()
        .screen(width, height, 0x87)
        .color_map(8)
        .image(width, height, 0)
        .lzw(8, lzw_raster(8, pixels))
        .trailer()
        .bytes;
  }();
  return gif;
}

// Waits until the console shows the image's first percentage: its pixels are
// being moved. False when the run ended first.
bool wait_for_pixels(const std::string& console, pid_t pid) {
  for (int i = 0; i < 20000; ++i) {
    if (read_text(console).find('%') != std::string::npos) return true;
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

// Interrupted while an image's pixels move, compressing and restoring, at a
// different moment each time: the handler runs (on the program's thread,
// not the LZW helper's), the partial output goes and the run ends by the
// signal, however far the two threads have come.
TEST(FileSafety, AnInterruptionInTheMiddleOfAnImageRemovesThePartialOutput) {
  TempDir source;
  source.write_file("big.gif", large_image_gif());
  ASSERT_EQ(run_quendril(source, {"big.gif"}).status, 0);
  const Bytes qnd = source.read_file("big.qnd");
  Lcg random{11};
  for (int attempt = 0; attempt < 24; ++attempt) {
    const bool decoding = attempt % 2 == 1;
    const char* input = decoding ? "big.qnd" : "big.gif";
    SCOPED_TRACE(testing::Message() << (decoding ? "restoring" : "compressing") << ", attempt " << attempt);
    TempDir dir;
    TempDir console;
    const Bytes& bytes = decoding ? qnd : large_image_gif();
    dir.write_file(input, bytes);
    Names args;
    if (decoding) args.push_back("-D");
    args.push_back(input);
    const int out = open_for_child(console.path("stdout"));
    const pid_t pid = start_child(QUENDRIL_BINARY, args, dir.root(), out);
    ::close(out);
    ASSERT_TRUE(wait_for_pixels(console.path("stdout"), pid)) << "the run ended before its image";
    std::this_thread::sleep_for(std::chrono::microseconds(random.below(40000)));
    ::kill(pid, SIGINT);
    EXPECT_EQ(wait_child(pid), 128 + SIGINT);
    EXPECT_EQ(dir.list(), Names{input}) << "a partial output was left";
    EXPECT_EQ(dir.read_file(input), bytes);
    EXPECT_NE(read_text(console.path("stdout")).find("\n\tinterrupted by SIGINT\n"), std::string::npos);
  }
}

// A run killed outright (SIGKILL, a power cut) cannot clean up: it leaves
// its partial file, under a name that tells what it is, and nothing that
// stops the next run.
TEST(FileSafety, AKilledRunLeavesAtMostAPartialFileThatBlocksNothing) {
  TempDir dir;
  dir.write_file("s.gif", slow_gif());
  const int out = ::open("/dev/null", O_WRONLY);
  const pid_t pid = start_child(QUENDRIL_BINARY, {"s"}, dir.root(), out);
  ::close(out);
  ASSERT_TRUE(wait_for_partial(dir, pid));
  ::kill(pid, SIGKILL);
  EXPECT_EQ(wait_child(pid), 128 + SIGKILL);
  const Names left = dir.list();
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0], "s.gif");
  EXPECT_EQ(left[1].rfind("s.qnd.partial-", 0), 0u) << left[1];
  EXPECT_EQ(dir.read_file("s.gif"), slow_gif());

  EXPECT_EQ(run_quendril(dir, {"s"}).status, 0);
  EXPECT_TRUE(dir.exists("s.qnd"));
}

// `quendril *.gif | head`: the console pipe closes while a later file is
// being coded. The files done so far stay, the one in progress leaves no
// trace, and the run ends by SIGPIPE, telling of it where it still can.
TEST(FileSafety, AConsolePipeThatClosesEndsTheRunCleanly) {
  TempDir dir;
  TempDir console;
  dir.write_file("a.gif", tiny_gif());
  dir.write_file("s.gif", slow_gif());
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  const int err = open_for_child(console.path("stderr"));
  const pid_t pid = start_child(QUENDRIL_BINARY, {"a", "s"}, dir.root(), pipe_fds[1], err);
  ::close(pipe_fds[1]);
  ::close(err);
  // Read up to the first file's result, as `head` would, then go away.
  std::string seen;
  char chunk[256];
  while (seen.find("\tcompleted") == std::string::npos) {
    const ssize_t n = ::read(pipe_fds[0], chunk, sizeof chunk);
    if (n <= 0) break;
    seen.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  EXPECT_EQ(wait_child(pid), 128 + SIGPIPE);
  EXPECT_EQ(dir.list(), (Names{"a.gif", "a.qnd", "s.gif"}));
  EXPECT_EQ(dir.read_file("s.gif"), slow_gif());
  EXPECT_NE(read_text(console.path("stderr")).find("interrupted by SIGPIPE\n"), std::string::npos);
}

// A write past the file-size limit fails that file like a full disk; the run
// goes on with the next file.
TEST(FileSafety, AFileSizeLimitFailsOnlyTheFileThatReachesIt) {
  TempDir dir;
  dir.write_file("s.gif", slow_gif());
  dir.write_file("t.gif", tiny_gif());
  // ulimit -f counts blocks of 512 bytes: 1 MiB, far below the coded size.
  const ProgramResult result =
      run_program("/bin/sh", {"-c", "ulimit -f 2048 && exec \"$0\" s t", QUENDRIL_BINARY}, dir.root());
  EXPECT_EQ(result.status, 1);
  const std::string lines = file_lines(result.output);
  EXPECT_NE(lines.find("file s.gif:\n\tunable to write"), std::string::npos) << lines;
  EXPECT_NE(lines.find("file t.gif:\n"), std::string::npos);
  EXPECT_EQ(dir.list(), (Names{"s.gif", "t.gif", "t.qnd"}));
}

// Two runs with -R on the same file at once: one of them makes the output
// and removes the GIF, the other finds the name taken; the content is never
// lost and only one run says "completed".
TEST(FileSafety, TwoRunsOnOneFileNeverLoseItOrBothSucceed) {
  const Bytes gif = noisy_gif();
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    TempDir dir;
    TempDir console;
    dir.write_file("n.gif", gif);
    pid_t pids[2];
    for (int i = 0; i < 2; ++i) {
      const int out = open_for_child(console.path("out" + std::to_string(i)));
      pids[i] = start_child(QUENDRIL_BINARY, {"-R", "n"}, dir.root(), out);
      ::close(out);
    }
    int successes = 0;
    for (int i = 0; i < 2; ++i) {
      const int status = wait_child(pids[i]);
      const std::string shown = read_text(console.path("out" + std::to_string(i)));
      const bool completed = shown.find("\tcompleted") != std::string::npos;
      EXPECT_EQ(status, completed ? 0 : 1) << shown;
      successes += completed ? 1 : 0;
    }
    EXPECT_EQ(successes, 1);
    ASSERT_EQ(dir.list(), Names{"n.qnd"});
    EXPECT_EQ(dir.read_file("n.qnd"), gif);  // the stored copy
  }
}

struct InTheWayCase {
  const char* label;
  const char* kind;  // what is made under the name
};

void make_in_the_way(const TempDir& dir, const std::string& name, const std::string& kind) {
  const std::string path = dir.path(name);
  if (kind == "unreadable file") {
    dir.write_file(name, Bytes{'k', 'e', 'e', 'p'});
    ::chmod(path.c_str(), 0);
  } else if (kind == "dangling link") {
    fs::create_symlink("nowhere", path);
  } else if (kind == "link to a file") {
    dir.write_file("target", Bytes{'k', 'e', 'e', 'p'});
    fs::create_symlink("target", path);
  } else if (kind == "FIFO") {
    ::mkfifo(path.c_str(), 0644);
  } else {
    fs::create_directory(path);
  }
}

// Whatever exists under the output or backup name is kept as it is, of any
// kind; nothing is written through a symbolic link, and a FIFO does not block.
TEST(FileSafety, AnythingUnderTheOutputOrBackupNameIsKept) {
  const Bytes v20 = [] {
    TempDir dir;
    dir.write_file("p.gif", tiny_gif());
    EXPECT_EQ(run_quendril(dir, {"p"}).status, 0);
    return dir.read_file("p.qnd");
  }();
  for (const char* kind : {"unreadable file", "dangling link", "link to a file", "FIFO", "directory"}) {
    for (const bool backup : {false, true}) {
      SCOPED_TRACE(std::string(kind) + (backup ? " at the backup name" : " at the output name"));
      TempDir dir;
      const std::string input = backup ? "p.qnd" : "p.gif";
      const std::string blocked = backup ? "p.bak" : "p.qnd";
      dir.write_file(input, backup ? v20 : tiny_gif());
      make_in_the_way(dir, blocked, kind);
      const Names before = dir.list();
      const fs::file_status status_before = fs::symlink_status(dir.path(blocked));
      const ProgramResult result = run_program(
          "/usr/bin/timeout", {"20", QUENDRIL_BINARY, backup ? "-C1.1" : "-R", "p"}, dir.root());
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(file_lines(result.output), "file " + input + ":\n\twill not overwrite existing " +
                                               (backup ? "backup" : "output") + " file " + blocked + "\n");
      EXPECT_EQ(dir.list(), before);
      EXPECT_EQ(fs::symlink_status(dir.path(blocked)).type(), status_before.type());
      EXPECT_EQ(dir.read_file(input), backup ? v20 : tiny_gif());
      if (std::string(kind) == "link to a file") {
        EXPECT_EQ(dir.read_file("target"), (Bytes{'k', 'e', 'e', 'p'}));
      }
    }
  }
}

// Inputs that cannot be read twice, or not at all as files, are refused at
// once: never an empty output reported as completed, never a hang.
TEST(FileSafety, InputsThatAreNoRegularFilesAreRefused) {
  for (const char* kind : {"FIFO", "FIFO with a writer", "link to /dev/zero", "directory"}) {
    SCOPED_TRACE(kind);
    TempDir dir;
    const std::string path = dir.path("x.gif");
    const std::string k = kind;
    pid_t writer = -1;
    if (k.rfind("FIFO", 0) == 0) {
      ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
      if (k == "FIFO with a writer") {
        writer = start_child("/bin/sh", {"-c", "cat \"$0\" > x.gif", std::string(QUENDRIL_SOURCE_DIR) + "/samples/rings.gif"},
                             dir.root(), -1);
      }
    } else if (k == "directory") {
      fs::create_directory(path);
    } else {
      fs::create_symlink("/dev/zero", path);
    }
    const ProgramResult result = run_program("/usr/bin/timeout", {"20", QUENDRIL_BINARY, "x"}, dir.root());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(file_lines(result.output), "file x.gif:\n\tnot a regular file\n");
    EXPECT_EQ(dir.list(), Names{"x.gif"});
    if (writer > 0) {
      ::kill(writer, SIGKILL);
      wait_child(writer);
    }
  }
}

struct stat stat_of(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info;
}

// The output takes the input's permission bits and modification time (and,
// where the run may set them, its owner and group), in every mode.
TEST(FileSafety, TheOutputKeepsTheInputsModeTimeAndOwner) {
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* option;
    const char* input;
    const char* output;
    mode_t mode;
  };
  for (const Case& c : {Case{"", "p.gif", "p.qnd", 0600}, Case{"-D", "p.qnd", "p.gif", 0640},
                        Case{"-C1.1", "p.qnd", "p.qnd", 0604}, Case{"", "n.gif", "n.qnd", 0751}}) {
    SCOPED_TRACE(std::string(c.option) + " " + c.input);
    TempDir dir;
    Bytes content = std::string(c.input) == "n.gif" ? noisy_gif() : tiny_gif();
    if (std::string(c.input) == "p.qnd") {
      dir.write_file("p.gif", tiny_gif());
      ASSERT_EQ(run_quendril(dir, {"-R", "p"}).status, 0);
      content = dir.read_file("p.qnd");
    }
    dir.write_file(c.input, content);
    const std::string input = dir.path(c.input);
    ASSERT_EQ(::chmod(input.c_str(), c.mode), 0);
    const timespec times[2] = {{1000000000, 123456789}, {1234567890, 987654321}};
    ASSERT_EQ(::utimensat(AT_FDCWD, input.c_str(), times, 0), 0);
    if (root) {
      ASSERT_EQ(::chown(input.c_str(), 4321, 8765), 0);
    }

    Names args;
    if (*c.option != '\0') args.push_back(c.option);
    args.push_back(c.input);
    ASSERT_EQ(run_quendril(dir, args).status, 0);
    const struct stat out = stat_of(dir.path(c.output));
    EXPECT_EQ(out.st_mode & 07777, c.mode);
    EXPECT_EQ(out.st_mtim.tv_sec, 1234567890);
    EXPECT_EQ(out.st_mtim.tv_nsec, 987654321);
    if (root) {
      EXPECT_EQ(out.st_uid, 4321u);
      EXPECT_EQ(out.st_gid, 8765u);
    } else {
      EXPECT_EQ(out.st_uid, ::geteuid());
    }
  }
}

// `quendril -LOG *.gif` would append text to the first GIF: a log named like
// a data file, in any letter case, ends the run before any file is touched.
TEST(FileSafety, ALogNamedLikeADataFileIsRefusedBeforeAnythingHappens) {
  for (const char* log : {"first.gif", "OLD.QND", "keep.Bak"}) {
    SCOPED_TRACE(log);
    TempDir dir;
    dir.write_file("first.gif", tiny_gif());
    dir.write_file("second.gif", tiny_gif());
    const ProgramResult result = run_quendril(dir, {"-LOG", log, "first.gif", "second"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, std::string("will not use ") + log + " as the log file: its name ends in .gif, .qnd or .bak\n");
    EXPECT_EQ(dir.list(), (Names{"first.gif", "second.gif"}));
    EXPECT_EQ(dir.read_file("first.gif"), tiny_gif());
  }
  TempDir dir;
  dir.write_file("first.gif", tiny_gif());
  EXPECT_EQ(run_quendril(dir, {"-LOG", "run.gif.log", "first"}).status, 0);
}

// -R reads the new file back before it removes the old one: a new file that
// was changed on the disk while it was written (here by another process, as a
// failing disk would) does not decode to the input, so the old file stays and
// the new one goes.
TEST(FileSafety, RemoveKeepsTheOldFileWhenTheNewOneDoesNotReadBack) {
  for (const bool decoding : {false, true}) {
    SCOPED_TRACE(decoding ? "-D -R" : "-R");
    TempDir dir;
    TempDir console;
    const std::string input = decoding ? "s.qnd" : "s.gif";
    const Bytes& content = decoding ? slow_qnd() : slow_gif();
    dir.write_file(input, content);
    const int out = open_for_child(console.path("stdout"));
    const pid_t pid =
        start_child(QUENDRIL_BINARY, decoding ? Names{"-D", "-R", "s"} : Names{"-R", "s"}, dir.root(), out);
    ::close(out);
    ASSERT_TRUE(wait_for_partial(dir, pid));
    std::string partial;
    for (const std::string& name : dir.list()) {
      if (is_partial(name)) partial = dir.path(name);
    }
    // Once some bytes are on the disk, spoil a few of them in place.
    const int fd = ::open(partial.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    struct stat info {};
    while (::fstat(fd, &info) == 0 && info.st_size < 4096) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const char spoiled[16] = "spoiled bytes!!";
    EXPECT_EQ(::pwrite(fd, spoiled, sizeof spoiled, 1000), static_cast<ssize_t>(sizeof spoiled));
    ::close(fd);
    EXPECT_EQ(wait_child(pid), 1);
    const std::string shown = read_text(console.path("stdout"));
    EXPECT_NE(shown.find("\tunable to verify the new file; old file kept\n"), std::string::npos) << shown;
    EXPECT_EQ(dir.list(), Names{input});
    EXPECT_EQ(dir.read_file(input), content);
  }
}

// An -R that cannot remove the old file (here: in a sticky directory, a file
// of another user) says so on the console and in the log, and fails the run;
// both files stay. Needs root to act as another user.
TEST(FileSafety, RemoveThatCannotRemoveTheOldFileSaysSo) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run the program as another user";
  TempDir dir;
  ASSERT_EQ(::chmod(dir.root().c_str(), 01777), 0);
  dir.write_file("p.gif", tiny_gif());
  ::chmod(dir.path("p.gif").c_str(), 0644);
  const ProgramResult result = run_program(
      "/usr/bin/setpriv",
      {"--reuid=65534", "--regid=65534", "--clear-groups", QUENDRIL_BINARY, "-LOG", "run.log", "-R", "p"},
      dir.root());
  EXPECT_EQ(result.status, 1);
  const std::string lines = file_lines(result.output);
  EXPECT_NE(lines.find("\tcompleted, 1 image (") , std::string::npos) << lines;
  EXPECT_NE(lines.find(" savings), but unable to remove p.gif\n"), std::string::npos) << lines;
  EXPECT_NE(read_text(dir.path("run.log")).find("file p.gif: failed - completed, 1 image ("), std::string::npos);
  EXPECT_EQ(dir.list(), (Names{"p.gif", "p.qnd", "run.log"}));
  EXPECT_EQ(dir.read_file("p.gif"), tiny_gif());
}

}  // namespace
