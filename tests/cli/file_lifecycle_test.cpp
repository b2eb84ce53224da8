// The file lifecycle under attack, third round: every system call of a run
// failed (EIO, once or from then on) or stopped at (SIGSTOP, then killed, or
// its files changed while it waits), in each mode with -R, through an
// LD_PRELOAD shim; an inotify watcher that replaces, truncates, rewrites or
// removes a file the moment it appears; bytes after a GIF's trailer; FAT and
// exFAT, where a write in place changes no time; and the log through another
// user's link.
//
// After every case the same invariant: every content that existed before
// the run exists after it, under a name the console (and the log) gives, and
// what the console says about where a file is holds.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "test_support/child_process.h"
#include "test_support/console_outcome.h"
#include "test_support/fat_mount.h"
#include "test_support/file_bytes.h"
#include "test_support/gif_builder.h"
#include "test_support/quendril_run.h"
#include "test_support/temp_dir.h"

namespace quendril {}
using namespace quendril;

namespace {

// In the TSan build, a program with a second thread waits a second at its
// exit (TSan's default) for reports to come; over the thousands of runs here
// that would be many minutes. Set once for every child of this test program.
const bool quick_sanitizer_exit = [] {
  const char* before = std::getenv("TSAN_OPTIONS");
  const std::string options = (before != nullptr && *before != '\0' ? std::string(before) + ":" : "") +
                              "atexit_sleep_ms=0";
  return ::setenv("TSAN_OPTIONS", options.c_str(), 1) == 0;
}();

using Bytes = std::vector<std::uint8_t>;
using Names = std::vector<std::string>;
namespace fs = std::filesystem;

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The result or failure line of the last file on the console, without its
// newline.
std::string outcome_line(const std::string& shown) {
  std::string line = last_outcome(shown);
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

// A GIF that codes smaller (a comment of one letter), and one that does not
// and is kept as a stored copy.
Bytes small_gif() {
  return GifBuilder{}
      .header()
      .screen(1, 1, 0x81)
      .color_map(2)
      .comment(std::string(3000, 'a'))
      .image(1, 1, 0)
      .lzw(2, {0x02, 0x5C, 0x01, 0x00})
      .trailer()
      .bytes;
}

Bytes noisy_gif() {
  std::string noise;
  std::uint32_t seed = 99;
  for (int i = 0; i < 3000; ++i) noise += static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
  return GifBuilder{}.header().screen(1, 1, 0).comment(noise).trailer().bytes;
}

Bytes converted(const Bytes& input, const Names& options, const std::string& in, const std::string& out) {
  TempDir dir;
  dir.write_file(in, input);
  Names args = options;
  args.push_back(in);
  EXPECT_EQ(run_quendril(dir, args).status, 0);
  return dir.read_file(out);
}

// One mode with -R on one file: the input and the output a clean run gives.
struct Mode {
  const char* label;
  Names options;
  std::string input_name, output_name, backup_name;
  Bytes input, output;
};

const std::vector<Mode>& modes() {
  static const std::vector<Mode> all = [] {
    const Bytes gif = small_gif();
    const Bytes v20 = converted(gif, {}, "m.gif", "m.qnd");
    const Bytes v11 = converted(gif, {"-1.1"}, "m.gif", "m.qnd");
    std::vector<Mode> made;
    made.push_back({"Compress", {"-R"}, "p.gif", "p.qnd", "", gif, v20});
    made.push_back({"CompressStored", {"-R"}, "p.gif", "p.qnd", "", noisy_gif(), noisy_gif()});
    made.push_back({"Decompress", {"-D", "-R"}, "p.qnd", "p.gif", "", v20, converted(v20, {"-D"}, "m.qnd", "m.gif")});
    made.push_back({"Convert11", {"-C1.1", "-R"}, "p.qnd", "p.qnd", "p.bak", v20, v11});
    made.push_back({"Convert20", {"-C2.0", "-R"}, "p.qnd", "p.qnd", "p.bak", v11, v20});
    return made;
  }();
  return all;
}

// What a run left and said.
struct Outcome {
  int status;       // exit status, 128 + signal, or -1
  bool killed;      // ended by SIGKILL: it said nothing
  bool removes;     // run with -R
  std::string console;
  std::string log;
  bool logged = true;  // run with a -LOG (the program; the library keeps none)
};

bool holds_content(const Bytes& bytes, const Mode& m) { return bytes == m.input || bytes == m.output; }

// A rewritten old file is kept under its own name or where the console says,
// and the file counts as failed.
template <typename Dir>
void expect_kept_where_said(const Dir& dir, const Mode& m, const Outcome& o, const Bytes& rewritten) {
  bool found = false;
  for (const std::string& name : dir.list()) {
    if (dir.read_file(name) != rewritten) continue;
    found = found || name == m.input_name || outcome_line(o.console).find(name) != std::string::npos;
  }
  EXPECT_TRUE(found) << o.console;
  EXPECT_EQ(o.status, 1) << o.console;
}

// The invariant. `contents` are the contents that must survive (the input's,
// as it was or converted); a killed run may leave them under a partial,
// private or backup name, which the manual lists.
template <typename Dir>
void check_survival(const Dir& dir, const Mode& m, const Outcome& o, const std::vector<Bytes>& contents) {
  const std::string outcome = outcome_line(o.console);
  for (const Bytes& content : contents) {
    bool found = false;
    for (const std::string& name : dir.list()) {
      const Bytes held = dir.read_file(name);
      const bool same = held == content || (content == m.input && held == m.output);
      if (!same) continue;
      const bool own_name = name == m.input_name || name == m.output_name || (!o.removes && name == m.backup_name);
      if (o.killed) {
        found = found || own_name || name == m.backup_name || name.find(".partial-") != std::string::npos ||
                name.find(".removing-") != std::string::npos;
      } else {
        found = found || own_name || outcome.find(name) != std::string::npos;
      }
    }
    EXPECT_TRUE(found) << "a content is gone, or under no name given; the console said: " << outcome << "; left: "
                       << ::testing::PrintToString(dir.list());
  }
  if (o.killed) return;
  EXPECT_TRUE(o.status == 0 || o.status == 1) << o.console;
  // What the console says is where things are.
  if (outcome.rfind("completed", 0) == 0 && outcome.find(", but") == std::string::npos && o.removes) {
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(dir.read_file(m.output_name), m.output) << outcome;
    if (m.input_name != m.output_name) {
      EXPECT_FALSE(dir.exists(m.input_name)) << outcome;
    }
    if (!m.backup_name.empty()) {
      EXPECT_FALSE(dir.exists(m.backup_name)) << outcome;
    }
  } else if (outcome.rfind("completed", 0) != 0 || outcome.find(", but") != std::string::npos) {
    EXPECT_EQ(o.status, 1) << outcome;
  }
  const std::string kept_as = "old file kept as ";
  if (const std::size_t at = outcome.find(kept_as); at != std::string::npos) {
    std::string name = outcome.substr(at + kept_as.size());
    name = name.substr(0, name.find_first_of(";:"));
    EXPECT_EQ(dir.read_file(name), m.input) << outcome;
  } else if (outcome.find("old file kept") != std::string::npos) {
    EXPECT_EQ(dir.read_file(m.input_name), m.input) << outcome;
  }
  for (const std::string& said : {std::string("what was read is kept as "), std::string("what was read is in ")}) {
    if (const std::size_t at = outcome.find(said); at != std::string::npos) {
      EXPECT_TRUE(holds_content(dir.read_file(outcome.substr(at + said.size())), m)) << outcome;
    }
  }
  if (const std::size_t at = outcome.find("left as "); at != std::string::npos) {
    std::string name = outcome.substr(at + 8);
    name = name.substr(0, name.find_first_of(");"));
    EXPECT_TRUE(dir.exists(name)) << outcome;
  }
  // The log tells the same, unless the console said it could not be written.
  if (o.logged && o.console.find("unable to write log file") == std::string::npos && !outcome.empty()) {
    EXPECT_NE(o.log.find(outcome), std::string::npos) << "log: " << o.log << "\nconsole: " << outcome;
  }
}

// The environment of the program's runs here, set for the start of a child
// and put back after it: the shim's settings, and what the sanitizer builds
// need: ASan must not insist on coming first among the libraries (the shim
// does).
class ChildEnvironment {
 public:
  explicit ChildEnvironment(const std::vector<std::pair<std::string, std::string>>& shim) {
    for (const auto& [name, value] : shim) set(name, value);
    append("ASAN_OPTIONS", "verify_asan_link_order=0");
  }
  ~ChildEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value.has_value()) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  ChildEnvironment(const ChildEnvironment&) = delete;
  ChildEnvironment& operator=(const ChildEnvironment&) = delete;

 private:
  void set(const std::string& name, const std::string& value) {
    const char* before = std::getenv(name.c_str());
    saved_.emplace_back(name, before != nullptr ? std::optional<std::string>(before) : std::nullopt);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void append(const std::string& name, const std::string& option) {
    const char* before = std::getenv(name.c_str());
    set(name, before != nullptr && *before != '\0' ? std::string(before) + ":" + option : option);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The face's arguments for one file, with the program's log in `side`.
Names face_args(const Face& face, const TempDir& side, const Names& options, const std::string& input) {
  Names args = options;
  if (face.program) args.insert(args.end(), {"-LOG", side.path("log")});
  args.push_back(input);
  return args;
}

// Runs the face on the mode's file in `dir` with the shim set by `env`
// (kind, nth, action); `on_stop` (given the process's id, if it takes one)
// acts while the process is stopped by the shim and says whether to kill it
// (true) or let it go on.
template <typename Dir, typename OnStop>
Outcome run_with_shim(const Dir& dir, const TempDir& side, const Mode& m,
                      const std::vector<std::pair<std::string, std::string>>& env, OnStop on_stop,
                      const Face& face = PROGRAM_FACE) {
  const Names args = face_args(face, side, m.options, m.input_name);
  std::vector<std::pair<std::string, std::string>> shim = env;
  shim.emplace_back("LD_PRELOAD", QUENDRIL_FAULT_SHIM);
  const int out = ::open(side.path("console").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  pid_t pid = -1;
  {
    const ChildEnvironment environment(shim);
    pid = start_child(face.binary, args, dir.root(), out);
  }
  ::close(out);
  Outcome o{-1, false, std::find(m.options.begin(), m.options.end(), "-R") != m.options.end(), "", "", face.program};
  int status = 0;
  while (::waitpid(pid, &status, WUNTRACED) == pid && WIFSTOPPED(status)) {
    bool kill_it = false;
    if constexpr (std::is_invocable_v<OnStop, pid_t>) {
      kill_it = on_stop(pid);
    } else {
      kill_it = on_stop();
    }
    if (kill_it) {
      ::kill(pid, SIGKILL);
      o.killed = true;
    }
    ::kill(pid, SIGCONT);
  }
  if (WIFEXITED(status)) o.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) o.status = 128 + WTERMSIG(status);
  o.console = read_text(side.path("console"));
  o.log = read_text(side.path("log"));
  return o;
}

const Names& kinds() {
  static const Names all = {"open", "stat", "rename", "link", "unlink", "fsync", "fchmod",
                            "times", "read", "write", "fread", "fwrite", "close"};
  return all;
}

// How many calls of `kind` a clean run of the mode makes.
long count_calls(const Mode& m, const std::string& kind, const Face& face) {
  TempDir dir;
  TempDir side;
  dir.write_file(m.input_name, m.input);
  const Outcome o = run_with_shim(dir, side, m, {{"QSHIM_KIND", kind}, {"QSHIM_COUNT", side.path("count")}},
                                  [] { return false; }, face);
  EXPECT_EQ(o.status, 0) << o.console;
  return std::atol(read_text(side.path("count")).c_str());
}

// A directory that is not the test's own (a mount point), with the
// calls of TempDir that the checks use.
struct Folder {
  std::string root_;
  const std::string& root() const { return root_; }
  std::string path(const std::string& name) const { return root_ + "/" + name; }
  bool exists(const std::string& name) const { return fs::exists(path(name)); }
  Bytes read_file(const std::string& name) const { return read_path(path(name)); }
  Names list() const { return names_in(root_); }
  void write_file(const std::string& name, const Bytes& bytes) const { write_path(path(name), bytes); }
  void empty() const {
    for (const std::string& name : list()) fs::remove(path(name));
  }
};

// Bytes of a file replaced by as many others, in place, with its times put
// back: a rewrite that only its content shows (as on FAT).
void rewrite_in_place(const std::string& path, char with) {
  struct stat before {};
  if (::stat(path.c_str(), &before) != 0) return;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  const std::string other(static_cast<std::size_t>(before.st_size), with);
  if (::pwrite(fd, other.data(), other.size(), 0) < 0) {
  }
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ::futimens(fd, times);
  ::close(fd);
}

class EveryCall : public ::testing::TestWithParam<int> {};

// Every call of every kind in a run, one at a time: failed once, failed from
// then on, and stopped there (then killed; or the new file's copies, or the
// old file, rewritten in place while it waits, then let go on). The content
// always survives where the console says; a completed run is what it says.
// The same through the library's file call (the cases after the program's).
TEST_P(EveryCall, EveryContentSurvivesUnderANameTheConsoleGives) {
  const auto mode_count = static_cast<int>(modes().size());
  const Mode& m = modes()[static_cast<std::size_t>(GetParam() % mode_count)];
  const std::vector<Face> faces = both_faces();
  if (GetParam() / mode_count >= static_cast<int>(faces.size())) GTEST_SKIP() << "built without the library's driver";
  const Face& face = faces[static_cast<std::size_t>(GetParam() / mode_count)];
  if (count_calls(m, "stat", face) == 0) GTEST_SKIP() << "the shim is not loaded into the program here";
  int cases = 0;
  for (const std::string& kind : kinds()) {
    const long calls = count_calls(m, kind, face);
    for (long nth = 1; nth <= calls; ++nth) {
      SCOPED_TRACE(kind + " #" + std::to_string(nth));
      for (const char* action : {"eio", "eio-on", "kill", "spoil-new", "rewrite-old"}) {
        SCOPED_TRACE(action);
        TempDir dir;
        TempDir side;
        dir.write_file(m.input_name, m.input);
        const bool stops = std::string(action) == "kill" || action[0] == 's' || action[0] == 'r';
        std::vector<Bytes> contents{m.input};
        const Bytes rewritten(m.input.size(), 'Y');
        bool spoiled = false;
        const auto on_stop = [&] {
          if (std::string(action) == "kill") return true;
          const Names names = dir.list();
          const auto old_under = [&](const std::string& name) {
            return !name.empty() && dir.exists(name) && dir.read_file(name) == m.input;
          };
          const bool old_there = old_under(m.input_name) || old_under(m.backup_name);
          // Once the old file is taken away for its removal (or gone), what
          // is done to the new one is done to the only copy.
          if (!old_there) return false;
          if (action[0] == 's') {
            for (const std::string& name : names) {
              const Bytes held = dir.read_file(name);
              if ((name == m.input_name || name == m.backup_name) && held == m.input) continue;
              if (name.find(".removing-") != std::string::npos) continue;
              if (held == m.output || name.find(".partial-") != std::string::npos) {
                rewrite_in_place(dir.path(name), 'X');
                spoiled = true;
              }
            }
          } else if (dir.exists(m.input_name) && dir.read_file(m.input_name) == m.input) {
            rewrite_in_place(dir.path(m.input_name), 'Y');
            contents = {rewritten};
            spoiled = true;
          }
          return false;
        };
        const std::string shim_action = stops ? "stop" : action;
        const Outcome o = run_with_shim(
            dir, side, m, {{"QSHIM_KIND", kind}, {"QSHIM_NTH", std::to_string(nth)}, {"QSHIM_ACTION", shim_action}},
            on_stop, face);
        if (spoiled && contents[0] == rewritten) {
          // The rewritten old file is kept under its name or where the console says.
          expect_kept_where_said(dir, m, o, rewritten);
        } else {
          check_survival(dir, m, o, contents);
        }
        ++cases;
      }
    }
  }
  std::printf("%s, %s: %d cases\n", m.label, face.label, cases);
}

INSTANTIATE_TEST_SUITE_P(FileLifecycle, EveryCall, ::testing::Range(0, 10),
                         [](const ::testing::TestParamInfo<int>& param) {
                           return std::string(param.param >= 5 ? "Library" : "") +
                                  modes()[static_cast<std::size_t>(param.param % 5)].label;
                         });

// The signals the program handles, as bits of a mask of /proc/PID/status.
std::uint64_t handled_signal_bits() {
  std::uint64_t bits = 0;
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) bits |= std::uint64_t{1} << (signal_number - 1);
  return bits;
}

// A mask of the process's status file ("SigBlk", "SigCgt"), or ~0 when it
// cannot be read.
std::uint64_t signal_mask_of(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1), nullptr, 16);
  }
  return ~std::uint64_t{0};
}

// While a file takes its name (the shim stops the process at that move),
// the program holds back the signals it handles, so that its handler finds
// the move done or not begun; the library's call, in a process that
// handles none of them, neither blocks nor catches any: the caller's
// signals stay the caller's.
TEST(FileLifecycle, OnlyTheProgramHoldsTheSignalsWhileAFileTakesItsName) {
  const std::vector<Face> faces = both_faces();
  if (faces.size() < 2) GTEST_SKIP() << "built without the library's driver";
  Mode m = modes()[0];
  m.options = {};
  for (const Face& face : faces) {
    SCOPED_TRACE(face.label);
    if (count_calls(m, "rename", face) == 0) GTEST_SKIP() << "the shim is not loaded into the program here";
    TempDir dir;
    TempDir side;
    dir.write_file(m.input_name, m.input);
    std::uint64_t blocked = 0;
    std::uint64_t caught = 0;
    const Outcome o = run_with_shim(
        dir, side, m, {{"QSHIM_KIND", "rename"}, {"QSHIM_NTH", "1"}, {"QSHIM_ACTION", "stop"}},
        [&](pid_t pid) {
          blocked = signal_mask_of(pid, "SigBlk");
          caught = signal_mask_of(pid, "SigCgt");
          return false;
        },
        face);
    EXPECT_EQ(o.status, 0) << o.console;
    EXPECT_EQ(dir.read_file(m.output_name), m.output);
    const std::uint64_t handled = handled_signal_bits();
    if (face.program) {
      EXPECT_EQ(blocked & handled, handled);
      EXPECT_EQ(caught & handled, handled);
    } else {
      EXPECT_EQ(blocked & handled, 0u);
      EXPECT_EQ(caught & handled, 0u);
    }
  }
}

// An inotify watcher acting on a file the moment the program's event comes.
struct Racer {
  pid_t pid = -1;
  std::string said;
  int out = -1;
};

template <typename Dir>
Racer start_racer(const Dir& dir, const TempDir& side, const Names& args) {
  int pipe_fds[2];
  EXPECT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  Racer racer;
  Names full{dir.root()};
  full.insert(full.end(), args.begin(), args.end());
  racer.pid = start_child(QUENDRIL_RACER, full, side.root(), pipe_fds[1]);
  ::close(pipe_fds[1]);
  racer.out = pipe_fds[0];
  char text[6] = {};
  EXPECT_EQ(::read(racer.out, text, 6), 6);  // "ready\n"
  return racer;
}

std::string end_racer(Racer& racer) {
  // A run that never made the event leaves the watcher waiting.
  ::kill(racer.pid, SIGTERM);
  wait_child(racer.pid);
  char text[512];
  std::string said;
  for (ssize_t got; (got = ::read(racer.out, text, sizeof text)) > 0;) said.append(text, static_cast<std::size_t>(got));
  ::close(racer.out);
  return said;
}

template <typename Dir>
Outcome run_plain(const Dir& dir, const TempDir& side, const Names& options, const std::string& input,
                  const Face& face = PROGRAM_FACE) {
  const Names args = face_args(face, side, options, input);
  const int out = ::open(side.path("console").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  pid_t pid = -1;
  {
    const ChildEnvironment environment({});
    pid = start_child(face.binary, args, dir.root(), out);
  }
  ::close(out);
  Outcome o{wait_child(pid), false, std::find(options.begin(), options.end(), "-R") != options.end(), "", "",
            face.program};
  o.console = read_text(side.path("console"));
  o.log = read_text(side.path("log"));
  return o;
}

// One round against the watcher: the mode's input in `dir` and the other
// file in side/other, the watcher started with `racer` (its SOURCE, when
// given, is side/other), the run with `options`. Gives the run and what the
// watcher said.
template <typename Dir>
std::pair<Outcome, std::string> race_round(const Dir& dir, const TempDir& side, const Mode& m, const Names& options,
                                           const Names& racer, const std::string& other = "",
                                           const Face& face = PROGRAM_FACE) {
  dir.write_file(m.input_name, m.input);
  side.write_file("other", tiny_gif());
  if (!other.empty()) write_path(other, tiny_gif());
  Racer watcher = start_racer(dir, side, racer);
  const Outcome o = run_plain(dir, side, options, m.input_name, face);
  return {o, end_racer(watcher)};
}

struct RaceCase {
  const char* label;
  int mode;          // in modes()
  Names racer;       // WHEN NAME ACTION TARGET (SOURCE: side/other)
  bool with_remove;  // -R, or the mode without it
  bool library = false;  // through the library's file call
};

class Raced : public ::testing::TestWithParam<RaceCase> {};

// Item by item of the probe: the new file replaced, truncated, rewritten or
// removed as it takes its name (before -R removes the old one); the partial
// file rewritten between its check and its publication; the input's name
// given to another file during a conversion. In every round the content
// survives where the console says.
TEST_P(Raced, TheContentSurvivesEveryRound) {
  const RaceCase& c = GetParam();
  const Mode& m = modes()[static_cast<std::size_t>(c.mode)];
  const std::vector<Face> faces = both_faces();
  if (c.library && faces.size() < 2) GTEST_SKIP() << "built without the library's driver";
  const Face& face = faces[c.library ? 1 : 0];
  Names options = m.options;
  if (!c.with_remove) options.erase(std::find(options.begin(), options.end(), "-R"));
  constexpr int ROUNDS = 50;
  int acted = 0;
  int kept = 0;
  int late = 0;
  for (int round = 0; round < ROUNDS; ++round) {
    SCOPED_TRACE(round);
    TempDir dir;
    TempDir side;
    Names racer_args = c.racer;
    racer_args.push_back(side.path("other"));
    // The old file is the witness, unless the watcher itself puts another
    // file under its name.
    const std::string old_name = m.backup_name.empty() ? m.input_name : m.backup_name;
    if (c.racer[3] != m.input_name) racer_args.push_back(old_name);
    const auto [o, said] = race_round(dir, side, m, options, racer_args, "", face);
    if (said.rfind("acted", 0) == 0) ++acted;
    // A run that completed had removed its old file before the watcher
    // acted: what the watcher then did to the new file is no longer the
    // run's. One that removed it after is what the probe found.
    if (o.status == 0 && outcome_line(o.console).rfind("completed", 0) == 0 && c.with_remove) {
      EXPECT_EQ(said.rfind("acted before", 0), std::string::npos)
          << "the old file was there when the watcher acted, and the run removed it: " << outcome_line(o.console);
      ++late;
      continue;
    }
    if (o.status != 0) ++kept;
    std::vector<Bytes> contents{m.input};
    check_survival(dir, m, o, contents);
  }
  std::printf("%s: the watcher acted in %d of %d rounds; %d runs failed the file and kept the content, "
              "%d had completed first\n",
              c.label, acted, ROUNDS, kept, late);
  EXPECT_GT(acted, 0);
}

INSTANTIATE_TEST_SUITE_P(
    FileLifecycle, Raced,
    ::testing::Values(
        RaceCase{"NewFileReplaced", 0, {"moved-to", "p.qnd", "replace", "p.qnd"}, true},
        RaceCase{"NewFileTruncated", 0, {"moved-to", "p.qnd", "truncate", "p.qnd"}, true},
        RaceCase{"NewFileRewritten", 0, {"moved-to", "p.qnd", "overwrite", "p.qnd"}, true},
        RaceCase{"NewFileRemoved", 0, {"moved-to", "p.qnd", "remove", "p.qnd"}, true},
        RaceCase{"ConvertedFileReplaced", 4, {"moved-to", "p.qnd", "replace", "p.qnd"}, true},
        RaceCase{"PartialRewrittenAfterItsCheck", 0, {"close-nowrite", "*.partial-", "overwrite", "="}, true},
        RaceCase{"StoredPartialRewrittenAfterItsCheck", 1, {"close-nowrite", "*.partial-", "overwrite", "="}, true},
        RaceCase{"InputNameReplacedDuringConversion", 4, {"create", "*.partial-", "replace", "p.qnd"}, false},
        RaceCase{"InputNameReplacedDuringConversionR", 4, {"create", "*.partial-", "replace", "p.qnd"}, true},
        RaceCase{"InputNameReplacedDuringCompression", 0, {"create", "*.partial-", "replace", "p.gif"}, true},
        RaceCase{"InputNameReplacedAsTheNewFileTakesItsName", 0, {"moved-to", "p.qnd", "replace", "p.gif"}, true},
        // The same safety through the library's file call.
        RaceCase{"LibraryNewFileRewritten", 0, {"moved-to", "p.qnd", "overwrite", "p.qnd"}, true, true},
        RaceCase{"LibraryPartialRewrittenAfterItsCheck", 0, {"close-nowrite", "*.partial-", "overwrite", "="}, true, true},
        RaceCase{"LibraryInputNameReplacedDuringConversionR", 4, {"create", "*.partial-", "replace", "p.qnd"}, true, true},
        RaceCase{"LibraryInputNameReplacedDuringCompression", 0, {"create", "*.partial-", "replace", "p.gif"}, true,
                 true}),
    [](const ::testing::TestParamInfo<RaceCase>& param) { return std::string(param.param.label); });

// A file system mounted through FUSE for one test: FAT (fusefat) or exFAT
// (exfat-fuse), where a write in place may change neither size nor times.
struct FuseMount {
  TempDir holder;
  std::string mount_point;
  std::string why_not;
  bool mounted = false;
  explicit FuseMount(const std::string& kind) {
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
      why_not = "/dev/fuse is missing";
      return;
    }
    const std::string image = holder.path("fs.img");
    { std::ofstream(image).close(); }
    fs::resize_file(image, 64 << 20);
    mount_point = holder.path("mnt");
    fs::create_directory(mount_point);
    const bool fat = kind == "fat";
    const std::string mkfs = fat ? "/sbin/mkfs.vfat" : "/sbin/mkfs.exfat";
    const std::string mounter = fat ? "/usr/bin/fusefat" : "/sbin/mount.exfat-fuse";
    if (::access(mkfs.c_str(), X_OK) != 0 || ::access(mounter.c_str(), X_OK) != 0) {
      why_not = mkfs + " or " + mounter + " missing (Debian: dosfstools, fusefat, exfatprogs, exfat-fuse)";
      return;
    }
    if (run_program(mkfs, fat ? Names{"-F", "32", image} : Names{image}).status != 0) {
      why_not = "mkfs failed";
      return;
    }
    // exfat-fuse run by root asks for a block device: a loop device over
    // the image.
    std::string device = image;
    if (!fat && ::geteuid() == 0) {
      const ProgramResult loop = run_program("/sbin/losetup", {"-f", "--show", image});
      if (loop.status != 0 || loop.output.empty()) {
        why_not = "no loop device for the exFAT image (losetup failed)";
        return;
      }
      loop_device = loop.output.substr(0, loop.output.find('\n'));
      device = loop_device;
    }
    const ProgramResult made =
        run_program(mounter, fat ? Names{"-o", "rw+", image, mount_point} : Names{device, mount_point});
    mounted = made.status == 0 && run_program("/bin/mountpoint", {"-q", mount_point}).status == 0;
    if (!mounted) why_not = "the mount failed: " + made.output;
  }
  ~FuseMount() {
    if (mounted) {
      const char* tool = ::access("/bin/fusermount", X_OK) == 0 ? "/bin/fusermount" : "/bin/fusermount3";
      run_program(tool, {"-u", mount_point});
    }
    if (!loop_device.empty()) run_program("/sbin/losetup", {"-d", loop_device});
  }
  std::string loop_device;
};

// A GIF whose new file takes a few hundred microseconds to read back and
// hash: random blocks of 16 KiB, repeated, in a comment of 640 KiB.
Bytes large_gif() {
  std::string block;
  std::uint32_t seed = 5;
  for (int i = 0; i < 16384; ++i) block += static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
  std::string comment;
  while (comment.size() < (640u << 10)) comment += block;
  return GifBuilder{}
      .header()
      .screen(1, 1, 0x81)
      .color_map(2)
      .comment(comment)
      .image(1, 1, 0)
      .lzw(2, {0x02, 0x5C, 0x01, 0x00})
      .trailer()
      .bytes;
}

// One round's folder: "d" on the mount, emptied, or the test's own.
template <typename Round>
void in_round_folder(const std::optional<FuseMount>& mount, const TempDir& own, const Round& one_round) {
  if (!mount) {
    one_round(own);
    return;
  }
  const Folder dir{mount->mount_point + "/d"};
  fs::create_directories(dir.root());
  dir.empty();
  one_round(dir);
}

struct LastCheckCase {
  const char* label;
  bool decompress;
  const char* action;  // of the watcher, on the published file
  const char* mount;   // "fat" or "exfat" through FUSE, or "" for the test's own folder
};

class RacedAtTheLastCheck : public ::testing::TestWithParam<LastCheckCase> {};

// -R's last check of the published file, read back by its name: the watcher
// replaces, rewrites or removes it the moment the program opens it (a
// truncation on ext4 lands only milliseconds later, after the check), in
// the test's folder and on FAT and exFAT through FUSE (where the first open
// is the reservation of the name, before the publication). Whenever the
// change comes before the program has closed it again, the content must
// survive where the console says, and a completed run must have left the
// new file as it made it; when it comes after, the run was over for that
// file and the change is the user's.
TEST_P(RacedAtTheLastCheck, AChangeDuringTheReadKeepsTheOldFile) {
  const LastCheckCase& c = GetParam();
  static const Bytes gif = large_gif();
  static const Bytes qnd = converted(gif, {}, "m.gif", "m.qnd");
  static const Bytes restored = converted(qnd, {"-D"}, "m.qnd", "m.gif");
  const Mode m = c.decompress ? Mode{"Decompress", {"-D", "-R"}, "p.qnd", "p.gif", "", qnd, restored}
                              : Mode{"Compress", {"-R"}, "p.gif", "p.qnd", "", gif, qnd};
  std::optional<FuseMount> mount;
  if (*c.mount != '\0') {
    mount.emplace(c.mount);
    if (!mount->mounted) GTEST_SKIP() << mount->why_not;
  }
  constexpr int ROUNDS = 40;
  int during = 0;
  int unseen = 0;
  for (int round = 0; round < ROUNDS; ++round) {
    SCOPED_TRACE(round);
    TempDir own;
    TempDir side;
    // What the watcher moves over the new file lies on the same file system.
    const std::string other = mount ? mount->mount_point + "/other" : side.path("other");
    const auto one_round = [&](const auto& dir) {
      const Names racer{"open", m.output_name, c.action, m.output_name, other, m.input_name};
      const auto [o, said] = race_round(dir, side, m, m.options, racer, other == side.path("other") ? "" : other);
      // A change that left the name's inode number, size and time as they
      // were (exFAT and FAT through FUSE give whole seconds, and there
      // another file may come with the same inode number) and met no lease
      // is one that no look can tell from no change.
      if (said.rfind("acted unseen", 0) == 0) ++unseen;
      if (said.rfind("acted during", 0) != 0) return;
      ++during;
      check_survival(dir, m, o, {m.input});
    };
    in_round_folder(mount, own, one_round);
  }
  std::printf("%s: the watcher changed the new file during its check in %d of %d rounds (%d more unseen)\n",
              c.label, during, ROUNDS, unseen);
  EXPECT_GT(during, 0);
}

// exFAT through FUSE keeps whole seconds, so a same-size rewrite within the
// second changes no time that stat shows: what sees a writer there is the
// lease on the new file across the last look, which the watcher's open for
// writing meets.
INSTANTIATE_TEST_SUITE_P(FileLifecycle, RacedAtTheLastCheck,
                         ::testing::Values(LastCheckCase{"CompressReplaced", false, "replace", ""},
                                           LastCheckCase{"CompressRewritten", false, "overwrite", ""},
                                           LastCheckCase{"CompressRemoved", false, "remove", ""},
                                           LastCheckCase{"DecompressReplaced", true, "replace", ""},
                                           LastCheckCase{"DecompressRewritten", true, "overwrite", ""},
                                           LastCheckCase{"FatCompressReplaced", false, "replace", "fat"},
                                           LastCheckCase{"FatCompressRemoved", false, "remove", "fat"},
                                           LastCheckCase{"ExfatCompressReplaced", false, "replace", "exfat"},
                                           LastCheckCase{"ExfatDecompressRewritten", true, "overwrite", "exfat"}),
                         [](const ::testing::TestParamInfo<LastCheckCase>& param) {
                           return std::string(param.param.label);
                         });

class HeldForWriting : public ::testing::TestWithParam<const char*> {};

// Another process opens the new file for writing the moment it takes its
// name and holds it open, writing nothing yet: it may write at any moment,
// between the last check's read and its look at the times too, where a
// write changes no time within the second (FAT and exFAT through FUSE).
// Whenever that writer came while the old file was still under its name,
// the old file stays (never removed, or written back) and the file fails.
TEST_P(HeldForWriting, AWriterAtWorkOnTheNewFileKeepsTheOldOne) {
  // A large file, whose removal and last check take long enough for the
  // writer to come first in most rounds, even on tmpfs.
  static const Bytes gif = large_gif();
  static const Mode m{"Compress", {"-R"}, "p.gif", "p.qnd", "", gif, converted(gif, {}, "m.gif", "m.qnd")};
  std::optional<FuseMount> mount;
  if (*GetParam() != '\0') {
    mount.emplace(GetParam());
    if (!mount->mounted) GTEST_SKIP() << mount->why_not;
  }
  constexpr int ROUNDS = 10;
  int before = 0;
  for (int round = 0; round < ROUNDS; ++round) {
    SCOPED_TRACE(round);
    TempDir own;
    TempDir side;
    const auto one_round = [&](const auto& dir) {
      const Names racer{"moved-to", m.output_name, "hold", m.output_name, side.path("other"), m.input_name};
      const auto [o, said] = race_round(dir, side, m, m.options, racer);
      if (said.rfind("acted before", 0) != 0) return;
      ++before;
      EXPECT_EQ(outcome_line(o.console), "new file changed after publication; old file kept");
      EXPECT_EQ(dir.read_file(m.input_name), m.input);
      check_survival(dir, m, o, {m.input});
    };
    in_round_folder(mount, own, one_round);
  }
  std::printf("%s: the writer came before the old file's removal in %d of %d rounds\n",
              *GetParam() != '\0' ? GetParam() : "own folder", before, ROUNDS);
  EXPECT_GT(before, 0);
}

INSTANTIATE_TEST_SUITE_P(FileLifecycle, HeldForWriting, ::testing::Values("", "fat", "exfat"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                           return *param.param == '\0' ? std::string("OwnFolder") : std::string(param.param);
                         });

// Another process writes into the partial file the moment it is made, more
// bytes than the program will write there (a GIF of 30-odd bytes, restored
// by -D -R): what is published is exactly what the program wrote, or the
// file fails and the old one stays.
TEST(FileLifecycle, BytesWrittenIntoAFreshPartialAreNeverPublished) {
  const Bytes qnd = converted(tiny_gif(), {}, "m.gif", "m.qnd");
  const Mode m{"Decompress", {"-D", "-R"}, "p.qnd", "p.gif", "", qnd, converted(qnd, {"-D"}, "m.qnd", "m.gif")};
  ASSERT_LT(m.output.size(), 128u);
  constexpr int ROUNDS = 60;
  int acted = 0;
  for (int round = 0; round < ROUNDS; ++round) {
    SCOPED_TRACE(round);
    TempDir dir;
    TempDir side;
    const auto [o, said] = race_round(dir, side, m, m.options, {"create", "*.partial-", "scribble", "="});
    if (said.rfind("acted", 0) == 0) ++acted;
    check_survival(dir, m, o, {m.input});
  }
  std::printf("the watcher wrote into %d of %d fresh partial files\n", acted, ROUNDS);
  EXPECT_GT(acted, 0);
}

// -R of a GIF with bytes after its trailer: the new file does not hold them,
// so the old file stays and the run says why; without -R the output is made
// as before, and a stored copy, which holds them, lets -R remove the GIF.
TEST(FileLifecycle, RemoveKeepsAGifWhoseBytesAfterTheTrailerAreNotHeld) {
  Bytes gif = small_gif();
  const Bytes extra = {'e', 'x', 't', 'r', 'a'};
  gif.insert(gif.end(), extra.begin(), extra.end());
  for (const Face& face : both_faces()) {
    SCOPED_TRACE(face.label);
    TempDir dir;
    TempDir side;
    dir.write_file("p.gif", gif);
    const Outcome o = run_plain(dir, side, {"-R"}, "p.gif", face);
    EXPECT_EQ(o.status, 1);
    const std::string outcome = outcome_line(o.console);
    EXPECT_NE(outcome.find(", but old file kept: 5 bytes after the GIF trailer, not in the new file"),
              std::string::npos)
        << outcome;
    EXPECT_EQ(dir.read_file("p.gif"), gif);
    EXPECT_EQ(dir.read_file("p.qnd"), converted(small_gif(), {}, "m.gif", "m.qnd"));
    if (face.program) {
      EXPECT_NE(o.log.find(" failed - completed"), std::string::npos) << o.log;
    }

    TempDir plain;
    plain.write_file("p.gif", gif);
    EXPECT_EQ(run_program(face.binary, {"p"}, plain.root()).status, 0);
    EXPECT_EQ(plain.list(), (Names{"p.gif", "p.qnd"}));

    // Random bytes do not code smaller: the GIF is kept as a stored copy.
    Bytes stored = noisy_gif();
    stored.insert(stored.end(), extra.begin(), extra.end());
    TempDir copy;
    copy.write_file("p.gif", stored);
    EXPECT_EQ(run_program(face.binary, {"-R", "p"}, copy.root()).status, 0);
    EXPECT_EQ(copy.list(), Names{"p.qnd"});
    EXPECT_EQ(copy.read_file("p.qnd"), stored);
  }
}

// The corpus's GIFs with bytes after the trailer: each is kept by -R, and its
// bytes are all still there.
TEST(FileLifecycle, RemoveKeepsEveryCorpusGifWithBytesAfterItsTrailer) {
  const fs::path corpus = fs::path(QUENDRIL_CORPUS_DIR) / "valid";
  if (!fs::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  int kept = 0;
  int removed = 0;
  for (const auto& entry : fs::directory_iterator(corpus)) {
    if (entry.path().extension() != ".gif") continue;
    const Bytes gif = read_path(entry.path().string());
    TempDir dir;
    dir.write_file("c.gif", gif);
    const ProgramResult result = run_quendril(dir, {"-R", "c"});
    if (result.output.find("after the GIF trailer, not in the new file") != std::string::npos) {
      ++kept;
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(dir.read_file("c.gif"), gif) << entry.path();
      EXPECT_TRUE(dir.exists("c.qnd"));
    } else if (result.status == 0) {
      ++removed;
      EXPECT_EQ(dir.list(), Names{"c.qnd"}) << entry.path();
    }
  }
  std::printf("corpus: %d GIFs kept for their bytes after the trailer, %d removed\n", kept, removed);
  EXPECT_GT(kept, 0);
}

class OnFuse : public ::testing::TestWithParam<const char*> {};

// FAT and exFAT: the input rewritten in place, same size, while the run
// waits at the publication (stopped there by the shim); the write shows in
// no time there, and only the content read again shows it. -R keeps the
// rewritten file, in each mode; an untouched run still removes the old one.
TEST_P(OnFuse, ASameSizeRewriteOfTheInputKeepsIt) {
  FuseMount mount(GetParam());
  if (!mount.mounted) GTEST_SKIP() << mount.why_not;
  const Folder dir{mount.mount_point};
  int rounds = 0;
  for (int index : {0, 1, 2, 3}) {
    const Mode& m = modes()[static_cast<std::size_t>(index)];
    SCOPED_TRACE(m.label);
    for (int rename_call = 1; rename_call <= 2; ++rename_call) {
      TempDir side;
      dir.empty();
      dir.write_file(m.input_name, m.input);
      const Bytes rewritten(m.input.size(), 'Y');
      bool rewrote = false;
      const Outcome o = run_with_shim(
          dir, side, m,
          {{"QSHIM_KIND", "rename"}, {"QSHIM_NTH", std::to_string(rename_call)}, {"QSHIM_ACTION", "stop"}}, [&] {
            const std::string path = dir.path(m.input_name);
            if (!rewrote && dir.exists(m.input_name) && dir.read_file(m.input_name) == m.input) {
              const int fd = ::open(path.c_str(), O_WRONLY);
              if (fd >= 0 && ::pwrite(fd, rewritten.data(), rewritten.size(), 0) ==
                                 static_cast<ssize_t>(rewritten.size())) {
                rewrote = true;
              }
              if (fd >= 0) ::close(fd);
            }
            return false;
          });
      if (!rewrote) continue;
      ++rounds;
      // The rewritten file is under a name the console gives.
      expect_kept_where_said(dir, m, o, rewritten);
    }
    dir.empty();
    dir.write_file(m.input_name, m.input);
    Names args = m.options;
    args.push_back(m.input_name);
    const ProgramResult clean = run_program(QUENDRIL_BINARY, args, mount.mount_point);
    EXPECT_EQ(clean.status, 0) << clean.output;
    EXPECT_EQ(dir.read_file(m.output_name), m.output);
  }
  EXPECT_GT(rounds, 0);
  std::printf("%s: %d rewrites in place, each kept\n", GetParam(), rounds);
}

INSTANTIATE_TEST_SUITE_P(FileLifecycle, OnFuse, ::testing::Values("fat", "exfat"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                           return std::string(param.param);
                         });

// What a run over files on a mount gave: its console, status and files.
struct MountRun {
  int status;
  std::string console;
  std::vector<std::pair<std::string, Bytes>> files;
  bool operator==(const MountRun&) const = default;
};

MountRun run_on_mount(const std::string& root, const std::string& threads, const Names& args) {
  TempDir side;
  const int out = ::open(side.path("console").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  pid_t pid = -1;
  {
    const ChildEnvironment environment({{"QUENDRIL_THREADS", threads}});
    pid = start_child(QUENDRIL_BINARY, args, root, out);
  }
  ::close(out);
  MountRun run{wait_child(pid), read_text(side.path("console")), {}};
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) run.files.emplace_back(fs::relative(entry.path(), root).string(), read_path(entry.path().string()));
  }
  std::sort(run.files.begin(), run.files.end());
  return run;
}

// One file under two spellings, of its folder or of its name: where the
// file system folds them (FAT, exFAT) each spelling has its own inode
// number through FUSE, and two workers must still give what one gives.
TEST_P(OnFuse, TwoSpellingsOfOneFileGiveWhatOneWorkerGives) {
  FuseMount mount(GetParam());
  if (!mount.mounted) GTEST_SKIP() << mount.why_not;
  const struct Spelling {
    const char* made;
    Names args;
  } spellings[] = {{"dd/p.gif", {"-R", "dd/p.gif", "DD/p.gif"}},
                   {"dd/p.gif", {"dd/p.gif", "DD/P.GIF", "Dd/p.gif"}},
                   {"dd/\xc3\xa9.gif", {"-R", "dd/\xc3\xa9.gif", "dd/\xc3\x89.gif"}}};
  int rounds = 0;
  for (const Spelling& spelling : spellings) {
    SCOPED_TRACE(spelling.args.back());
    const auto prepare = [&] {
      for (const auto& entry : fs::directory_iterator(mount.mount_point)) fs::remove_all(entry.path());
      fs::create_directory(mount.mount_point + "/dd");
      write_path(mount.mount_point + "/" + spelling.made, small_gif());
    };
    prepare();
    const MountRun one = run_on_mount(mount.mount_point, "1", spelling.args);
    for (int round = 0; round < 4; ++round) {
      prepare();
      const MountRun two = run_on_mount(mount.mount_point, "2", spelling.args);
      EXPECT_EQ(two.status, one.status) << two.console;
      EXPECT_EQ(two.console, one.console);
      EXPECT_TRUE(two.files == one.files) << "the files differ from one worker's";
      ++rounds;
    }
  }
  std::printf("%s: %d runs on two workers compared with one\n", GetParam(), rounds);
}

// Another user's symbolic link in a sticky directory that all may write to
// (as /tmp) is not followed to the log, whatever fs.protected_symlinks says;
// the user's own link there is. Needs root, to make the other user's link.
TEST(FileLifecycle, TheLogNeverFollowsAnotherUsersLinkInAStickyDirectory) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  TempDir dir;
  TempDir holder;
  const std::string sticky = holder.path("tmp");
  fs::create_directory(sticky);
  ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
  const std::string guarded = holder.path("root-only");
  write_path(guarded, Bytes{'s', 'e', 'c', 'r', 'e', 't', '\n'});
  ASSERT_EQ(::chmod(guarded.c_str(), 0600), 0);
  const std::string planted = sticky + "/quendril.log";
  ASSERT_EQ(::symlink(guarded.c_str(), planted.c_str()), 0);
  ASSERT_EQ(::lchown(planted.c_str(), 12345, 12345), 0);
  dir.write_file("p.gif", tiny_gif());
  const ProgramResult result = run_quendril(dir, {"-LOG", planted, "p"});
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(read_path(guarded), (Bytes{'s', 'e', 'c', 'r', 'e', 't', '\n'}));

  // Root's own link there is followed, as the kernel's rule allows.
  ASSERT_EQ(::unlink(planted.c_str()), 0);
  ASSERT_EQ(::symlink(guarded.c_str(), planted.c_str()), 0);
  dir.write_file("q.gif", tiny_gif());
  EXPECT_EQ(run_quendril(dir, {"-LOG", planted, "q"}).status, 0);
  EXPECT_NE(read_text(guarded).find("file q.gif:"), std::string::npos);
}

// The smaller things: a name too long is called so; a log that cannot be
// written is told on the console; -R keeps the old file when the new one
// could not take its mode; a name of continuation bytes alone keeps its
// bytes in the partial name.
TEST(FileLifecycle, SmallerThingsSayWhatHappened) {
  {
    TempDir dir;
    // A name of 253 bytes without an extension: its backup name, 257.
    const std::string base(253, 'n');
    dir.write_file(base, converted(small_gif(), {}, "m.gif", "m.qnd"));
    const ProgramResult result = run_quendril(dir, {"-C1.1", base});
    EXPECT_EQ(outcome_line(result.output), "name too long for backup file " + base + ".bak")
        << result.output;
  }
  {
    TempDir dir;
    TempDir side;
    dir.write_file("p.gif", small_gif());
    const Mode& m = modes()[0];
    const Outcome o = run_with_shim(dir, side, m, {{"QSHIM_KIND", "write"}, {"QSHIM_NTH", "1"}, {"QSHIM_ACTION", "eio-on"}},
                                    [] { return false; });
    if (o.console.find("file p.gif:") != std::string::npos) {
      EXPECT_NE(o.console.find("unable to write log file " + side.path("log") + "; lines are missing from it\n"),
                std::string::npos)
          << o.console;
    }
  }
  {
    TempDir dir;
    TempDir side;
    dir.write_file("p.gif", small_gif());
    const Outcome o = run_with_shim(dir, side, modes()[0],
                                    {{"QSHIM_KIND", "fchmod"}, {"QSHIM_NTH", "1"}, {"QSHIM_ACTION", "eio"}},
                                    [] { return false; });
    EXPECT_EQ(o.status, 1) << o.console;
    EXPECT_NE(outcome_line(o.console).find(", but old file kept: its mode and times could not be given to the new file"),
              std::string::npos)
        << o.console;
    EXPECT_EQ(dir.read_file("p.gif"), small_gif());
  }
  {
    // 245 continuation bytes (0x80), then ".gif": no valid UTF-8, and too
    // long for a whole partial name; the side name keeps what fits.
    TempDir dir;
    TempDir side;
    const std::string base(245, '\x80');
    dir.write_file(base + ".gif", small_gif());
    Mode m = modes()[0];
    m.options = {};
    m.input_name = base + ".gif";
    std::string partial;
    const Outcome o = run_with_shim(dir, side, m, {{"QSHIM_KIND", "rename"}, {"QSHIM_NTH", "1"}, {"QSHIM_ACTION", "stop"}},
                                    [&] {
                                      for (const std::string& name : dir.list()) {
                                        if (name.find(".partial-") != std::string::npos) partial = name;
                                      }
                                      return false;
                                    });
    EXPECT_EQ(o.status, 0) << o.console;
    EXPECT_TRUE(dir.exists(base + ".qnd"));
    // 255 bytes: as much of the name as fits, then the mark and six characters.
    EXPECT_EQ(partial.size(), 255u);
    EXPECT_EQ(partial.substr(0, 240), base.substr(0, 240));
  }
}

// The failures the probe saw say where each file is: a file that takes the
// output name between the move to .bak and the publication; a device that
// fails every move from the publication on; one that fails the removal and
// the move back.
TEST(FileLifecycle, FailedPublicationsAndRemovalsSayWhereEachFileIs) {
  const Mode& m = modes()[4];  // -C2.0 -R of a 1.1 file
  Mode plain = m;
  plain.options = {"-C2.0"};
  {
    TempDir dir;
    TempDir side;
    dir.write_file("p.qnd", m.input);
    // The second move is the publication: stopped there, the name is taken.
    const Outcome o = run_with_shim(dir, side, plain,
                                    {{"QSHIM_KIND", "rename"}, {"QSHIM_NTH", "2"}, {"QSHIM_ACTION", "stop"}}, [&] {
                                      dir.write_file("p.qnd", Bytes{'n', 'e', 'w'});
                                      return false;
                                    });
    EXPECT_EQ(outcome_line(o.console), "will not overwrite existing output file p.qnd; old file kept as p.bak");
    EXPECT_EQ(dir.read_file("p.bak"), m.input);
    EXPECT_EQ(dir.read_file("p.qnd"), (Bytes{'n', 'e', 'w'}));
    EXPECT_EQ(dir.list(), (Names{"p.bak", "p.qnd"}));
  }
  {
    TempDir dir;
    TempDir side;
    dir.write_file("p.qnd", m.input);
    const Outcome o = run_with_shim(dir, side, plain,
                                    {{"QSHIM_KIND", "rename"}, {"QSHIM_NTH", "2"}, {"QSHIM_ACTION", "eio-on"}},
                                    [] { return false; });
    EXPECT_EQ(outcome_line(o.console), "unable to rename output file to p.qnd; old file kept as p.bak");
    EXPECT_EQ(dir.list(), Names{"p.bak"});
    check_survival(dir, plain, o, {m.input});
  }
  {
    TempDir dir;
    TempDir side;
    dir.write_file("p.qnd", m.input);
    // Moves 1 to 3 (to .bak, the publication, away for the removal) work;
    // from then on, the removal and the move back fail.
    const Outcome o = run_with_shim(dir, side, m,
                                    {{"QSHIM_KIND", "rename,unlink"}, {"QSHIM_NTH", "4"}, {"QSHIM_ACTION", "eio-on"}},
                                    [] { return false; });
    const std::string outcome = outcome_line(o.console);
    EXPECT_EQ(outcome.rfind("completed, 1 image (", 0), 0u) << outcome;
    const std::size_t at = outcome.find(", but unable to remove p.bak (left as p.bak.removing-");
    ASSERT_NE(at, std::string::npos) << outcome;
    const std::string left = outcome.substr(outcome.find("p.bak.removing-"), 21);
    EXPECT_EQ(dir.read_file(left), m.input);
    EXPECT_EQ(dir.read_file("p.qnd"), m.output);
    EXPECT_EQ(o.status, 1);
  }
}

// FAT through fusefat, where the reservation of a name is checked with a
// look that can fail: every look, move and removal of a conversion failed
// in turn (once, and from then on) leaves every content where the console
// says, and never the program's own empty reservation under the user's name.
TEST(FileLifecycle, OnFatEveryFailedCallLeavesTheContentWhereTheConsoleSays) {
  FuseMount mount("fat");
  if (!mount.mounted) GTEST_SKIP() << mount.why_not;
  const Folder dir{mount.mount_point};
  int cases = 0;
  for (int index : {0, 4}) {
    for (bool remove : {false, true}) {
      Mode m = modes()[static_cast<std::size_t>(index)];
      if (!remove) m.options.erase(std::find(m.options.begin(), m.options.end(), "-R"));
      SCOPED_TRACE(std::string(m.label) + (remove ? " -R" : ""));
      for (const char* kind : {"stat", "rename", "unlink", "open"}) {
        TempDir side;
        dir.empty();
        dir.write_file(m.input_name, m.input);
        run_with_shim(dir, side, m, {{"QSHIM_KIND", kind}, {"QSHIM_COUNT", side.path("count")}},
                      [] { return false; });
        const long calls = std::atol(read_text(side.path("count")).c_str());
        for (long nth = 1; nth <= calls; ++nth) {
          for (const char* action : {"eio", "eio-on"}) {
            SCOPED_TRACE(std::string(kind) + " #" + std::to_string(nth) + " " + action);
            dir.empty();
            dir.write_file(m.input_name, m.input);
            const Outcome o = run_with_shim(
                dir, side, m, {{"QSHIM_KIND", kind}, {"QSHIM_NTH", std::to_string(nth)}, {"QSHIM_ACTION", action}},
                [] { return false; });
            check_survival(dir, m, o, {m.input});
            for (const std::string& name : dir.list()) {
              if (name == m.output_name && dir.read_file(name).empty()) {
                ADD_FAILURE() << "an empty reservation under " << name << ": " << outcome_line(o.console);
              }
            }
            ++cases;
          }
        }
      }
    }
  }
  std::printf("fat: %d cases\n", cases);
}

}  // namespace
