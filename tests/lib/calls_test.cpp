// The calls around the conversions: the library's own statuses with their
// exact texts (descriptors that fail, the input and output limits, a buffer
// too small, a cancel), the conversions into a caller's buffer, files back
// to back on one descriptor, cancelling from a second thread and from the
// progress callback, the helper thread turned off at run time, and results
// handed back without slack.
#include <fcntl.h>
#include <malloc.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "lib/lib_calls.h"
#include "test_support/gif_builder.h"
#include "test_support/lcg.h"
#include "test_support/lzw_raster.h"

namespace quendril {}
using namespace quendril;

namespace {

const std::filesystem::path data_dir = std::filesystem::path(QUENDRIL_SOURCE_DIR) / "tests/data";
const Bytes animation = read_bytes(data_dir / "animation.gif");
const Bytes photo = read_bytes(data_dir / "photo8.gif");

Bytes converted(Mode mode, const Bytes& input) {
  const Outcome outcome = library_run(nullptr, mode, input);
  EXPECT_EQ(outcome.status, QUENDRIL_OK);
  return outcome.output;
}

// A GIF of `times` copies of the blocks of `gif` (its images and
// extensions), for conversions that take a while.
Bytes repeated(const Bytes& gif, int times) {
  const std::size_t screen_end = 13 + ((gif[10] & 0x80) != 0 ? 3u << ((gif[10] & 7) + 1) : 0u);
  Bytes out(gif.begin(), gif.begin() + static_cast<std::ptrdiff_t>(screen_end));
  for (int i = 0; i < times; ++i) out.insert(out.end(), gif.begin() + static_cast<std::ptrdiff_t>(screen_end), gif.end() - 1);
  out.push_back(';');
  return out;
}

struct Descriptor {
  int fd;
  explicit Descriptor(int f) : fd(f) {}
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// A file of `bytes`, opened for reading.
int open_bytes(const TempDir& dir, const std::string& name, const Bytes& bytes) {
  dir.write_file(name, bytes);
  return ::open(dir.path(name).c_str(), O_RDONLY);
}

// The table: each call on a fresh context, its status and its exact message.
struct Case {
  std::string name;
  std::function<quendril_status(quendril_ctx*)> call;
  quendril_status status;
  std::string message;
};

TEST(LibraryCalls, EachLibraryStatusComesWithItsOwnMessage) {
  TempDir dir;
  const Bytes v20 = converted(Mode::compress_20, animation);
  const Bytes restored = converted(Mode::decompress, v20);
  const int sink = ::open(dir.path("sink").c_str(), O_WRONLY | O_CREAT, 0600);
  const Descriptor sink_fd{sink};
  auto fd_compress = [&](int in, int out) {
    return [in, out](quendril_ctx* c) { return quendril_compress_fd(c, in, out, QUENDRIL_FORMAT_20); };
  };
  auto with_input_limit = [](std::size_t limit, std::function<quendril_status(quendril_ctx*)> call) {
    return [limit, call](quendril_ctx* c) {
      quendril_set_input_limit(c, limit);
      return call(c);
    };
  };
  auto open_fresh = [&](const std::string& name, const Bytes& bytes) {
    return [&dir, name, bytes](quendril_ctx* c, auto&& use) {
      const Descriptor in{open_bytes(dir, name, bytes)};
      return use(c, in.fd);
    };
  };
  const auto gif_file = open_fresh("gif", animation);
  const auto qnd_file = open_fresh("qnd", v20);
  const std::string gif_size = std::to_string(animation.size());
  const std::string qnd_size = std::to_string(v20.size());

  const Descriptor directory{::open(dir.root().c_str(), O_RDONLY | O_DIRECTORY)};
  const Descriptor zero{::open("/dev/zero", O_RDONLY)};
  const Descriptor full{::open("/dev/full", O_WRONLY)};
  const Descriptor read_only{::open(dir.path("sink").c_str(), O_RDONLY)};
  int empty_pipe[2];
  ASSERT_EQ(::pipe2(empty_pipe, O_NONBLOCK), 0);
  const Descriptor pipe_in{empty_pipe[0]}, pipe_out{empty_pipe[1]};
  unsigned char buffer[64];
  std::size_t made = 0;

  const std::vector<Case> cases{
      // Descriptors that fail.
      {"compress from -1", fd_compress(-1, sink), QUENDRIL_READ_FAILED, "unable to read input: Bad file descriptor"},
      {"decompress from a directory", [&](quendril_ctx* c) { return quendril_decompress_fd(c, directory.fd, sink); },
       QUENDRIL_READ_FAILED, "unable to read input: Is a directory"},
      {"convert from an empty non-blocking pipe",
       [&](quendril_ctx* c) { return quendril_convert_fd(c, pipe_in.fd, sink, QUENDRIL_FORMAT_11); },
       QUENDRIL_READ_FAILED, "unable to read input: Resource temporarily unavailable"},
      {"compress to /dev/full", [&](quendril_ctx* c) { return gif_file(c, [&](quendril_ctx* x, int in) { return fd_compress(in, full.fd)(x); }); },
       QUENDRIL_WRITE_FAILED, "unable to write output: No space left on device"},
      {"decompress to a descriptor open for reading",
       [&](quendril_ctx* c) { return qnd_file(c, [&](quendril_ctx* x, int in) { return quendril_decompress_fd(x, in, read_only.fd); }); },
       QUENDRIL_WRITE_FAILED, "unable to write output: Bad file descriptor"},
      // What is not a GIF fails at its header, however long it is.
      {"compress /dev/zero", fd_compress(zero.fd, sink), QUENDRIL_UNKNOWN_FORMAT, "invalid header"},
      {"compress a QND from a file", [&](quendril_ctx* c) { return qnd_file(c, [&](quendril_ctx* x, int in) { return fd_compress(in, sink)(x); }); },
       QUENDRIL_WRONG_KIND, "file appears to be compressed already"},
      // The input limit, at the edge, read whole and streamed.
      {"GIF of the input limit", with_input_limit(animation.size(), [&](quendril_ctx* c) {
         return gif_file(c, [&](quendril_ctx* x, int in) { return fd_compress(in, sink)(x); }); }),
       QUENDRIL_OK, ""},
      {"GIF one byte over the input limit", with_input_limit(animation.size() - 1, [&](quendril_ctx* c) {
         return gif_file(c, [&](quendril_ctx* x, int in) { return fd_compress(in, sink)(x); }); }),
       QUENDRIL_INPUT_LIMIT, "input larger than the limit of " + std::to_string(animation.size() - 1) + " bytes"},
      {"QND of the input limit", with_input_limit(v20.size(), [&](quendril_ctx* c) {
         return qnd_file(c, [&](quendril_ctx* x, int in) { return quendril_decompress_fd(x, in, sink); }); }),
       QUENDRIL_OK, ""},
      {"QND over the input limit", with_input_limit(v20.size() / 2, [&](quendril_ctx* c) {
         return qnd_file(c, [&](quendril_ctx* x, int in) { return quendril_decompress_fd(x, in, sink); }); }),
       QUENDRIL_INPUT_LIMIT, "input larger than the limit of " + std::to_string(v20.size() / 2) + " bytes"},
      {"a header over the input limit", with_input_limit(3, [&](quendril_ctx* c) {
         return gif_file(c, [&](quendril_ctx* x, int in) { return fd_compress(in, sink)(x); }); }),
       QUENDRIL_INPUT_LIMIT, "input larger than the limit of 3 bytes"},
      // The output limit names itself.
      {"output limit", [&](quendril_ctx* c) {
         quendril_set_output_limit(c, 100);
         quendril_buffer out{nullptr, 0};
         return quendril_compress(c, animation.data(), animation.size(), QUENDRIL_FORMAT_20, &out); },
       QUENDRIL_OUTPUT_LIMIT, "output larger than the limit of 100 bytes"},
      {"output limit on a descriptor", [&](quendril_ctx* c) {
         quendril_set_output_limit(c, 1000);
         return qnd_file(c, [&](quendril_ctx* x, int in) { return quendril_decompress_fd(x, in, sink); }); },
       QUENDRIL_OUTPUT_LIMIT, "output larger than the limit of 1000 bytes"},
      // A caller's buffer too small, with the size it needs.
      {"compress into 64 bytes", [&](quendril_ctx* c) {
         return quendril_compress_into(c, animation.data(), animation.size(), QUENDRIL_FORMAT_20, buffer, sizeof buffer, &made); },
       QUENDRIL_BUFFER_TOO_SMALL, "output of " + qnd_size + " bytes does not fit a buffer of 64 bytes"},
      {"decompress into nothing", [&](quendril_ctx* c) {
         return quendril_decompress_into(c, v20.data(), v20.size(), nullptr, 0, &made); },
       QUENDRIL_BUFFER_TOO_SMALL, "output of " + std::to_string(restored.size()) + " bytes does not fit a buffer of 0 bytes"},
      {"into, without a result size", [&](quendril_ctx* c) {
         return quendril_convert_into(c, v20.data(), v20.size(), QUENDRIL_FORMAT_11, buffer, sizeof buffer, nullptr); },
       QUENDRIL_BAD_ARGUMENT, "no result size, or a null buffer with a length"},
      {"into a null buffer with a length", [&](quendril_ctx* c) {
         return quendril_convert_into(c, v20.data(), v20.size(), QUENDRIL_FORMAT_11, nullptr, 10, &made); },
       QUENDRIL_BAD_ARGUMENT, "no result size, or a null buffer with a length"},
      // A cancel belongs to the call running: one made before the call ends nothing.
      {"cancelled before the call", [&](quendril_ctx* c) {
         quendril_cancel(c);
         quendril_buffer out{nullptr, 0};
         const quendril_status status = quendril_decompress(c, v20.data(), v20.size(), &out);
         quendril_buffer_free(&out);
         return status; },
       QUENDRIL_OK, ""},
      // The input limit holds for buffers too; 0 lifts both limits.
      {"a buffer over the input limit", with_input_limit(animation.size() - 1, [&](quendril_ctx* c) {
         quendril_buffer out{nullptr, 0};
         return quendril_compress(c, animation.data(), animation.size(), QUENDRIL_FORMAT_20, &out); }),
       QUENDRIL_INPUT_LIMIT, "input larger than the limit of " + std::to_string(animation.size() - 1) + " bytes"},
      {"a buffer into memory over the input limit", with_input_limit(v20.size() - 1, [&](quendril_ctx* c) {
         return quendril_decompress_into(c, v20.data(), v20.size(), buffer, sizeof buffer, &made); }),
       QUENDRIL_INPUT_LIMIT, "input larger than the limit of " + std::to_string(v20.size() - 1) + " bytes"},
      {"verify of a buffer over the input limit", with_input_limit(v20.size(), [&](quendril_ctx* c) {
         return quendril_verify(c, v20.data(), v20.size(), animation.data(), animation.size()); }),
       QUENDRIL_INPUT_LIMIT, "input larger than the limit of " + std::to_string(v20.size()) + " bytes"},
      {"no limits at all", [&](quendril_ctx* c) {
         quendril_set_input_limit(c, 0);
         quendril_set_output_limit(c, 0);
         quendril_buffer out{nullptr, 0};
         const quendril_status status = quendril_decompress(c, v20.data(), v20.size(), &out);
         const bool whole = out.size == restored.size();
         quendril_buffer_free(&out);
         return whole ? status : QUENDRIL_DAMAGED; },
       QUENDRIL_OK, ""},
      // A file's own failure keeps the program's text.
      {"a cut QND through a descriptor", [&](quendril_ctx* c) {
         const Descriptor in{open_bytes(dir, "cut", Bytes(v20.begin(), v20.begin() + 40))};
         return quendril_decompress_fd(c, in.fd, sink); },
       QUENDRIL_DAMAGED, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Context context;
    const quendril_status status = c.call(context.ctx);
    EXPECT_STREQ(quendril_status_name(status), quendril_status_name(c.status));
    if (c.status != QUENDRIL_DAMAGED) {
      EXPECT_EQ(quendril_message(context.ctx), c.message);
    } else {
      EXPECT_STRNE(quendril_message(context.ctx), "");
    }
  }
  EXPECT_STREQ(quendril_status_name(QUENDRIL_BUFFER_TOO_SMALL), "QUENDRIL_BUFFER_TOO_SMALL");
}

// A stream that starts as a GIF and never ends stops at the input limit.
TEST(LibraryCalls, AnEndlessGifStopsAtTheInputLimit) {
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  std::thread writer([fd = ends[1]] {
    std::vector<char> zeros(65536, 0);
    if (::send(fd, "GIF89a", 6, MSG_NOSIGNAL) != 6) return;
    while (::send(fd, zeros.data(), zeros.size(), MSG_NOSIGNAL) > 0) {
    }
    ::close(fd);
  });
  Context context;
  quendril_set_input_limit(context.ctx, std::size_t{1} << 20);
  const Descriptor sink{::open("/dev/null", O_WRONLY)};
  EXPECT_EQ(quendril_compress_fd(context.ctx, ends[0], sink.fd, QUENDRIL_FORMAT_20), QUENDRIL_INPUT_LIMIT);
  EXPECT_STREQ(quendril_message(context.ctx), "input larger than the limit of 1048576 bytes");
  ::shutdown(ends[0], SHUT_RDWR);
  writer.join();
  ::close(ends[0]);
}

// The calls into a caller's buffer give the bytes of the calls that make
// their own, and the size a buffer too small needs.
TEST(LibraryCalls, IntoACallersBufferGivesTheSameBytes) {
  Context context;
  const Bytes v20 = converted(Mode::compress_20, photo);
  const Bytes v11 = converted(Mode::compress_11, photo);
  struct Into {
    const char* name;
    Bytes expected;
    std::function<quendril_status(void*, std::size_t, std::size_t*)> call;
  };
  const Into calls[] = {
      {"compress", v20, [&](void* d, std::size_t n, std::size_t* r) {
         return quendril_compress_into(context.ctx, photo.data(), photo.size(), QUENDRIL_FORMAT_20, d, n, r); }},
      {"decompress", converted(Mode::decompress, v20), [&](void* d, std::size_t n, std::size_t* r) {
         return quendril_decompress_into(context.ctx, v20.data(), v20.size(), d, n, r); }},
      {"convert", converted(Mode::convert_11, v20), [&](void* d, std::size_t n, std::size_t* r) {
         return quendril_convert_into(context.ctx, v20.data(), v20.size(), QUENDRIL_FORMAT_11, d, n, r); }},
      {"stored copy", photo, [&](void* d, std::size_t n, std::size_t* r) {
         return quendril_decompress_into(context.ctx, photo.data(), photo.size(), d, n, r); }},
  };
  for (const Into& c : calls) {
    SCOPED_TRACE(c.name);
    std::size_t needed = 7;
    EXPECT_EQ(c.call(nullptr, 0, &needed), QUENDRIL_BUFFER_TOO_SMALL);
    EXPECT_EQ(needed, c.expected.size());
    for (std::size_t capacity : {needed - 1, needed, needed + 100}) {
      Bytes dest(capacity, 0xEE);
      std::size_t size = 7;
      const quendril_status status = c.call(dest.data(), capacity, &size);
      if (capacity < needed) {
        EXPECT_EQ(status, QUENDRIL_BUFFER_TOO_SMALL);
        EXPECT_EQ(size, needed);
        continue;
      }
      ASSERT_EQ(status, QUENDRIL_OK) << quendril_message(context.ctx);
      EXPECT_EQ(size, needed);
      EXPECT_TRUE(std::equal(c.expected.begin(), c.expected.end(), dest.begin()));
      EXPECT_TRUE(std::all_of(dest.begin() + static_cast<std::ptrdiff_t>(needed), dest.end(), [](auto b) { return b == 0xEE; }));
    }
  }
  // The output limit still holds; a failure other than room gives size 0.
  quendril_set_output_limit(context.ctx, 100);
  Bytes dest(v20.size());
  std::size_t size = 7;
  EXPECT_EQ(quendril_compress_into(context.ctx, photo.data(), photo.size(), QUENDRIL_FORMAT_20, dest.data(), dest.size(), &size),
            QUENDRIL_OUTPUT_LIMIT);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(quendril_compress_bound(12345), 12345u);
}

// QND files back to back in one file are restored one call each: every
// call leaves the offset just after its file.
TEST(LibraryCalls, FilesBackToBackOnOneDescriptor) {
  TempDir dir;
  const Bytes first = converted(Mode::compress_20, animation);
  const Bytes second = converted(Mode::compress_11, photo);
  Bytes both = first;
  both.insert(both.end(), second.begin(), second.end());
  const Descriptor in{open_bytes(dir, "both", both)};
  Context context;
  const Bytes expected[] = {converted(Mode::decompress, first), converted(Mode::decompress, second)};
  const off_t ends[] = {static_cast<off_t>(first.size()), static_cast<off_t>(both.size())};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const std::string name = "out" + std::to_string(i);
    const Descriptor out{::open(dir.path(name).c_str(), O_WRONLY | O_CREAT, 0600)};
    ASSERT_EQ(quendril_decompress_fd(context.ctx, in.fd, out.fd), QUENDRIL_OK) << quendril_message(context.ctx);
    EXPECT_EQ(::lseek(in.fd, 0, SEEK_CUR), ends[i]);
    EXPECT_EQ(dir.read_file(name), expected[i]);
  }
}

// Cancel. From the progress callback: the call ends at the next row, with
// no output and no progress after it.
struct CancelAt {
  quendril_ctx* ctx;
  int image;
  int last_image = 0;
};

void cancel_at_image(void* opaque, const quendril_progress* progress) {
  auto* at = static_cast<CancelAt*>(opaque);
  at->last_image = progress->image;
  if (progress->image == at->image && progress->event == QUENDRIL_EVENT_PIXELS) quendril_cancel(at->ctx);
}

TEST(LibraryCancel, FromTheCallbackEndsTheCallAtOnce) {
  Context context;
  const Bytes gif = repeated(photo, 5);
  CancelAt at{context.ctx, 3};
  quendril_set_progress(context.ctx, cancel_at_image, &at);
  const Outcome cancelled = library_run(context.ctx, Mode::compress_20, gif);
  EXPECT_EQ(cancelled.status, QUENDRIL_CANCELLED);
  EXPECT_EQ(cancelled.message, "cancelled");
  EXPECT_EQ(at.last_image, 3);
  // The request went with that call: the next one runs to its end.
  quendril_set_progress(context.ctx, nullptr, nullptr);
  EXPECT_EQ(library_run(context.ctx, Mode::compress_20, gif).output, converted(Mode::compress_20, gif));
}

// ThreadSanitizer runs the conversions about ten times slower; there fewer
// rounds keep the test within seconds (tests/lib/CMakeLists.txt).
#ifdef QUENDRIL_CANCEL_TEST_ROUNDS
constexpr int CANCEL_ROUNDS = QUENDRIL_CANCEL_TEST_ROUNDS;
#else
constexpr int CANCEL_ROUNDS = 40;
#endif

// From another thread, at any moment of the call: it ends cancelled with no
// output, or (when the cancel came too late) with the whole result; the
// context serves the next call either way.
TEST(LibraryCancel, FromAnotherThreadAtAnyMoment) {
  const Bytes gif = repeated(photo, 40);
  const Bytes expected = converted(Mode::compress_20, gif);
  const Bytes qnd_expected = converted(Mode::decompress, expected);
  Context context;
  // How long one call takes, to spread the cancels over it.
  const auto started = std::chrono::steady_clock::now();
  library_run(context.ctx, Mode::compress_20, gif);
  const auto call_us =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count();
  Lcg rng{4242};
  int cancelled = 0;
  int finished = 0;
  for (int round = 0; round < CANCEL_ROUNDS; ++round) {
    SCOPED_TRACE(round);
    const Mode mode = round % 3 == 0 ? Mode::decompress : Mode::compress_20;
    const Bytes& input = mode == Mode::decompress ? expected : gif;
    std::atomic<bool> running{false};
    const auto delay = std::chrono::microseconds(rng.below(static_cast<std::uint32_t>(2 * call_us) + 1));
    std::thread canceller([&] {
      while (!running.load()) std::this_thread::yield();
      std::this_thread::sleep_for(delay);
      quendril_cancel(context.ctx);
    });
    running.store(true);
    const Outcome outcome = library_run(context.ctx, mode, input);
    canceller.join();
    if (outcome.status == QUENDRIL_CANCELLED) {
      ++cancelled;
      EXPECT_EQ(outcome.message, "cancelled");
    } else {
      ++finished;
      EXPECT_EQ(outcome.status, QUENDRIL_OK) << outcome.message;
      EXPECT_TRUE(outcome.output == (mode == Mode::decompress ? qnd_expected : expected));
    }
    // A request that came after the call's end ended nothing: the next call runs.
    EXPECT_EQ(library_run(context.ctx, Mode::compress_20, animation).status, QUENDRIL_OK);
  }
  // The delays reach past the call's length: both outcomes occur.
  EXPECT_GT(cancelled, 0);
  EXPECT_GT(finished, 0);
}

// The helper thread: turned off at run time, the context ends its thread and
// starts none; the bytes are the same either way.
int thread_count() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

TEST(LibraryHelperThread, TurnedOffEndsItAndStartsNone) {
  const Bytes gif = large_image_gif(512, 256);
  const Bytes expected = converted(Mode::compress_20, gif);
  Context context;
  const int before = thread_count();
  quendril_set_helper_thread(context.ctx, QUENDRIL_HELPER_ALWAYS);
  EXPECT_EQ(library_run(context.ctx, Mode::compress_20, gif).output, expected);
  EXPECT_EQ(thread_count(), before + (QUENDRIL_LZW_THREAD_BUILD ? 1 : 0));
  quendril_set_helper_thread(context.ctx, QUENDRIL_HELPER_OFF);
  EXPECT_EQ(thread_count(), before);
  EXPECT_EQ(library_run(context.ctx, Mode::compress_20, gif).output, expected);
  EXPECT_EQ(library_run(context.ctx, Mode::decompress, expected).output, converted(Mode::decompress, expected));
  EXPECT_EQ(thread_count(), before);
  quendril_set_helper_thread(context.ctx, QUENDRIL_HELPER_ALWAYS);
  EXPECT_EQ(library_run(context.ctx, Mode::compress_20, gif).output, expected);
  EXPECT_EQ(thread_count(), before + (QUENDRIL_LZW_THREAD_BUILD ? 1 : 0));
}

// A result's block is of its size: the slack of the growing output goes
// back before the caller gets it.
TEST(LibraryCalls, ResultsHoldNoSlack) {
  Context context;
  const Bytes big = repeated(photo, 30);
  for (const Bytes* gif : {&animation, &photo, &big}) {
    quendril_buffer out{nullptr, 0};
    ASSERT_EQ(quendril_compress(context.ctx, gif->data(), gif->size(), QUENDRIL_FORMAT_20, &out), QUENDRIL_OK);
    // The allocator rounds a block up to its own granule: a page at most.
    EXPECT_LT(malloc_usable_size(out.data), out.size + 4096) << out.size;
    quendril_buffer_free(&out);
  }
}

}  // namespace

// verify: equal buffers always agree, whatever they hold (the same bytes
// give back the same bytes); others agree when both read and hold the same
// content, and one that cannot be read fails with the conversions' own
// status and message.
TEST(LibraryVerify, EqualBytesAgreeOthersAreDecoded) {
  const Bytes v20 = converted(Mode::compress_20, animation);
  const Bytes half_qnd(v20.begin(), v20.begin() + static_cast<std::ptrdiff_t>(v20.size() / 2));
  const Bytes half_gif(animation.begin(), animation.begin() + static_cast<std::ptrdiff_t>(animation.size() / 2));
  const Bytes words{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'};
  Bytes v30 = v20;
  v30[2] = 0x30;
  Context alone;
  auto message_of = [&](Mode mode, const Bytes& input) { return library_run(alone.ctx, mode, input).message; };
  struct VerifyCase {
    const char* name;
    const Bytes* original;
    const Bytes* result;
    quendril_status status;
    std::string message;
  };
  const std::vector<VerifyCase> cases{
      {"a GIF and itself", &animation, &animation, QUENDRIL_OK, ""},
      {"a QND and itself", &v20, &v20, QUENDRIL_OK, ""},
      {"a GIF and its QND", &animation, &v20, QUENDRIL_OK, ""},
      {"a QND cut in half, twice", &half_qnd, &half_qnd, QUENDRIL_OK, ""},
      {"a GIF cut in half, twice", &half_gif, &half_gif, QUENDRIL_OK, ""},
      {"words, twice", &words, &words, QUENDRIL_OK, ""},
      {"a QND of version 3.0, twice", &v30, &v30, QUENDRIL_OK, ""},
      {"a QND cut in half against its GIF", &animation, &half_qnd, QUENDRIL_DAMAGED, message_of(Mode::decompress, half_qnd)},
      {"a GIF cut in half against its QND", &half_gif, &v20, QUENDRIL_DAMAGED, message_of(Mode::compress_20, half_gif)},
      {"words against a GIF", &words, &animation, QUENDRIL_UNKNOWN_FORMAT, "invalid header"},
      {"a QND of version 3.0 against its GIF", &animation, &v30, QUENDRIL_UNKNOWN_VERSION,
       "unable to decompress this code version (3.0)"},
  };
  Context context;
  for (const VerifyCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(quendril_verify(context.ctx, c.original->data(), c.original->size(), c.result->data(), c.result->size()),
              c.status);
    EXPECT_EQ(quendril_message(context.ctx), c.message);
  }
  EXPECT_NE(cases[7].message, "");
  EXPECT_NE(cases[8].message, "");
}

// A cancel made between calls, from another thread, at any moment around the
// call's start: it may end that call when it came after its start, and
// never the call after it (which a cancel kept past its call's end would).
TEST(LibraryCancel, BetweenCallsEndsNoLaterCall) {
  const Bytes expected = converted(Mode::compress_20, animation);
  Context context;
  Lcg rng{99};
  int cancelled = 0;
  for (int round = 0; round < 4 * CANCEL_ROUNDS; ++round) {
    std::atomic<bool> go{false};
    const auto delay = std::chrono::microseconds(rng.below(400));
    std::thread canceller([&] {
      while (!go.load()) std::this_thread::yield();
      std::this_thread::sleep_for(delay);
      quendril_cancel(context.ctx);
    });
    go.store(true);
    const Outcome first = library_run(context.ctx, Mode::compress_20, animation);
    canceller.join();
    if (first.status == QUENDRIL_CANCELLED) ++cancelled;
    else EXPECT_EQ(first.output, expected);
    // The canceller has returned: its request is spent, whatever it hit.
    EXPECT_EQ(library_run(context.ctx, Mode::compress_20, animation).output, expected) << round;
  }
  std::printf("%d of %d first calls cancelled\n", cancelled, 4 * CANCEL_ROUNDS);
}

// A deadline ends a long call, and only one that runs past it; the limits
// and the deadline read back as set.
TEST(LibraryDeadline, EndsALongCallOnly) {
  const Bytes gif = repeated(photo, 60);
  Context context;
  quendril_set_deadline(context.ctx, 0.001);
  const auto started = std::chrono::steady_clock::now();
  const Outcome late = library_run(context.ctx, Mode::compress_20, gif);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(late.status, QUENDRIL_CANCELLED);
  EXPECT_EQ(late.message, "cancelled");
  EXPECT_TRUE(late.output.empty());
  // The same call without the deadline takes longer than the one cut short.
  quendril_set_deadline(context.ctx, 0);
  const auto whole_start = std::chrono::steady_clock::now();
  const Outcome whole = library_run(context.ctx, Mode::compress_20, gif);
  EXPECT_GT(std::chrono::steady_clock::now() - whole_start, took);
  EXPECT_EQ(whole.status, QUENDRIL_OK);
  // A deadline well past a short call lets it be.
  quendril_set_deadline(context.ctx, 600);
  EXPECT_EQ(library_run(context.ctx, Mode::compress_20, animation).status, QUENDRIL_OK);
  for (double none : {-1.0, std::nan("")}) {
    quendril_set_deadline(context.ctx, none);
    EXPECT_EQ(library_run(context.ctx, Mode::compress_20, animation).status, QUENDRIL_OK);
  }
  EXPECT_EQ(quendril_get_output_limit(context.ctx), QUENDRIL_DEFAULT_OUTPUT_LIMIT);
  EXPECT_EQ(quendril_get_input_limit(context.ctx), QUENDRIL_DEFAULT_INPUT_LIMIT);
  quendril_set_output_limit(context.ctx, 0);
  quendril_set_input_limit(context.ctx, 12345);
  EXPECT_EQ(quendril_get_output_limit(context.ctx), 0u);
  EXPECT_EQ(quendril_get_input_limit(context.ctx), 12345u);
}
