// The library's file call (quendril_convert_path) against the program, on
// the shared corpus in every mode with and without -R: each file of a folder
// converted by the built program in one copy of the folder and by the call
// in another, on several threads at once, leaves the same names with the
// same bytes, says the same console text, and counts as done exactly when
// the program's run does. Then the call's own arguments, its report's
// lifetime, and a cancel.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "lib/lib_calls.h"
#include "test_support/temp_dir.h"

namespace quendril {}
using namespace quendril;

namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// Under ThreadSanitizer the conversions run about ten times slower: the
// build may leave the largest files out (tests/lib/CMakeLists.txt).
#ifdef QUENDRIL_PATH_TEST_LARGEST_FILE
constexpr std::uintmax_t LARGEST_FILE = QUENDRIL_PATH_TEST_LARGEST_FILE;
#else
constexpr std::uintmax_t LARGEST_FILE = UINTMAX_MAX;
#endif

constexpr int THREADS = 8;

// Every name of a folder with its bytes.
std::map<std::string, Bytes> contents_of(const TempDir& dir) {
  std::map<std::string, Bytes> all;
  for (const std::string& name : dir.list()) all[name] = dir.read_file(name);
  return all;
}

// The folder's inputs of one kind, by name.
enum class Inputs { gifs, qnd_20, qnd_11 };

// The corpus's GIFs, the valid and the refused ones.
const std::map<std::string, Bytes>& corpus_gifs() {
  static const std::map<std::string, Bytes> all = [] {
    std::map<std::string, Bytes> gifs;
    for (const char* group : {"valid", "invalid"}) {
      for (const fs::path& file : corpus_files(group)) {
        if (fs::file_size(file) <= LARGEST_FILE) gifs[file.filename().string()] = read_bytes(file);
      }
    }
    return gifs;
  }();
  return all;
}

// The QND files the program makes of the corpus's GIFs, in one run over a
// folder of them (stored copies among them).
std::map<std::string, Bytes> program_qnd_files(const Names& options) {
  TempDir dir;
  Names args = options;
  for (const auto& [name, bytes] : corpus_gifs()) {
    dir.write_file(name, bytes);
    args.push_back(name);
  }
  run_quendril(dir, args);
  std::map<std::string, Bytes> made;
  for (const auto& [name, bytes] : contents_of(dir)) {
    if (fs::path(name).extension() == ".qnd") made[name] = bytes;
  }
  return made;
}

const std::map<std::string, Bytes>& inputs(Inputs kind) {
  static const std::map<std::string, Bytes> qnd_20 = program_qnd_files({});
  static const std::map<std::string, Bytes> qnd_11 = program_qnd_files({"-1.1"});
  switch (kind) {
    case Inputs::qnd_20: return qnd_20;
    case Inputs::qnd_11: return qnd_11;
    default: return corpus_gifs();
  }
}

struct PathMode {
  const char* label;
  Names options;  // the program's
  quendril_mode mode;
  quendril_format format;
  Inputs inputs;
};

const PathMode PATH_MODES[] = {
    {"Compress20", {}, QUENDRIL_MODE_COMPRESS, QUENDRIL_FORMAT_20, Inputs::gifs},
    {"Compress11", {"-1.1"}, QUENDRIL_MODE_COMPRESS, QUENDRIL_FORMAT_11, Inputs::gifs},
    {"DecompressOf20", {"-D"}, QUENDRIL_MODE_DECOMPRESS, QUENDRIL_FORMAT_20, Inputs::qnd_20},
    {"DecompressOf11", {"-D"}, QUENDRIL_MODE_DECOMPRESS, QUENDRIL_FORMAT_20, Inputs::qnd_11},
    {"Convert11Of20", {"-C1.1"}, QUENDRIL_MODE_CONVERT, QUENDRIL_FORMAT_11, Inputs::qnd_20},
    {"Convert11Of11", {"-C1.1"}, QUENDRIL_MODE_CONVERT, QUENDRIL_FORMAT_11, Inputs::qnd_11},
    {"Convert20Of20", {"-C2.0"}, QUENDRIL_MODE_CONVERT, QUENDRIL_FORMAT_20, Inputs::qnd_20},
    {"Convert20Of11", {"-C2.0"}, QUENDRIL_MODE_CONVERT, QUENDRIL_FORMAT_20, Inputs::qnd_11},
};

// `text` with every "root/" taken out: the call's paths as the program's
// names, which it is given relative to its folder.
std::string relative_to(std::string text, const std::string& root) {
  const std::string prefix = root + "/";
  for (std::size_t at; (at = text.find(prefix)) != std::string::npos;) text.erase(at, prefix.size());
  return text;
}

// What each face said of one file.
struct FileRun {
  std::string name;
  int program_status = -1;
  std::string program_console;
  quendril_status status = QUENDRIL_OK;
  std::string report;
  std::string message;
  std::string output;  // quendril_path_output, relative; "" for null
};

class PathCallCorpus : public ::testing::TestWithParam<std::tuple<PathMode, bool>> {
 protected:
  void SetUp() override { SKIP_WITHOUT_CORPUS(); }
};

TEST_P(PathCallCorpus, GivesTheProgramsFilesAndConsole) {
  const auto& [m, remove] = GetParam();
  const std::map<std::string, Bytes>& files = inputs(m.inputs);
  ASSERT_GT(files.size(), 40u) << "the program made too few inputs";
  TempDir program_dir;
  TempDir library_dir;
  std::vector<FileRun> runs;
  for (const auto& [name, bytes] : files) {
    program_dir.write_file(name, bytes);
    library_dir.write_file(name, bytes);
    FileRun run;
    run.name = name;
    runs.push_back(run);
  }
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&] {
      Context context;
      for (std::size_t i; (i = next++) < runs.size();) {
        FileRun& run = runs[i];
        Names args = m.options;
        if (remove) args.push_back("-R");
        args.push_back(run.name);
        const ProgramResult program = run_quendril(program_dir, args);
        run.program_status = program.status;
        run.program_console = file_lines(program.output);
        run.status = quendril_convert_path(context.ctx, library_dir.path(run.name).c_str(), m.mode, m.format,
                                           remove ? QUENDRIL_REMOVE : 0);
        run.report = relative_to(quendril_path_report(context.ctx), library_dir.root());
        run.message = relative_to(quendril_message(context.ctx), library_dir.root());
        const char* output = quendril_path_output(context.ctx);
        run.output = output != nullptr ? relative_to(output, library_dir.root()) : "";
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  int done = 0;
  for (const FileRun& run : runs) {
    SCOPED_TRACE(run.name);
    EXPECT_EQ(run.report, run.program_console);
    ASSERT_TRUE(run.program_status == 0 || run.program_status == 1) << run.program_console;
    EXPECT_EQ(run.status == QUENDRIL_OK, run.program_status == 0) << quendril_status_name(run.status);
    if (run.status == QUENDRIL_OK) {
      ++done;
      EXPECT_EQ(run.message, "");
      EXPECT_TRUE(library_dir.exists(run.output)) << run.output;
    } else if (run.message.rfind("completed", 0) == 0) {
      // -R kept a GIF whose bytes after its trailer the new file lacks.
      EXPECT_EQ(run.status, QUENDRIL_FILE_FAILED) << run.message;
      EXPECT_TRUE(remove) << run.message;
      EXPECT_TRUE(library_dir.exists(run.output)) << run.output;
    } else {
      // The data's refusals, with the status the memory calls give them.
      EXPECT_EQ(run.status, status_of_message(run.message)) << run.message;
      EXPECT_EQ(run.output, "");
    }
    if (run.status != QUENDRIL_OK) {
      EXPECT_NE(run.report.find("\t" + run.message + "\n"), std::string::npos) << run.report;
    }
  }
  EXPECT_GT(done, 0);
  EXPECT_TRUE(contents_of(program_dir) == contents_of(library_dir))
      << "program: " << ::testing::PrintToString(program_dir.list())
      << "\nlibrary: " << ::testing::PrintToString(library_dir.list());
}

std::string path_case_name(const ::testing::TestParamInfo<std::tuple<PathMode, bool>>& param) {
  return std::string(std::get<0>(param.param).label) + (std::get<1>(param.param) ? "Remove" : "");
}

// Under ThreadSanitizer, whose runs are about ten times slower, the threads
// are watched in two modes with -R (tests/lib/CMakeLists.txt); the other
// builds compare every mode.
#ifdef QUENDRIL_PATH_TEST_FEW_MODES
INSTANTIATE_TEST_SUITE_P(TwoModes, PathCallCorpus,
                         ::testing::Values(std::make_tuple(PATH_MODES[0], true), std::make_tuple(PATH_MODES[4], true)),
                         path_case_name);
#else
INSTANTIATE_TEST_SUITE_P(EveryMode, PathCallCorpus,
                         ::testing::Combine(::testing::ValuesIn(PATH_MODES), ::testing::Bool()), path_case_name);
#endif

// A small GIF that codes smaller, so its QND is no stored copy.
Bytes small_gif() { return large_image_gif(64, 64); }

// A wrong argument touches nothing and says what was wrong.
TEST(PathCall, WrongArgumentsTouchNothing) {
  struct Case {
    const char* label;
    const char* path;  // null: none; "pic.gif": the folder's file
    int mode;
    int format;
    unsigned flags;
    const char* message;
  };
  const Case cases[] = {
      {"no path", nullptr, QUENDRIL_MODE_COMPRESS, QUENDRIL_FORMAT_20, 0, "no file name"},
      {"empty path", "", QUENDRIL_MODE_COMPRESS, QUENDRIL_FORMAT_20, 0, "no file name"},
      {"unknown mode", "pic.gif", 7, QUENDRIL_FORMAT_20, 0, "unknown mode"},
      {"unknown format", "pic.gif", QUENDRIL_MODE_COMPRESS, 0x30, 0, "unknown format version"},
      {"unknown format to convert to", "pic.gif", QUENDRIL_MODE_CONVERT, 0x10, 0, "unknown format version"},
      {"unknown flag", "pic.gif", QUENDRIL_MODE_COMPRESS, QUENDRIL_FORMAT_20, 2, "unknown flag"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    dir.write_file("pic.gif", small_gif());
    Context context;
    const std::string path = c.path == nullptr || *c.path == '\0' ? "" : dir.path(c.path);
    const quendril_status status =
        quendril_convert_path(context.ctx, c.path != nullptr ? path.c_str() : nullptr, static_cast<quendril_mode>(c.mode),
                              static_cast<quendril_format>(c.format), c.flags);
    EXPECT_EQ(status, QUENDRIL_BAD_ARGUMENT);
    EXPECT_STREQ(quendril_message(context.ctx), c.message);
    EXPECT_STREQ(quendril_path_report(context.ctx), "");
    EXPECT_EQ(quendril_path_output(context.ctx), nullptr);
    EXPECT_EQ(dir.list(), Names{"pic.gif"});
  }
}

// A name typed without its extension is completed as on the command line;
// the report and the output's name last until the next call on the context,
// and a call without a context converts as well.
TEST(PathCall, NamesAreTheProgramsAndLastUntilTheNextCall) {
  TempDir dir;
  dir.write_file("pic.gif", small_gif());
  Context context;
  ASSERT_EQ(quendril_convert_path(context.ctx, dir.path("pic").c_str(), QUENDRIL_MODE_COMPRESS, QUENDRIL_FORMAT_20, 0),
            QUENDRIL_OK)
      << quendril_message(context.ctx);
  const std::string report = relative_to(quendril_path_report(context.ctx), dir.root());
  EXPECT_EQ(report.rfind("file pic.gif:\n", 0), 0u) << report;
  EXPECT_EQ(report.substr(report.size() - 1), "\n");
  ASSERT_NE(quendril_path_output(context.ctx), nullptr);
  EXPECT_EQ(std::string(quendril_path_output(context.ctx)), dir.path("pic.qnd"));

  const Bytes qnd = dir.read_file("pic.qnd");
  quendril_buffer out{};
  ASSERT_EQ(quendril_decompress(context.ctx, qnd.data(), qnd.size(), &out), QUENDRIL_OK);
  quendril_buffer_free(&out);
  EXPECT_STREQ(quendril_path_report(context.ctx), "");
  EXPECT_EQ(quendril_path_output(context.ctx), nullptr);

  // The same name again: the program's refusal, the old files kept.
  EXPECT_EQ(quendril_convert_path(context.ctx, dir.path("pic.gif").c_str(), QUENDRIL_MODE_COMPRESS, QUENDRIL_FORMAT_20,
                                  QUENDRIL_REMOVE),
            QUENDRIL_FILE_FAILED);
  EXPECT_EQ(relative_to(quendril_message(context.ctx), dir.root()), "will not overwrite existing output file pic.qnd");
  EXPECT_EQ(quendril_path_output(context.ctx), nullptr);
  EXPECT_EQ(dir.list(), (Names{"pic.gif", "pic.qnd"}));

  EXPECT_EQ(quendril_convert_path(nullptr, dir.path("pic.qnd").c_str(), QUENDRIL_MODE_DECOMPRESS, QUENDRIL_FORMAT_20,
                                  QUENDRIL_REMOVE),
            QUENDRIL_FILE_FAILED) << "pic.gif is in the way";
  ::unlink(dir.path("pic.gif").c_str());
  EXPECT_EQ(quendril_convert_path(nullptr, dir.path("pic.qnd").c_str(), QUENDRIL_MODE_DECOMPRESS, QUENDRIL_FORMAT_20,
                                  QUENDRIL_REMOVE),
            QUENDRIL_OK);
  EXPECT_EQ(dir.list(), Names{"pic.gif"});
}

// The context's cancel and deadline end the call as they end the others:
// the old file stays as it was, and no partial file is left.
TEST(PathCall, ACancelOrADeadlineKeepsTheOldFile) {
  for (const bool by_deadline : {false, true}) {
    SCOPED_TRACE(by_deadline ? "deadline" : "cancel");
    TempDir dir;
    const Bytes gif = large_image_gif(1024, 1024);
    dir.write_file("big.gif", gif);
    Context context;
    int events = 0;
    struct Watch {
      quendril_ctx* ctx;
      int* events;
      bool cancel;
    } watch{context.ctx, &events, !by_deadline};
    quendril_set_progress(
        context.ctx,
        [](void* opaque, const quendril_progress* progress) {
          auto* w = static_cast<Watch*>(opaque);
          ++*w->events;
          if (w->cancel && progress->event == QUENDRIL_EVENT_PIXELS && progress->pixels_done > 0) quendril_cancel(w->ctx);
        },
        &watch);
    if (by_deadline) quendril_set_deadline(context.ctx, 1e-6);
    EXPECT_EQ(quendril_convert_path(context.ctx, dir.path("big.gif").c_str(), QUENDRIL_MODE_COMPRESS,
                                    QUENDRIL_FORMAT_20, QUENDRIL_REMOVE),
              QUENDRIL_CANCELLED);
    EXPECT_STREQ(quendril_message(context.ctx), "cancelled");
    if (!by_deadline) {
      EXPECT_GT(events, 0) << "the caller's progress callback is told of the images";
    }
    EXPECT_EQ(dir.list(), Names{"big.gif"});
    EXPECT_EQ(dir.read_file("big.gif"), gif);
  }
}

// An output that cannot be written whole (a file-size limit, in a child
// process that ignores SIGXFSZ as the program does) fails with
// QUENDRIL_WRITE_FAILED and the program's message ("unable to write ..."),
// with -R or without, and leaves the old file and nothing else.
TEST(PathCall, AWriteThatFailsKeepsTheOldFile) {
  const Bytes gif = large_image_gif(512, 512);
  for (const bool remove : {false, true}) {
    SCOPED_TRACE(remove ? "with -R" : "without -R");
    TempDir dir;
    dir.write_file("big.gif", gif);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{4096, 4096};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      quendril_ctx* ctx = quendril_create();
      const quendril_status status = quendril_convert_path(ctx, dir.path("big.gif").c_str(), QUENDRIL_MODE_COMPRESS,
                                                           QUENDRIL_FORMAT_20, remove ? QUENDRIL_REMOVE : 0);
      const std::string message = quendril_message(ctx);
      const bool said = message.rfind("unable to write", 0) == 0;
      if (!said) std::fprintf(stderr, "the message: %s\n", message.c_str());
      ::_exit(status == QUENDRIL_WRITE_FAILED && said ? 0 : 10 + static_cast<int>(status));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's status: " << WEXITSTATUS(status) - 10;
    EXPECT_EQ(dir.list(), Names{"big.gif"});
    EXPECT_EQ(dir.read_file("big.gif"), gif);
  }
}

}  // namespace
