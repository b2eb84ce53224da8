// Every GIF of the shared corpus through every call of the library: the
// memory calls give byte for byte what the built program writes in the same
// mode (the stored copy included), quendril_verify accepts every result
// against its original and refuses a result of another file, and the
// descriptor calls, on regular files and on pipes, give what the memory
// calls give.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <thread>
#include <vector>

#include "lib/lib_calls.h"
#include "test_support/corpus_accepted.h"

namespace quendril {}
using namespace quendril;

namespace {

namespace fs = std::filesystem;

class LibraryCorpusTest : public ::testing::Test {
 protected:
  void SetUp() override { SKIP_WITHOUT_CORPUS(); }
  Context context;
};

// What one valid GIF gives in every mode, as the library makes it.
struct Results {
  Bytes gif, v20, v11, restored_v20, restored_v11, v20_to_v11, v11_to_v20;
};

Results agree_in_every_mode(quendril_ctx* ctx, const Bytes& gif) {
  Results r;
  r.gif = gif;
  r.v20 = expect_same_as_program(Mode::compress_20, gif, ctx).output;
  r.v11 = expect_same_as_program(Mode::compress_11, gif, ctx).output;
  r.restored_v20 = expect_same_as_program(Mode::decompress, r.v20, ctx).output;
  r.restored_v11 = expect_same_as_program(Mode::decompress, r.v11, ctx).output;
  r.v20_to_v11 = expect_same_as_program(Mode::convert_11, r.v20, ctx).output;
  r.v11_to_v20 = expect_same_as_program(Mode::convert_20, r.v11, ctx).output;
  return r;
}

quendril_status verify(quendril_ctx* ctx, const Bytes& original, const Bytes& result) {
  return quendril_verify(ctx, original.data(), original.size(), result.data(), result.size());
}

// One test per valid file, so that CTest spreads the program runs over the
// cores; without the corpus, one test that says it is missing.
std::vector<std::string> valid_names() {
  if (!corpus_present()) return {"corpus_missing"};
  std::vector<std::string> names;
  for (const fs::path& path : corpus_files("valid")) names.push_back(path.filename().string());
  return names;
}

std::string test_name(const ::testing::TestParamInfo<std::string>& info) {
  std::string name = info.param.substr(0, info.param.rfind('.'));
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

class LibraryCorpusFileTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override { SKIP_WITHOUT_CORPUS(); }
  Context context;
};

TEST_P(LibraryCorpusFileTest, EveryModeGivesTheProgramsBytesAndVerifies) {
  const std::vector<fs::path> files = corpus_files("valid");
  const auto at = std::find(files.begin(), files.end(), corpus_dir / "valid" / GetParam());
  ASSERT_NE(at, files.end());
  const Results r = agree_in_every_mode(context.ctx, read_bytes(*at));
  if (r.v20 == r.gif) {
    // A stored copy stays one through every mode.
    EXPECT_EQ(r.v11, r.gif);
    EXPECT_EQ(r.v20_to_v11, r.gif);
    EXPECT_EQ(r.restored_v20, r.gif);
  } else {
    EXPECT_EQ(quendril_identify(r.v20.data(), r.v20.size()), QUENDRIL_KIND_QND_20);
    EXPECT_EQ(quendril_identify(r.v11.data(), r.v11.size()), QUENDRIL_KIND_QND_11);
  }
  // Each result against the input it was made from.
  EXPECT_EQ(verify(context.ctx, r.gif, r.v20), QUENDRIL_OK);
  EXPECT_EQ(verify(context.ctx, r.gif, r.v11), QUENDRIL_OK);
  EXPECT_EQ(verify(context.ctx, r.v20, r.restored_v20), QUENDRIL_OK);
  EXPECT_EQ(verify(context.ctx, r.v11, r.restored_v11), QUENDRIL_OK);
  EXPECT_EQ(verify(context.ctx, r.v20, r.v20_to_v11), QUENDRIL_OK);
  EXPECT_EQ(verify(context.ctx, r.v11, r.v11_to_v20), QUENDRIL_OK);
  // A storage service's own check: the GIF against the GIF restored from its
  // QND, whose LZW data are written afresh, in either order.
  EXPECT_EQ(verify(context.ctx, r.gif, r.restored_v20), QUENDRIL_OK);
  EXPECT_EQ(verify(context.ctx, r.restored_v11, r.gif), QUENDRIL_OK);
  EXPECT_STREQ(quendril_message(context.ctx), "");
  // The bound holds every compression, and a buffer of it takes the result.
  const std::size_t bound = quendril_compress_bound(r.gif.size());
  EXPECT_LE(r.v20.size(), bound);
  EXPECT_LE(r.v11.size(), bound);
  Bytes into(bound);
  std::size_t made = 0;
  EXPECT_EQ(quendril_compress_into(context.ctx, r.gif.data(), r.gif.size(), QUENDRIL_FORMAT_20, into.data(), bound, &made),
            QUENDRIL_OK);
  into.resize(made);
  EXPECT_EQ(into, r.v20);
  // A result checked against another file's original is refused, whichever
  // kinds the two are.
  const Bytes other_gif = read_bytes(at + 1 == files.end() ? files.front() : *(at + 1));
  const Bytes other_v20 = library_run(context.ctx, Mode::compress_20, other_gif).output;
  const Bytes other_restored = library_run(context.ctx, Mode::decompress, other_v20).output;
  EXPECT_EQ(verify(context.ctx, r.gif, other_v20), QUENDRIL_CHECK_FAILED);
  EXPECT_EQ(verify(context.ctx, r.v11, other_restored), QUENDRIL_CHECK_FAILED);
  EXPECT_EQ(verify(context.ctx, r.restored_v20, other_restored), QUENDRIL_CHECK_FAILED);
  EXPECT_STREQ(quendril_message(context.ctx), "unable to verify the new file");
}

INSTANTIATE_TEST_SUITE_P(Valid, LibraryCorpusFileTest, ::testing::ValuesIn(valid_names()), test_name);

// The corpus holds a GIF that does not get smaller, so that the stored copy
// is compared with the program's in every mode too.
TEST_F(LibraryCorpusTest, HoldsAStoredCopy) {
  int stored = 0;
  for (const fs::path& path : corpus_files("valid")) {
    const Bytes gif = read_bytes(path);
    if (library_run(context.ctx, Mode::compress_20, gif).output == gif) ++stored;
  }
  EXPECT_GE(stored, 1);
}

// The malformed files fail with the program's message; those that the program
// holds although the manifest lists them as refused give its bytes.
TEST_F(LibraryCorpusTest, MalformedFilesGiveTheProgramsMessage) {
  const auto accepted = corpus_accepted_files();
  for (const fs::path& path : corpus_files("invalid")) {
    const std::string name = path.filename().string();
    SCOPED_TRACE(name);
    const bool held = accepted.count(name) != 0;
    for (Mode mode : {Mode::compress_20, Mode::compress_11}) {
      const Outcome outcome = expect_same_as_program(mode, read_bytes(path), context.ctx);
      EXPECT_EQ(outcome.status == QUENDRIL_OK, held);
    }
  }
}

// The descriptor calls. A regular input is read from its current offset and
// a regular output written at its own; a pipe is read and written by a
// second thread, as a caller that streams would.
enum class Channel { file, pipe };

quendril_status call_fd(quendril_ctx* ctx, Mode mode, int in, int out) {
  switch (mode) {
    case Mode::compress_20: return quendril_compress_fd(ctx, in, out, QUENDRIL_FORMAT_20);
    case Mode::compress_11: return quendril_compress_fd(ctx, in, out, QUENDRIL_FORMAT_11);
    case Mode::decompress: return quendril_decompress_fd(ctx, in, out);
    case Mode::convert_11: return quendril_convert_fd(ctx, in, out, QUENDRIL_FORMAT_11);
    case Mode::convert_20: return quendril_convert_fd(ctx, in, out, QUENDRIL_FORMAT_20);
  }
  return QUENDRIL_BAD_ARGUMENT;
}

Outcome fd_run_on_files(quendril_ctx* ctx, Mode mode, const Bytes& input) {
  TempDir dir;
  const Bytes skipped{'s', 'k', 'i', 'p'};
  Bytes in_file = skipped;
  in_file.insert(in_file.end(), input.begin(), input.end());
  dir.write_file("in", in_file);
  dir.write_file("out", Bytes{'k', 'e', 'p', 't'});
  const int in = ::open(dir.path("in").c_str(), O_RDONLY);
  const int out = ::open(dir.path("out").c_str(), O_WRONLY);
  EXPECT_GE(in, 0);
  EXPECT_GE(out, 0);
  EXPECT_EQ(::lseek(in, static_cast<off_t>(skipped.size()), SEEK_SET), 4);
  EXPECT_EQ(::lseek(out, 0, SEEK_END), 4);
  Outcome outcome;
  outcome.status = call_fd(ctx, mode, in, out);
  outcome.message = quendril_message(ctx);
  ::close(in);
  ::close(out);
  const Bytes written = dir.read_file("out");
  EXPECT_EQ(Bytes(written.begin(), written.begin() + 4), (Bytes{'k', 'e', 'p', 't'}));
  outcome.output.assign(written.begin() + 4, written.end());
  return outcome;
}

Outcome fd_run_on_pipes(quendril_ctx* ctx, Mode mode, const Bytes& input) {
  int in_pipe[2];
  int out_pipe[2];
  EXPECT_EQ(::pipe(in_pipe), 0);
  EXPECT_EQ(::pipe(out_pipe), 0);
  // A writer the library stops reading from gets EPIPE, not the signal.
  ::signal(SIGPIPE, SIG_IGN);
  std::thread writer([&] {
    for (std::size_t at = 0; at < input.size();) {
      const ssize_t n = ::write(in_pipe[1], input.data() + at, input.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    ::close(in_pipe[1]);
  });
  Outcome outcome;
  std::thread reader([&] {
    unsigned char chunk[4096];
    for (ssize_t n; (n = ::read(out_pipe[0], chunk, sizeof chunk)) > 0;) outcome.output.insert(outcome.output.end(), chunk, chunk + n);
    ::close(out_pipe[0]);
  });
  outcome.status = call_fd(ctx, mode, in_pipe[0], out_pipe[1]);
  outcome.message = quendril_message(ctx);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  writer.join();
  reader.join();
  return outcome;
}

// A few files of different shapes: the smallest, a multi-image one, the one
// the program stores as a copy, and one larger than the streams' buffers.
std::vector<fs::path> descriptor_files() {
  std::vector<fs::path> chosen;
  for (const char* name : {"deb-gdk-pixbuf-tests-gif87a.gif", "pillow-test-colors.gif"})
    chosen.push_back(corpus_dir / "valid" / name);
  std::uintmax_t largest_multi = 0;
  fs::path multi, large;
  for (const fs::path& path : corpus_files("valid")) {
    const std::uintmax_t size = fs::file_size(path);
    if (large.empty() && size > 100000) large = path;
    const Bytes gif = read_bytes(path);
    // Several images: more than one image separator after the header.
    if (size < 100000 && size > largest_multi && std::count(gif.begin() + 13, gif.end(), ',') > 8) {
      largest_multi = size;
      multi = path;
    }
  }
  chosen.push_back(multi);
  chosen.push_back(large);
  return chosen;
}

TEST_F(LibraryCorpusTest, DescriptorCallsGiveTheMemoryResults) {
  for (const fs::path& path : descriptor_files()) {
    ASSERT_TRUE(fs::exists(path)) << path;
    SCOPED_TRACE(path.filename().string());
    const Bytes gif = read_bytes(path);
    const Bytes v20 = library_run(context.ctx, Mode::compress_20, gif).output;
    const Bytes v11 = library_run(context.ctx, Mode::compress_11, gif).output;
    const std::vector<std::pair<Mode, const Bytes*>> cases{{Mode::compress_20, &gif}, {Mode::compress_11, &gif},
                                                           {Mode::decompress, &v20},  {Mode::decompress, &v11},
                                                           {Mode::convert_11, &v20},  {Mode::convert_20, &v11}};
    for (const auto& [mode, input] : cases) {
      SCOPED_TRACE(mode_name(mode));
      const Outcome memory = library_run(context.ctx, mode, *input);
      ASSERT_EQ(memory.status, QUENDRIL_OK);
      for (Channel channel : {Channel::file, Channel::pipe}) {
        SCOPED_TRACE(channel == Channel::file ? "regular files" : "pipes");
        const Outcome fd = channel == Channel::file ? fd_run_on_files(context.ctx, mode, *input)
                                                    : fd_run_on_pipes(context.ctx, mode, *input);
        EXPECT_EQ(fd.status, QUENDRIL_OK) << fd.message;
        EXPECT_EQ(fd.message, "");
        EXPECT_TRUE(fd.output == memory.output) << fd.output.size() << " bytes against " << memory.output.size();
      }
    }
  }
}

// GIFs with another LZW code size than their bits, or an untidy end of
// their LZW data: the library gives the program's bytes in every mode, and
// verify accepts each result against its input.
TEST(LibraryRasterVariantsTest, GiveTheProgramsBytesAndVerify) {
  Context context;
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(fs::path(QUENDRIL_SOURCE_DIR) / "tests/data/raster_variants"))
    files.push_back(entry.path());
  if (corpus_present()) {
    for (const std::string& name : corpus_accepted_files()) files.push_back(corpus_dir / "invalid" / name);
  }
  for (const fs::path& path : files) {
    SCOPED_TRACE(path.filename().string());
    const Results r = agree_in_every_mode(context.ctx, read_bytes(path));
    ASSERT_NE(r.v20, r.gif);
    EXPECT_EQ(verify(context.ctx, r.gif, r.v20), QUENDRIL_OK);
    EXPECT_EQ(verify(context.ctx, r.gif, r.v11), QUENDRIL_OK);
  }
}

// A 16x16 image of 4 bits under code size 8, one 9-bit literal code per
// pixel with a clear code before every 200, and a comment that makes it
// compress well.
Bytes wide_code_size_gif(const Bytes& pixels) {
  Bytes codes_bytes;
  std::uint32_t bits = 0;
  int held = 0;
  auto put = [&](int code) {
    bits |= static_cast<std::uint32_t>(code) << held;
    for (held += 9; held >= 8; held -= 8, bits >>= 8) codes_bytes.push_back(static_cast<std::uint8_t>(bits));
  };
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    if (i % 200 == 0) put(256);
    put(pixels[i]);
  }
  put(257);
  if (held > 0) codes_bytes.push_back(static_cast<std::uint8_t>(bits));
  Bytes gif{'G', 'I', 'F', '8', '9', 'a', 16, 0, 16, 0, 0x83, 0, 0};
  for (int i = 0; i < 48; ++i) gif.push_back(static_cast<std::uint8_t>(i * 5));
  gif.insert(gif.end(), {'!', 0xFE});
  for (int block = 0; block < 8; ++block) {
    gif.push_back(250);
    gif.insert(gif.end(), 250, 'a');
  }
  gif.insert(gif.end(), {0, ',', 0, 0, 0, 0, 16, 0, 16, 0, 0, 8});
  for (std::size_t at = 0; at < codes_bytes.size(); at += 255) {
    const std::size_t n = std::min<std::size_t>(255, codes_bytes.size() - at);
    gif.push_back(static_cast<std::uint8_t>(n));
    gif.insert(gif.end(), codes_bytes.begin() + static_cast<std::ptrdiff_t>(at),
               codes_bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
  }
  gif.insert(gif.end(), {0, ';'});
  return gif;
}

TEST(LibraryRasterVariantsTest, VerifyTellsAPixelThatDiffers) {
  Context context;
  Bytes pixels(256);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 7 % 16);
  const Bytes gif = wide_code_size_gif(pixels);
  Bytes changed = pixels;
  changed[137] ^= 1;
  const Outcome same = expect_same_as_program(Mode::compress_20, gif, context.ctx);
  const Outcome other = expect_same_as_program(Mode::compress_20, wide_code_size_gif(changed), context.ctx);
  ASSERT_EQ(same.status, QUENDRIL_OK);
  ASSERT_EQ(other.status, QUENDRIL_OK);
  ASSERT_NE(same.output, gif);
  EXPECT_EQ(verify(context.ctx, gif, same.output), QUENDRIL_OK);
  EXPECT_EQ(verify(context.ctx, gif, other.output), QUENDRIL_CHECK_FAILED);
  // Two GIFs, both with LZW data of their own: one pixel apart they differ.
  EXPECT_EQ(verify(context.ctx, gif, wide_code_size_gif(changed)), QUENDRIL_CHECK_FAILED);
  EXPECT_EQ(verify(context.ctx, gif, library_run(context.ctx, Mode::decompress, same.output).output), QUENDRIL_OK);
  // A pixel beyond the image's 4 bits cannot be held.
  changed[137] = 16;
  const Outcome outside = expect_same_as_program(Mode::compress_20, wide_code_size_gif(changed), context.ctx);
  EXPECT_EQ(outside.status, QUENDRIL_DAMAGED);
  EXPECT_EQ(outside.message, "invalid number of data bits in image (8)");
}

}  // namespace
