// The promise that no file is ever lost, tried as a user would break it: runs
// interrupted by real signals or a file-size limit, two runs racing for the
// same file, names that are in the way, inputs that are no regular files,
// the mode and time the output takes over, a log named like a data file or
// leading to one, -R on a new file that cannot be trusted, an old file that
// cannot go or that changed under its name, long names, a directory renamed
// during the run, and a FAT file system.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "test_support/child_process.h"
#include "test_support/console_outcome.h"
#include "test_support/fat_mount.h"
#include "test_support/file_bytes.h"
#include "test_support/gif_builder.h"
#include "test_support/lcg.h"
#include "test_support/lzw_raster.h"
#include "test_support/quendril_run.h"
#include "test_support/temp_dir.h"

namespace quendril {}
using namespace quendril;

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
// stops the next run. So does a process killed in the library's file call,
// by SIGKILL or by a signal it does not handle (the library handles none).
TEST(FileSafety, AKilledRunLeavesAtMostAPartialFileThatBlocksNothing) {
  for (const Face& face : both_faces()) {
    for (const int signal_number : {SIGKILL, SIGINT}) {
      if (face.program && signal_number != SIGKILL) continue;  // the program handles SIGINT (above)
      SCOPED_TRACE(std::string(face.label) + " by " + ::strsignal(signal_number));
      TempDir dir;
      dir.write_file("s.gif", slow_gif());
      const int out = ::open("/dev/null", O_WRONLY);
      const pid_t pid = start_child(face.binary, {"s"}, dir.root(), out);
      ::close(out);
      ASSERT_TRUE(wait_for_partial(dir, pid));
      ::kill(pid, signal_number);
      EXPECT_EQ(wait_child(pid), 128 + signal_number);
      const Names left = dir.list();
      ASSERT_EQ(left.size(), 2u);
      EXPECT_EQ(left[0], "s.gif");
      EXPECT_EQ(left[1].rfind("s.qnd.partial-", 0), 0u) << left[1];
      EXPECT_EQ(dir.read_file("s.gif"), slow_gif());

      EXPECT_EQ(run_program(face.binary, {"s"}, dir.root()).status, 0);
      EXPECT_TRUE(dir.exists("s.qnd"));
    }
  }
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
  for (const Face& face : both_faces()) {
    for (const char* kind : {"unreadable file", "dangling link", "link to a file", "FIFO", "directory"}) {
      for (const bool backup : {false, true}) {
        SCOPED_TRACE(std::string(face.label) + ": " + kind + (backup ? " at the backup name" : " at the output name"));
        TempDir dir;
        const std::string input = backup ? "p.qnd" : "p.gif";
        const std::string blocked = backup ? "p.bak" : "p.qnd";
        dir.write_file(input, backup ? v20 : tiny_gif());
        make_in_the_way(dir, blocked, kind);
        const Names before = dir.list();
        const fs::file_status status_before = fs::symlink_status(dir.path(blocked));
        const ProgramResult result = run_program(
            "/usr/bin/timeout", {"20", face.binary, backup ? "-C1.1" : "-R", "p"}, dir.root());
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(face_file_lines(face, result.output), "file " + input + ":\n\twill not overwrite existing " +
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

// ---------------------------------------------------------------------------
// -R and the moves of the old file: only the very file that was read.

// Like slow_gif, shorter: a run takes a tenth of a second or so, so that a
// race can be tried many times.
const Bytes& medium_gif() {
  static const Bytes gif = GifBuilder{}
                               .header()
                               .screen(1, 1, 0x81)
                               .color_map(2)
                               .comment(patterned_text(1 << 20))
                               .image(1, 1, 0)
                               .lzw(2, {0x02, 0x5C, 0x01, 0x00})
                               .trailer()
                               .bytes;
  return gif;
}

Bytes qnd_of(const Bytes& gif) {
  TempDir dir;
  dir.write_file("q.gif", gif);
  EXPECT_EQ(run_quendril(dir, {"q"}).status, 0);
  return dir.read_file("q.qnd");
}

// A guard against a run that hangs: gives its status, or -2 after it was
// killed because it had not ended after `seconds`.
int wait_child_or_kill(pid_t pid, int seconds) {
  for (int i = 0; i < seconds * 1000; ++i) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ::kill(pid, SIGKILL);
  wait_child(pid);
  return -2;
}

struct RaceCase {
  const char* label;  // also the test's name
  const char* option;  // the mode, or "" to compress
  const char* input;
  const char* output;  // the same as the input in a conversion
  bool decoding;       // the input is a QND file
  bool in_place;       // cp over the name (same inode) instead of mv -f
};

class ReplacedDuringRemove : public ::testing::TestWithParam<RaceCase> {};

// Another process gives the name to other content while -R works on it:
// mv -f puts another file under the name, cp rewrites the file in place.
// Tried at moments spread from the start of the output to past the end of
// the run, so that some come in the last milliseconds, between the
// publication of the new file and the removal of the old one. Whenever it comes, the other content
// is under the name afterwards; the content that was read is in the output
// when it has one of its own (after mv -f it exists nowhere else); and a run
// that kept the old file says so and fails.
TEST_P(ReplacedDuringRemove, TheReplacingContentAlwaysSurvives) {
  const RaceCase& c = GetParam();
  const Bytes input = c.decoding ? qnd_of(medium_gif()) : medium_gif();
  const Bytes replacing = c.decoding ? qnd_of(tiny_gif()) : tiny_gif();
  const bool own_output = std::string(c.input) != c.output;
  Names args;
  if (*c.option != '\0') args.push_back(c.option);
  args.insert(args.end(), {"-R", c.input});

  TempDir reference;
  reference.write_file(c.input, input);
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(run_quendril(reference, args).status, 0);
  const auto run_time = std::chrono::steady_clock::now() - started;
  const Bytes expected_output = reference.read_file(c.output);

  constexpr int ROUNDS = 24;
  int kept = 0;
  for (int round = 0; round < ROUNDS; ++round) {
    SCOPED_TRACE(round);
    TempDir dir;
    TempDir side;
    dir.write_file(c.input, input);
    side.write_file(c.input, replacing);
    const int out = open_for_child(side.path("stdout"));
    const pid_t pid = start_child(QUENDRIL_BINARY, args, dir.root(), out);
    ::close(out);
    // From the moment the run has opened its input and begun its output.
    ASSERT_TRUE(wait_for_partial(dir, pid));
    std::this_thread::sleep_for(run_time * (1.1 * round / (ROUNDS - 1)));
    const ProgramResult replaced =
        c.in_place ? run_program("/bin/cp", {side.path(c.input), dir.path(c.input)})
                   : run_program("/bin/mv", {"-f", side.path(c.input), dir.path(c.input)});
    ASSERT_EQ(replaced.status, 0);
    const int status = wait_child(pid);
    const std::string shown = read_text(side.path("stdout"));

    EXPECT_EQ(dir.read_file(c.input), replacing) << shown;
    if (own_output && !c.in_place) {
      EXPECT_TRUE(dir.exists(c.output)) << "the only copy of what was read is gone";
    }
    const std::string outcome = last_outcome(shown);
    if (status == 0) {
      EXPECT_EQ(outcome.rfind("completed", 0), 0u) << shown;
      if (own_output) {
        EXPECT_EQ(dir.read_file(c.output), expected_output);
      }
    } else {
      EXPECT_EQ(status, 1) << shown;
      ++kept;
      if (own_output && dir.exists(c.output)) {
        EXPECT_EQ(dir.read_file(c.output), expected_output);
        EXPECT_EQ(outcome, c.in_place ? std::string("file changed during conversion; old file kept\n")
                                      : "file moved or replaced during conversion; what was read is in " +
                                            std::string(c.output) + "\n");
      }
    }
    // After mv -f, what was read is still somewhere, under a name the console
    // gives, unless the run was over before the replacement came (cp over
    // the file rewrites the content itself).
    bool survived = false;
    for (const std::string& name : dir.list()) {
      const Bytes held = dir.read_file(name);
      if (held != input && held != expected_output) continue;
      survived = true;
      EXPECT_TRUE(name == c.output || outcome.find(name) != std::string::npos) << name << ": " << shown;
    }
    if (!c.in_place && (status != 0 || own_output)) {
      EXPECT_TRUE(survived) << shown;
    }
    for (const std::string& name : dir.list()) {
      EXPECT_TRUE(name == c.input || name == c.output || outcome.find(name) != std::string::npos)
          << "a partial, private or backup file was left unnamed: " << name << ": " << shown;
    }
  }
  // Most replacements come while the run works; whichever did, it kept the
  // file. (How many come after the end depends on the machine's load.)
  EXPECT_GT(kept, 0);
  std::printf("%s: %d of %d rounds kept the old file\n", c.label, kept, ROUNDS);
}

INSTANTIATE_TEST_SUITE_P(
    FileSafety, ReplacedDuringRemove,
    ::testing::Values(RaceCase{"CompressMv", "", "s.gif", "s.qnd", false, false},
                      RaceCase{"CompressCp", "", "s.gif", "s.qnd", false, true},
                      RaceCase{"DecompressMv", "-D", "s.qnd", "s.gif", true, false},
                      RaceCase{"DecompressCp", "-D", "s.qnd", "s.gif", true, true},
                      RaceCase{"ConvertMv", "-C1.1", "s.qnd", "s.qnd", true, false},
                      RaceCase{"ConvertCp", "-C1.1", "s.qnd", "s.qnd", true, true}),
    [](const ::testing::TestParamInfo<RaceCase>& param) { return std::string(param.param.label); });

// The console on a pipe, which the system buffers whole: interrupted at
// moments spread over a run of several files, the file the log names as
// interrupted has its "file ...:" line on the console too, just before the
// interruption's line, and not the previous file's result; the lines of the
// files published meanwhile come after it.
TEST(FileSafety, AnInterruptionOnAPipedConsoleFollowsTheFilesOwnLine) {
  Lcg random{17};
  int interrupted = 0;
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    TempDir dir;
    TempDir side;
    Names args{"-LOG", side.path("run.log")};
    for (int i = 0; i < 6; ++i) {
      args.push_back("m" + std::to_string(i) + ".gif");
      dir.write_file(args.back(), medium_gif());
    }
    int pipe_ends[2];
    ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
    const pid_t pid = start_child(QUENDRIL_BINARY, args, dir.root(), pipe_ends[1]);
    ::close(pipe_ends[1]);
    std::thread reader([&] {
      std::string shown;
      char chunk[4096];
      for (ssize_t got; (got = ::read(pipe_ends[0], chunk, sizeof chunk)) > 0;) shown.append(chunk, static_cast<std::size_t>(got));
      ::close(pipe_ends[0]);
      side.write_file("console", Bytes(shown.begin(), shown.end()));
    });
    std::this_thread::sleep_for(std::chrono::microseconds(5000 + random.below(100000)));
    ::kill(pid, SIGINT);
    const int status = wait_child(pid);
    reader.join();
    if (status != 128 + SIGINT) continue;
    const std::string log = read_text(side.path("run.log"));
    const std::size_t failed = log.find(": failed - interrupted by SIGINT");
    if (failed == std::string::npos) continue;
    ++interrupted;
    const std::size_t line = log.rfind("file ", failed);
    const std::string name_line = log.substr(line, failed - line + 1);
    const std::string shown = read_text(side.path("console"));
    const std::size_t at = shown.find(name_line + "\n");
    ASSERT_NE(at, std::string::npos) << name_line << " is missing from the console:\n" << shown;
    const std::size_t told = shown.find("\n\tinterrupted by SIGINT\n", at);
    ASSERT_NE(told, std::string::npos) << shown;
    // Between the two only the file's own lines (files published meanwhile
    // follow the interruption's line).
    const std::string between = shown.substr(at + name_line.size() + 1, told - at - name_line.size() - 1);
    EXPECT_EQ(between.find("file "), std::string::npos) << shown;
    EXPECT_EQ(between.find("\tcompleted"), std::string::npos) << shown;
  }
  std::printf("%d of 30 runs were interrupted in a file\n", interrupted);
  EXPECT_GT(interrupted, 0);
}

// A directory whose fsync fails (here: one that may be searched and written
// but not read, so that it can be opened only for its names) keeps the old
// file with -R; without -R the conversion needs no fsync and completes. Needs
// root, to run the program as another user.
TEST(FileSafety, RemoveKeepsTheOldFileWhenTheDirectoryCannotBeSynced) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run the program as another user";
  for (const bool remove : {false, true}) {
    SCOPED_TRACE(remove ? "-R" : "without -R");
    TempDir dir;
    dir.write_file("p.gif", tiny_gif());
    ASSERT_EQ(::chmod(dir.path("p.gif").c_str(), 0644), 0);
    ASSERT_EQ(::chmod(dir.root().c_str(), 0333), 0);
    Names args{"--reuid=65534", "--regid=65534", "--clear-groups", QUENDRIL_BINARY};
    if (remove) args.push_back("-R");
    args.push_back("p");
    const ProgramResult result = run_program("/usr/bin/setpriv", args, dir.root());
    EXPECT_EQ(result.status, remove ? 1 : 0);
    const std::string outcome = last_outcome(result.output);
    if (remove) {
      EXPECT_EQ(outcome, "unable to sync the directory; old file kept\n");
    } else {
      EXPECT_EQ(outcome.rfind("completed, 1 image (", 0), 0u) << outcome;
    }
    EXPECT_EQ(dir.list(), (Names{"p.gif", "p.qnd"}));
    EXPECT_EQ(dir.read_file("p.gif"), tiny_gif());
    ::chmod(dir.root().c_str(), 0700);
  }
}

// ---------------------------------------------------------------------------
// Signals after the publication.

// The window between the new file taking its name and the file's report is
// short; a full console pipe holds the run at the report's write, so that a
// signal can be sent there for sure: the output is published and the old
// file removed. The report must still say "completed", in the log too, and
// the interruption come after it, as between two files.
TEST(FileSafety, ASignalAfterThePublicationWaitsUntilTheFileIsReported) {
  struct Case {
    const char* label;
    Names options;
    const char* input;
    const char* output;
    bool decoding;
  };
  for (const Case& c : {Case{"-R", {"-R"}, "s.gif", "s.qnd", false}, Case{"-D -R", {"-D", "-R"}, "s.qnd", "s.gif", true}}) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    TempDir console;
    dir.write_file(c.input, c.decoding ? slow_qnd() : slow_gif());
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
    Names args = c.options;
    args.insert(args.end(), {"-LOG", console.path("run.log"), c.input});
    const pid_t pid = start_child(QUENDRIL_BINARY, args, dir.root(), fds[1]);
    // Up to the image's last progress text; after it the run prints nothing
    // until the file's report (the -R check is quiet).
    std::string seen;
    char chunk[4096];
    while (seen.find("100% ") == std::string::npos) {
      const ssize_t n = ::read(fds[0], chunk, sizeof chunk);
      ASSERT_GT(n, 0) << seen;
      seen.append(chunk, static_cast<std::size_t>(n));
    }
    // Fill the pipe, so that the report's write waits for the test. The
    // filling end is opened anew, so that its O_NONBLOCK is not the run's.
    const int filling = ::open(("/proc/self/fd/" + std::to_string(fds[1])).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(filling, 0);
    ::close(fds[1]);
    const std::string block(256, '#');
    std::size_t filler = 0;
    for (;;) {
      const ssize_t n = ::write(filling, block.data(), block.size());
      if (n <= 0) break;
      filler += static_cast<std::size_t>(n);
    }
    ::close(filling);
    for (int i = 0; i < 20000 && !(dir.exists(c.output) && !dir.exists(c.input)); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(dir.exists(c.output) && !dir.exists(c.input)) << "the run did not reach its report";
    ::kill(pid, SIGTERM);
    std::string rest;
    for (;;) {
      const ssize_t n = ::read(fds[0], chunk, sizeof chunk);
      if (n <= 0) break;
      rest.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    EXPECT_EQ(wait_child(pid), 128 + SIGTERM);

    ASSERT_GE(rest.size(), filler);
    ASSERT_EQ(rest.substr(0, filler), std::string(filler, '#')) << "the report came before the pipe was full";
    const std::string after = rest.substr(filler);
    EXPECT_EQ(after.rfind("\n\tcompleted, 1 image", 0), 0u) << after;
    EXPECT_NE(after.find("\ninterrupted by SIGTERM\n"), std::string::npos) << after;
    EXPECT_EQ(after.find("\tinterrupted"), std::string::npos) << after;
    const std::string log = read_text(console.path("run.log"));
    EXPECT_NE(log.find(std::string("file ") + c.input + ": completed, 1 image"), std::string::npos) << log;
    EXPECT_EQ(log.find("failed - interrupted"), std::string::npos) << log;
    EXPECT_NE(log.find("\ninterrupted by SIGTERM\n"), std::string::npos) << log;
    EXPECT_EQ(dir.list(), Names{c.output});
    if (!c.decoding) {
      EXPECT_EQ(dir.read_file(c.output), slow_qnd());
    }
  }
}

// ---------------------------------------------------------------------------
// The log.

// Logs that must not be written, or not waited on: a FIFO with or without a
// reader, links to an input, to an output yet to be made, to a later input,
// and a hard link to an input. Each run completes as without a log, and no
// file of the run gets any text.
TEST(FileSafety, TheLogIsNeverAFifoOrOneOfTheRunsFiles) {
  const Bytes tiny_qnd = qnd_of(tiny_gif());
  for (const char* kind : {"FIFO", "FIFO with a reader", "link to the input", "hard link to the input",
                           "link to the output to be made", "link to a later input"}) {
    SCOPED_TRACE(kind);
    TempDir dir;
    dir.write_file("p.gif", tiny_gif());
    dir.write_file("q.gif", tiny_gif());
    const std::string log = dir.path("log.txt");
    const std::string k = kind;
    int reader = -1;
    if (k.rfind("FIFO", 0) == 0) {
      ASSERT_EQ(::mkfifo(log.c_str(), 0644), 0);
      if (k == "FIFO with a reader") reader = ::open(log.c_str(), O_RDONLY | O_NONBLOCK);
    } else if (k == "hard link to the input") {
      ASSERT_EQ(::link(dir.path("p.gif").c_str(), log.c_str()), 0);
    } else {
      fs::create_symlink(k == "link to the input" ? "p.gif" : k == "link to a later input" ? "q.gif" : "p.qnd", log);
    }
    const ProgramResult result =
        run_program("/usr/bin/timeout", {"20", QUENDRIL_BINARY, "-LOG", "log.txt", "p", "q"}, dir.root());
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(dir.read_file("p.gif"), tiny_gif());
    EXPECT_EQ(dir.read_file("q.gif"), tiny_gif());
    EXPECT_EQ(dir.read_file("p.qnd"), tiny_qnd);
    EXPECT_EQ(dir.read_file("q.qnd"), tiny_qnd);
    if (reader >= 0) {
      char byte;
      EXPECT_LE(::read(reader, &byte, 1), 0) << "text reached the FIFO";
      ::close(reader);
    }
    if (k.rfind("FIFO", 0) == 0) {
      EXPECT_TRUE(fs::is_fifo(log));
    }
  }
}

// The interruption handler writes to the log too. Here the log is replaced
// by a FIFO while a file is in progress: the handler must neither wait on it
// nor write to it, and the run ends by the signal.
TEST(FileSafety, AnInterruptionNeverWaitsOnTheLog) {
  TempDir dir;
  TempDir console;
  dir.write_file("s.gif", slow_gif());
  const std::string log = console.path("run.log");
  const int out = ::open("/dev/null", O_WRONLY);
  const pid_t pid = start_child(QUENDRIL_BINARY, {"-LOG", log, "s"}, dir.root(), out);
  ::close(out);
  ASSERT_TRUE(wait_for_partial(dir, pid));
  ASSERT_NE(read_text(log).find("file s.gif:"), std::string::npos);
  ASSERT_EQ(::unlink(log.c_str()), 0);
  ASSERT_EQ(::mkfifo(log.c_str(), 0644), 0);
  ::kill(pid, SIGTERM);
  EXPECT_EQ(wait_child_or_kill(pid, 20), 128 + SIGTERM) << "the run hung on the log";
  EXPECT_EQ(dir.list(), Names{"s.gif"});
}

// One log line is one file: control bytes of a name, and backslashes, are
// escaped in the log (the console shows the name as it is), also where the
// name comes back in a message.
TEST(FileSafety, AFileNameCannotBreakOrForgeALogLine) {
  struct Case {
    std::string name;
    std::string logged;
  };
  const std::vector<Case> cases = {
      {"x.gif\nfile fake.gif: completed, 1 image (99% savings)\nz.gif",
       "x.gif\\nfile fake.gif: completed, 1 image (99% savings)\\nz.gif"},
      {"tab\there\\and\x01\x7f\r.gif", "tab\\there\\\\and\\001\\177\\r.gif"},
      {"plain \xc3\xbcml\xc3\xa4ut.gif", "plain \xc3\xbcml\xc3\xa4ut.gif"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logged);
    TempDir dir;
    dir.write_file(c.name, tiny_gif());
    const ProgramResult result = run_quendril(dir, {"-LOG", "run.log", c.name});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(file_lines(result.output).rfind("file " + c.name + ":\n", 0), 0u) << result.output;
    const std::string log = read_text(dir.path("run.log"));
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3) << log;
    EXPECT_NE(log.find("\nfile " + c.logged + ": completed, 1 image ("), std::string::npos) << log;
  }
  // A name in a failure message is escaped the same way.
  TempDir dir;
  dir.write_file("a\nb.gif", tiny_gif());
  dir.write_file("a\nb.qnd", tiny_gif());
  EXPECT_EQ(run_quendril(dir, {"-LOG", "run.log", "a\nb.gif"}).status, 1);
  const std::string log = read_text(dir.path("run.log"));
  EXPECT_NE(log.find("\nfile a\\nb.gif: failed - will not overwrite existing output file a\\nb.qnd\n"), std::string::npos)
      << log;
}

// ---------------------------------------------------------------------------
// Names and directories.

bool valid_utf8(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

// Names up to the 255-byte limit work in every mode, with -R: the partial
// name, 15 bytes longer than the final one, is cut to fit, never inside a
// UTF-8 character.
TEST(FileSafety, NamesUpToTheLimitWorkInEveryMode) {
  for (const std::size_t length : {241u, 248u, 255u}) {
    SCOPED_TRACE(length);
    TempDir dir;
    const std::string stem(length - 4, 'n');
    dir.write_file(stem + ".gif", tiny_gif());
    for (const Names& args : {Names{"-R", stem + ".gif"}, Names{"-C1.1", "-R", stem + ".qnd"},
                              Names{"-D", "-R", stem + ".qnd"}}) {
      const ProgramResult result = run_quendril(dir, args);
      EXPECT_EQ(result.status, 0) << file_lines(result.output);
    }
    EXPECT_EQ(dir.list(), Names{stem + ".gif"});
  }
  // A partial name cut at the limit, seen in a run killed outright: a UTF-8
  // name of 255 bytes whose cut would fall inside a character.
  TempDir dir;
  std::string name = "a";
  while (name.size() + 2 + 4 <= 255) name += "\xc3\xa9";
  name += ".gif";
  ASSERT_EQ(name.size(), 255u);
  dir.write_file(name, slow_gif());
  const int out = ::open("/dev/null", O_WRONLY);
  const pid_t pid = start_child(QUENDRIL_BINARY, {name}, dir.root(), out);
  ::close(out);
  ASSERT_TRUE(wait_for_partial(dir, pid));
  ::kill(pid, SIGKILL);
  wait_child(pid);
  std::string partial;
  for (const std::string& entry : dir.list()) {
    if (is_partial(entry)) partial = entry;
  }
  EXPECT_LE(partial.size(), 255u);
  EXPECT_TRUE(valid_utf8(partial)) << partial;
  const std::string kept = partial.substr(0, partial.find(".partial-"));
  EXPECT_EQ(name.rfind(kept, 0), 0u) << partial;
  EXPECT_GT(kept.size(), 230u);
}

bool has_partial_in(const std::string& directory) {
  for (const std::string& name : names_in(directory)) {
    if (is_partial(name)) return true;
  }
  return false;
}

// The directory is renamed while its file is converted: the conversion goes
// on in it, wherever it now is, and leaves nothing behind, whether it
// completes or is interrupted.
TEST(FileSafety, ADirectoryRenamedDuringTheRunTakesTheConversionWithIt) {
  struct Case {
    const char* label;
    Names options;
    int signal_number;  // 0: the run completes
    Names left;
  };
  const std::vector<Case> cases = {
      {"compress", {}, 0, {"s.gif", "s.qnd"}},
      {"convert", {"-C1.1"}, 0, {"s.bak", "s.qnd"}},
      {"compress -R", {"-R"}, 0, {"s.qnd"}},
      {"compress, interrupted", {}, SIGTERM, {"s.gif"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir root;
    fs::create_directory(root.path("sub"));
    const bool converting = !c.options.empty() && c.options[0] == "-C1.1";
    const std::string input = converting ? "s.qnd" : "s.gif";
    root.write_file("sub/" + input, converting ? slow_qnd() : slow_gif());
    Names args = c.options;
    args.push_back("sub/" + input);
    const int out = ::open("/dev/null", O_WRONLY);
    const pid_t pid = start_child(QUENDRIL_BINARY, args, root.root(), out);
    ::close(out);
    bool started = false;
    for (int i = 0; i < 20000 && !started; ++i) {
      started = has_partial_in(root.path("sub"));
      if (!started) std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    ASSERT_TRUE(started);
    fs::rename(root.path("sub"), root.path("moved"));
    if (c.signal_number != 0) ::kill(pid, c.signal_number);
    EXPECT_EQ(wait_child(pid), c.signal_number != 0 ? 128 + c.signal_number : 0);
    EXPECT_EQ(root.list(), Names{"moved"});
    EXPECT_EQ(names_in(root.path("moved")), c.left);
    if (c.signal_number == 0 && !converting) {
      EXPECT_EQ(root.read_file("moved/s.qnd"), slow_qnd());
    }
  }
}

// ---------------------------------------------------------------------------
// A file system with neither RENAME_NOREPLACE nor hard links.

// On FAT (through FUSE, as such cards are often used) every mode works, with
// -R too, and the publication still never replaces a file: not one that
// appears under the output name during the run, nor the other run's output
// when two runs race for one file.
TEST(FileSafety, OnFatPublishingWorksAndNeverReplacesAFile) {
  FatMount fat;
  if (!fat.why_not.empty()) GTEST_SKIP() << "no FAT file system through FUSE here: " << fat.why_not;
  const Bytes tiny_qnd = qnd_of(tiny_gif());

  // Every mode, to the name of the next, each on a file of long ago: a move
  // over a reservation there gives the moved file the reservation's time,
  // which the check of the old file must not take for a change, and which a
  // backup must not keep.
  write_path(fat.path("p.gif"), tiny_gif());
  const timespec long_ago[2] = {{1000000000, 0}, {1000000000, 0}};
  for (const Names& args : {Names{"-R", "p"}, Names{"-C1.1", "-R", "p"}, Names{"-C2.0", "p"}}) {
    ASSERT_EQ(::utimensat(AT_FDCWD, fat.path(args[0] == "-R" ? "p.gif" : "p.qnd").c_str(), long_ago, 0), 0);
    const ProgramResult result = run_program(QUENDRIL_BINARY, args, fat.root());
    EXPECT_EQ(result.status, 0) << file_lines(result.output);
  }
  EXPECT_EQ(stat_of(fat.path("p.bak")).st_mtim.tv_sec, 1000000000);
  EXPECT_EQ(names_in(fat.root()), (Names{"p.bak", "p.qnd"}));
  EXPECT_EQ(read_path(fat.path("p.qnd")), tiny_qnd);
  ASSERT_EQ(::unlink(fat.path("p.bak").c_str()), 0);
  EXPECT_EQ(run_program(QUENDRIL_BINARY, {"-D", "-R", "p"}, fat.root()).status, 0);
  EXPECT_EQ(names_in(fat.root()), Names{"p.gif"});
  ASSERT_EQ(::unlink(fat.path("p.gif").c_str()), 0);

  // A file that takes the output name during the run is kept.
  write_path(fat.path("m.gif"), medium_gif());
  const int out = open_for_child(fat.path("../stdout"));
  const pid_t pid = start_child(QUENDRIL_BINARY, {"-R", "m"}, fat.root(), out);
  ::close(out);
  bool started = false;
  for (int i = 0; i < 20000 && !started; ++i) {
    started = has_partial_in(fat.root());
    if (!started) std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  ASSERT_TRUE(started);
  write_path(fat.path("m.qnd"), Bytes{'k', 'e', 'e', 'p'});
  EXPECT_EQ(wait_child(pid), 1);
  EXPECT_EQ(last_outcome(read_text(fat.path("../stdout"))), "will not overwrite existing output file m.qnd\n");
  EXPECT_EQ(read_path(fat.path("m.qnd")), (Bytes{'k', 'e', 'e', 'p'}));
  EXPECT_EQ(read_path(fat.path("m.gif")), medium_gif());
  EXPECT_EQ(names_in(fat.root()), (Names{"m.gif", "m.qnd"}));
  ASSERT_EQ(::unlink(fat.path("m.gif").c_str()), 0);
  ASSERT_EQ(::unlink(fat.path("m.qnd").c_str()), 0);

  // Two runs with -R on one file: one output, the content kept.
  const Bytes gif = noisy_gif();
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    write_path(fat.path("n.gif"), gif);
    pid_t pids[2];
    for (int i = 0; i < 2; ++i) {
      const int racer_out = open_for_child(fat.path("../racer" + std::to_string(i)));
      pids[i] = start_child(QUENDRIL_BINARY, {"-R", "n"}, fat.root(), racer_out);
      ::close(racer_out);
    }
    const int first = wait_child(pids[0]);
    const int second = wait_child(pids[1]);
    EXPECT_EQ(first + second, 1) << last_outcome(read_text(fat.path("../racer0"))) << " / "
                                 << last_outcome(read_text(fat.path("../racer1")));
    ASSERT_EQ(names_in(fat.root()), Names{"n.qnd"});
    EXPECT_EQ(read_path(fat.path("n.qnd")), gif);
    ASSERT_EQ(::unlink(fat.path("n.qnd").c_str()), 0);
  }
}

}  // namespace
