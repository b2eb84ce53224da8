// The callback forms of the conversions, and several files on one input:
// the callbacks give the buffer calls' bytes however their reads are cut,
// their errors are the library's statuses, and files back to back are read
// one call each from a buffer, a file, a pipe and a callback.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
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

// A source that gives its bytes in pieces of random sizes (1 byte to the
// room offered), and a target that keeps what it is given; either may be
// told to fail.
struct Source {
  const Bytes* bytes;
  std::size_t at = 0;
  Lcg rng{17};
  bool fail = false;
};

long long read_piece(void* opaque, void* buffer, size_t size) {
  auto* source = static_cast<Source*>(opaque);
  if (source->fail) return -1;
  const std::size_t left = source->bytes->size() - source->at;
  std::size_t piece = 1 + source->rng.below(static_cast<std::uint32_t>(size));
  if (piece > left) piece = left;
  std::memcpy(buffer, source->bytes->data() + source->at, piece);
  source->at += piece;
  return static_cast<long long>(piece);
}

struct Target {
  Bytes bytes;
  bool fail = false;
};

int write_all(void* opaque, const void* data, size_t size) {
  auto* target = static_cast<Target*>(opaque);
  if (target->fail) return 1;
  const auto* from = static_cast<const std::uint8_t*>(data);
  target->bytes.insert(target->bytes.end(), from, from + size);
  return 0;
}

quendril_status stream_run(quendril_ctx* ctx, Mode mode, Source* source, Target* target) {
  switch (mode) {
    case Mode::compress_20: return quendril_compress_stream(ctx, read_piece, source, write_all, target, QUENDRIL_FORMAT_20);
    case Mode::compress_11: return quendril_compress_stream(ctx, read_piece, source, write_all, target, QUENDRIL_FORMAT_11);
    case Mode::decompress: return quendril_decompress_stream(ctx, read_piece, source, write_all, target);
    case Mode::convert_11: return quendril_convert_stream(ctx, read_piece, source, write_all, target, QUENDRIL_FORMAT_11);
    case Mode::convert_20: return quendril_convert_stream(ctx, read_piece, source, write_all, target, QUENDRIL_FORMAT_20);
  }
  return QUENDRIL_BAD_ARGUMENT;
}

// Every mode on GIFs small and large, and a GIF given as a stored copy to
// restore and to convert: the callback form gives the buffer call's status
// and bytes.
TEST(LibraryStreams, CallbacksGiveTheBufferCallsBytes) {
  const std::vector<Bytes> gifs{read_bytes(data_dir / "animation.gif"), read_bytes(data_dir / "photo8.gif"),
                                large_image_gif(400, 300)};
  Context context;
  for (const Bytes& gif : gifs) {
    const Bytes v20 = library_run(nullptr, Mode::compress_20, gif).output;
    const Bytes v11 = library_run(nullptr, Mode::compress_11, gif).output;
    const std::vector<std::pair<Mode, const Bytes*>> runs{
        {Mode::compress_20, &gif}, {Mode::compress_11, &gif}, {Mode::decompress, &v20}, {Mode::decompress, &v11},
        {Mode::convert_11, &v20},  {Mode::convert_20, &v11},  {Mode::decompress, &gif}, {Mode::convert_20, &gif}};
    for (const auto& [mode, input] : runs) {
      SCOPED_TRACE(mode_name(mode));
      const Outcome buffer = library_run(nullptr, mode, *input);
      Source source{input};
      Target target;
      const quendril_status status = stream_run(context.ctx, mode, &source, &target);
      EXPECT_EQ(status, buffer.status) << quendril_message(context.ctx);
      EXPECT_TRUE(target.bytes == buffer.output) << target.bytes.size() << " against " << buffer.output.size();
      EXPECT_FALSE(target.bytes.empty());
    }
  }
}

TEST(LibraryStreams, CallbackErrorsAreTheLibrarysStatuses) {
  const Bytes gif = read_bytes(data_dir / "animation.gif");
  const Bytes v20 = library_run(nullptr, Mode::compress_20, gif).output;
  struct StreamCase {
    const char* name;
    Mode mode;
    bool read_fails;
    bool write_fails;
    std::size_t input_limit;
    quendril_status status;
    std::string message;
  };
  const std::vector<StreamCase> cases{
      {"a read that fails", Mode::decompress, true, false, 0, QUENDRIL_READ_FAILED, "unable to read input"},
      {"a write that fails", Mode::decompress, false, true, 0, QUENDRIL_WRITE_FAILED, "unable to write output"},
      {"a write that fails after a whole read", Mode::compress_20, false, true, 0, QUENDRIL_WRITE_FAILED,
       "unable to write output"},
      {"over the input limit", Mode::compress_20, false, false, 100, QUENDRIL_INPUT_LIMIT,
       "input larger than the limit of 100 bytes"},
  };
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(c.name);
    Context context;
    quendril_set_input_limit(context.ctx, c.input_limit);
    Source source{c.mode == Mode::decompress ? &v20 : &gif};
    source.fail = c.read_fails;
    Target target;
    target.fail = c.write_fails;
    EXPECT_EQ(stream_run(context.ctx, c.mode, &source, &target), c.status);
    EXPECT_EQ(quendril_message(context.ctx), c.message);
  }
  Context context;
  Target target;
  EXPECT_EQ(quendril_decompress_stream(context.ctx, nullptr, nullptr, write_all, &target), QUENDRIL_BAD_ARGUMENT);
  EXPECT_STREQ(quendril_message(context.ctx), "a null callback");
}

// Files back to back: A and B, two QND files of different GIFs.
struct Concatenation {
  Bytes gif_a, gif_b, a, b, all;
  Concatenation() {
    gif_a = read_bytes(data_dir / "animation.gif");
    gif_b = read_bytes(data_dir / "photo8.gif");
    a = library_run(nullptr, Mode::compress_20, gif_a).output;
    b = library_run(nullptr, Mode::compress_11, gif_b).output;
    all = a;
    all.insert(all.end(), b.begin(), b.end());
  }
  Bytes restored_a() const { return library_run(nullptr, Mode::decompress, a).output; }
  Bytes restored_b() const { return library_run(nullptr, Mode::decompress, b).output; }
};

TEST(LibraryStreams, FilesBackToBackInABuffer) {
  const Concatenation files;
  Context context;
  const Outcome first = library_run(context.ctx, Mode::decompress, files.all);
  EXPECT_EQ(first.output, files.restored_a());
  ASSERT_EQ(quendril_input_used(context.ctx), files.a.size());
  const Bytes rest(files.all.begin() + static_cast<std::ptrdiff_t>(files.a.size()), files.all.end());
  EXPECT_EQ(library_run(context.ctx, Mode::decompress, rest).output, files.restored_b());
  EXPECT_EQ(quendril_input_used(context.ctx), files.b.size());
  // A GIF compressed takes its bytes up to its trailer; a stored copy, its
  // whole input, as the program keeps it; a failure, nothing.
  Bytes gif_and_more = files.gif_a;
  gif_and_more.insert(gif_and_more.end(), {'m', 'o', 'r', 'e'});
  EXPECT_EQ(library_run(context.ctx, Mode::compress_20, gif_and_more).output, files.a);
  EXPECT_EQ(quendril_input_used(context.ctx), files.gif_a.size());
  EXPECT_EQ(library_run(context.ctx, Mode::decompress, gif_and_more).output, gif_and_more);
  EXPECT_EQ(quendril_input_used(context.ctx), gif_and_more.size());
  EXPECT_NE(library_run(context.ctx, Mode::decompress, Bytes{'x'}).status, QUENDRIL_OK);
  EXPECT_EQ(quendril_input_used(context.ctx), 0u);
}

TEST(LibraryStreams, FilesBackToBackInAFileAndAPipe) {
  const Concatenation files;
  TempDir dir;
  dir.write_file("all", files.all);
  Context context;
  // A file is left just after each.
  {
    const int in = ::open(dir.path("all").c_str(), O_RDONLY);
    for (const char* name : {"a.gif", "b.gif"}) {
      const int out = ::open(dir.path(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      EXPECT_EQ(quendril_decompress_fd(context.ctx, in, out), QUENDRIL_OK) << quendril_message(context.ctx);
      ::close(out);
      size_t unused = 1;
      quendril_unused_input(context.ctx, &unused);
      EXPECT_EQ(unused, 0u);
    }
    EXPECT_EQ(::lseek(in, 0, SEEK_CUR), static_cast<off_t>(files.all.size()));
    ::close(in);
    EXPECT_EQ(dir.read_file("a.gif"), files.restored_a());
    EXPECT_EQ(dir.read_file("b.gif"), files.restored_b());
  }
  // From a pipe, written all at once: what the first call read past A is
  // the start of B, which the second call gets before the rest of the pipe.
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  std::thread writer([&] {
    EXPECT_EQ(::write(ends[1], files.all.data(), files.all.size()), static_cast<ssize_t>(files.all.size()));
    ::close(ends[1]);
  });
  const int out = ::open(dir.path("pipe_a.gif").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  EXPECT_EQ(quendril_decompress_fd(context.ctx, ends[0], out), QUENDRIL_OK);
  ::close(out);
  EXPECT_EQ(quendril_input_used(context.ctx), files.a.size());
  size_t unused_size = 0;
  const auto* unused = static_cast<const std::uint8_t*>(quendril_unused_input(context.ctx, &unused_size));
  Bytes rest(unused, unused + unused_size);
  writer.join();
  std::uint8_t piece[4096];
  for (ssize_t got; (got = ::read(ends[0], piece, sizeof piece)) > 0;) rest.insert(rest.end(), piece, piece + got);
  ::close(ends[0]);
  EXPECT_EQ(dir.read_file("pipe_a.gif"), files.restored_a());
  EXPECT_EQ(rest, files.b);
}

TEST(LibraryStreams, FilesBackToBackThroughACallback) {
  const Concatenation files;
  Context context;
  Source source{&files.all};
  Target first;
  ASSERT_EQ(quendril_decompress_stream(context.ctx, read_piece, &source, write_all, &first), QUENDRIL_OK);
  EXPECT_EQ(first.bytes, files.restored_a());
  size_t unused_size = 0;
  const auto* unused = static_cast<const std::uint8_t*>(quendril_unused_input(context.ctx, &unused_size));
  // What the call read past A, then what it never read, is B.
  Bytes rest(unused, unused + unused_size);
  rest.insert(rest.end(), files.all.begin() + static_cast<std::ptrdiff_t>(source.at), files.all.end());
  EXPECT_EQ(rest, files.b);
  EXPECT_EQ(files.a.size() + unused_size, source.at);
}

}  // namespace
