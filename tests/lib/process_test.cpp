// The library in the processes its callers make, with real processes: a
// forked child converts with, and frees, a context whose helper thread ran
// in the parent; a write to a pipe or socket whose reader has gone fails
// with QUENDRIL_WRITE_FAILED and leaves the caller alive with SIGPIPE at its
// default action.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "lib/lib_calls.h"
#include "test_support/child_process.h"
#include "test_support/gif_builder.h"
#include "test_support/lcg.h"
#include "test_support/lzw_raster.h"

namespace quendril {}
using namespace quendril;


namespace {

int thread_count() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// Runs `body` in a forked child with every signal at its default action
// and none blocked; gives its exit status, or 128 + the signal that ended
// it. A child that hangs is ended by its alarm (128 + SIGALRM).
int in_child(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (int signal_number : {SIGPIPE, SIGALRM}) ::signal(signal_number, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::alarm(60);
    ::_exit(body());
  }
  return wait_child(pid);
}

// What a child found, as its exit status.
enum ChildResult : int { CHILD_OK = 0, WRONG_STATUS = 1, WRONG_BYTES = 2, WRONG_MESSAGE = 3, WRONG_SIGNALS = 4 };

int run_status(quendril_ctx* ctx, Mode mode, const Bytes& input, const Bytes& expected) {
  const Outcome outcome = library_run(ctx, mode, input);
  if (outcome.status != QUENDRIL_OK) return WRONG_STATUS;
  return outcome.output == expected ? CHILD_OK : WRONG_BYTES;
}

struct ForkCase {
  const char* name;
  bool converts;             // the child converts before it frees the context
  quendril_helper child_use; // with a helper of its own, or on one thread
};

// The parent forks as soon as its call returns, while its helper may still
// hold the lock it reports the job's end under; a child that waited for that
// lock, or joined the thread that is not in it, would hang.
TEST(LibraryFork, ChildUsesAndFreesAContextWhoseHelperRanInTheParent) {
  const Bytes gif = large_image_gif(512, 256);
  const Bytes qnd = library_run(nullptr, Mode::compress_20, gif).output;
  const Bytes restored = library_run(nullptr, Mode::decompress, qnd).output;
  ASSERT_FALSE(qnd.empty());
  std::vector<ForkCase> cases{
      {"converts on one thread", true, QUENDRIL_HELPER_OFF},
      {"only frees the context", false, QUENDRIL_HELPER_ALWAYS},
  };
  // ThreadSanitizer cannot follow a thread started in the child of a
  // process with threads (it refuses, or finds the parent's thread id in
  // use); elsewhere the child's helper is tested too.
#if !defined(__SANITIZE_THREAD__)
  cases.push_back({"converts with a helper of its own", true, QUENDRIL_HELPER_ALWAYS});
#endif
  constexpr int ROUNDS = 100;
  for (const ForkCase& c : cases) {
    for (int round = 0; round < ROUNDS; ++round) {
      Context context;
      quendril_set_helper_thread(context.ctx, QUENDRIL_HELPER_ALWAYS);
      const int before = thread_count();
      ASSERT_EQ(library_run(context.ctx, Mode::decompress, qnd).output, restored);
      // The helper really runs in the parent as it forks.
      ASSERT_EQ(thread_count(), before + (QUENDRIL_LZW_THREAD_BUILD ? 1 : 0));
      const int status = in_child([&] {
        int result = CHILD_OK;
        if (c.converts) {
          quendril_set_helper_thread(context.ctx, c.child_use);
          result = run_status(context.ctx, Mode::compress_20, gif, qnd);
          if (result == CHILD_OK) result = run_status(context.ctx, Mode::decompress, qnd, restored);
        }
        quendril_free(context.ctx);
        return result;
      });
      ASSERT_EQ(status, CHILD_OK) << c.name << ", round " << round;
    }
  }
}

// A descriptor whose reader has gone: the write end of a pipe or of a
// socket whose other end is closed.
int pipe_without_reader() {
  int ends[2];
  if (::pipe(ends) != 0) return -1;
  ::close(ends[0]);
  return ends[1];
}

int socket_without_reader() {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return -1;
  ::close(ends[1]);
  return ends[0];
}

bool sigpipe_pending() {
  sigset_t pending;
  sigpending(&pending);
  return sigismember(&pending, SIGPIPE) == 1;
}

bool sigpipe_blocked() {
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  return sigismember(&mask, SIGPIPE) == 1;
}

struct PipeCase {
  const char* name;
  std::function<int()> output;
  bool compress;        // compress_fd of the GIF, else decompress_fd of its QND
  bool pending_before;  // the caller has SIGPIPE blocked and pending already
};

TEST(LibrarySigpipe, WriteToAGoneReaderFailsAndTheCallerLives) {
  TempDir dir;
  const Bytes gif = large_image_gif(256, 256);
  const Bytes qnd = library_run(nullptr, Mode::compress_20, gif).output;
  dir.write_file("in.gif", gif);
  dir.write_file("in.qnd", qnd);
  const std::vector<PipeCase> cases{
      {"decompress into a closed pipe", pipe_without_reader, false, false},
      {"compress into a closed pipe", pipe_without_reader, true, false},
      {"decompress into a closed socket", socket_without_reader, false, false},
      {"compress into a closed socket", socket_without_reader, true, false},
      {"a SIGPIPE of the caller's stays pending", pipe_without_reader, false, true},
  };
  for (const PipeCase& c : cases) {
    const int status = in_child([&] {
      const int output = c.output();
      const int input = ::open(dir.path(c.compress ? "in.gif" : "in.qnd").c_str(), O_RDONLY);
      if (c.pending_before) {
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
        ::raise(SIGPIPE);
      }
      quendril_ctx* ctx = quendril_create();
      const quendril_status got = c.compress ? quendril_compress_fd(ctx, input, output, QUENDRIL_FORMAT_20)
                                             : quendril_decompress_fd(ctx, input, output);
      const std::string message = quendril_message(ctx);
      quendril_free(ctx);
      if (got != QUENDRIL_WRITE_FAILED) return static_cast<int>(WRONG_STATUS);
      if (message != "unable to write output: Broken pipe") return static_cast<int>(WRONG_MESSAGE);
      // Neither a signal left behind nor one taken from the caller, and the
      // mask as it was.
      if (sigpipe_pending() != c.pending_before || sigpipe_blocked() != c.pending_before)
        return static_cast<int>(WRONG_SIGNALS);
      return static_cast<int>(CHILD_OK);
    });
    EXPECT_EQ(status, CHILD_OK) << c.name << (status == 128 + SIGPIPE ? ": killed by SIGPIPE" : "");
  }
}

// Memory: a call holds its output and little more, also while the output
// grows. A fresh process whose address space is cut to its size at the call
// plus a quarter more than the output (and 8 MiB for the allocator's own)
// still restores and compresses. A sanitizer's shadow memory takes address
// space of its own, so only the plain builds test it.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
TEST(LibraryMemory, ACallHoldsItsOutputAndLittleMore) {
  const Bytes photo = read_bytes(std::filesystem::path(QUENDRIL_SOURCE_DIR) / "tests/data/photo8.gif");
  const std::size_t screen_end = 13 + (3u << ((photo[10] & 7) + 1));
  Bytes gif(photo.begin(), photo.begin() + static_cast<std::ptrdiff_t>(screen_end));
  for (int i = 0; i < 600; ++i) gif.insert(gif.end(), photo.begin() + static_cast<std::ptrdiff_t>(screen_end), photo.end() - 1);
  gif.push_back(';');
  const Bytes qnd = library_run(nullptr, Mode::compress_20, gif).output;
  const Bytes restored = library_run(nullptr, Mode::decompress, qnd).output;
  TempDir dir;
  dir.write_file("in.gif", gif);
  dir.write_file("in.qnd", qnd);
  struct MemoryCase {
    const char* mode;
    const char* input;
    const Bytes* output;
  };
  for (const MemoryCase& c : {MemoryCase{"decompress", "in.qnd", &restored}, MemoryCase{"compress", "in.gif", &qnd}}) {
    const pid_t probe = start_child(QUENDRIL_MEMORY_PROBE, {c.mode, c.input, "out", std::to_string(c.output->size())},
                                    dir.root(), -1);
    EXPECT_EQ(wait_child(probe), 0) << c.mode << " of " << c.output->size() << " bytes";
    EXPECT_TRUE(dir.read_file("out") == *c.output) << c.mode;
  }
}
#endif

}  // namespace
