// Bad input through the interface: cut, damaged and random buffers, empty
// and null ones, bad arguments, a small output limit and failing
// descriptors. Each gives its named status and, where the program can be
// given the same file, the program's own text; never a crash, and never an
// output after a failure. And the progress a caller sees.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/lib_calls.h"
#include "test_support/gif_builder.h"
#include "test_support/lcg.h"
#include "test_support/lzw_raster.h"

namespace quendril {}
using namespace quendril;

namespace {

const Bytes animation = read_bytes(std::filesystem::path(QUENDRIL_SOURCE_DIR) / "tests/data/animation.gif");

Bytes compressed(Mode mode, const Bytes& gif) {
  const Outcome outcome = library_run(nullptr, mode, gif);
  EXPECT_EQ(outcome.status, QUENDRIL_OK);
  return outcome.output;
}

Bytes cut(const Bytes& bytes, std::size_t length) { return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length)); }

Bytes with_prefix(const char* prefix, std::size_t prefix_size, Bytes rest) {
  rest.insert(rest.begin(), prefix, prefix + prefix_size);
  return rest;
}

// A case the program can be given as a file too. `expected` is the status
// every library call must give (QUENDRIL_OK: whichever the program's result
// says), `message` the text when the table names it ("": the program's).
struct FileCase {
  std::string name;
  Mode mode;
  Bytes input;
  quendril_status expected;
  std::string message;
};

std::vector<FileCase> file_cases() {
  std::vector<FileCase> cases;
  const Bytes v20 = compressed(Mode::compress_20, animation);
  const Bytes v11 = compressed(Mode::compress_11, animation);
  // Cut points: every length inside the header and the screen descriptor,
  // then spread over the whole file.
  auto cut_points = [](std::size_t size) {
    std::vector<std::size_t> points;
    for (std::size_t n = 0; n < 14; ++n) points.push_back(n);
    for (std::size_t n = 14; n < size; n += size / 29 + 1) points.push_back(n);
    points.push_back(size - 1);
    return points;
  };
  for (std::size_t n : cut_points(animation.size()))
    cases.push_back({"GIF cut to " + std::to_string(n), n % 2 ? Mode::compress_11 : Mode::compress_20, cut(animation, n),
                     n < 6 ? QUENDRIL_UNKNOWN_FORMAT : QUENDRIL_DAMAGED, n < 6 ? "incomplete header" : ""});
  for (const auto& [name, qnd, convert] : {std::tuple{"2.0", &v20, Mode::convert_11}, std::tuple{"1.1", &v11, Mode::convert_20}}) {
    for (std::size_t n : cut_points(qnd->size())) {
      cases.push_back({std::string("QND ") + name + " cut to " + std::to_string(n), n % 3 ? Mode::decompress : convert,
                       cut(*qnd, n), n < 6 ? QUENDRIL_UNKNOWN_FORMAT : QUENDRIL_DAMAGED, n < 6 ? "incomplete header" : ""});
    }
  }
  // One byte flipped, here and there: damage found, or a file that reads
  // and converts as the program converts it.
  for (std::size_t at = 6; at < animation.size(); at += animation.size() / 23) {
    Bytes damaged = animation;
    damaged[at] ^= 0x5A;
    cases.push_back({"GIF byte " + std::to_string(at) + " flipped", Mode::compress_20, damaged, QUENDRIL_OK, ""});
  }
  for (const auto& [name, qnd] : {std::pair{"2.0", &v20}, std::pair{"1.1", &v11}}) {
    for (std::size_t at = 6; at < qnd->size(); at += qnd->size() / 17) {
      Bytes damaged = *qnd;
      damaged[at] ^= 0x5A;
      cases.push_back({std::string("QND ") + name + " byte " + std::to_string(at) + " flipped",
                       at % 2 ? Mode::decompress : Mode::convert_11, damaged, QUENDRIL_OK, ""});
    }
  }
  // Random bytes (a fixed seed), bare and behind each header.
  Lcg rng{20261220};
  const char* const headers[] = {"", "GIF89a", "QN\x20" "89a", "QN\x11" "87a"};
  for (int i = 0; i < 24; ++i) {
    Bytes noise(1 + rng.below(i < 12 ? 64 : 4000));
    for (std::uint8_t& byte : noise) byte = static_cast<std::uint8_t>(rng.below(256));
    const char* header = headers[i % 4];
    const std::size_t header_size = i % 4 == 0 ? 0 : 6;
    cases.push_back({"random " + std::to_string(i), i % 4 < 2 ? Mode::compress_20 : Mode::decompress,
                     with_prefix(header, header_size, noise), QUENDRIL_OK, ""});
  }
  // The failures the program names.
  for (Mode mode : all_modes) cases.push_back({"empty", mode, {}, QUENDRIL_UNKNOWN_FORMAT, "incomplete header"});
  const Bytes png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13};
  cases.push_back({"not a GIF", Mode::compress_20, png, QUENDRIL_UNKNOWN_FORMAT, "invalid header"});
  cases.push_back({"not a QND", Mode::decompress, png, QUENDRIL_UNKNOWN_FORMAT, "invalid header"});
  cases.push_back({"QND to compress", Mode::compress_11, v20, QUENDRIL_WRONG_KIND, "file appears to be compressed already"});
  cases.push_back({"2.0 to 2.0", Mode::convert_20, v20, QUENDRIL_WRONG_KIND, "file is already version 2.0 format"});
  cases.push_back({"1.1 to 1.1", Mode::convert_11, v11, QUENDRIL_WRONG_KIND, "file is already version 1.1 format"});
  Bytes v30 = v20;
  v30[2] = 0x30;
  cases.push_back({"version 3.0", Mode::decompress, v30, QUENDRIL_UNKNOWN_VERSION, "unable to decompress this code version (3.0)"});
  cases.push_back({"version 3.0 to 1.1", Mode::convert_11, v30, QUENDRIL_UNKNOWN_VERSION,
                   "unable to decompress this code version (3.0)"});
  const Bytes wide = GifBuilder{}.header().screen(4000, 300, 0x80).color_map(1).image(4000, 300, 0)
                         .lzw(2, {0x02, 0x5C, 0x01, 0x00}).trailer().bytes;
  cases.push_back({"image too wide", Mode::compress_20, wide, QUENDRIL_IMAGE_SIZE, "image size out of range (4000x300)"});
  // Pixels of 2 and 3 in an image of one bit per pixel: version 2.0 codes
  // such pixels as single bits and refuses them, with the program's text,
  // as damaged data (the output did not fail); version 1.1 takes them.
  const Bytes odd_pixels = GifBuilder{}.header().screen(4, 4, 0x80).color_map(1).image(4, 4, 0)
                               .lzw(2, lzw_raster(2, Bytes{0, 1, 2, 3, 3, 2, 1, 0, 0, 0, 1, 1, 2, 2, 3, 3})).trailer().bytes;
  cases.push_back({"1-bit image with pixels 2 and 3", Mode::compress_20, odd_pixels, QUENDRIL_DAMAGED, "unable to write image pixels"});
  cases.push_back({"1-bit image with pixels 2 and 3, 1.1", Mode::compress_11, odd_pixels, QUENDRIL_OK, ""});
  return cases;
}

TEST(LibraryBadInput, EachFileGivesItsStatusAndTheProgramsMessage) {
  Context context;
  for (const FileCase& c : file_cases()) {
    SCOPED_TRACE(c.name);
    const Outcome mine = expect_same_as_program(c.mode, c.input, context.ctx);
    if (c.expected != QUENDRIL_OK) {
      EXPECT_EQ(mine.status, c.expected) << mine.message;
    }
    if (!c.message.empty()) {
      EXPECT_EQ(mine.message, c.message);
    }
    // Without a context only the status tells; it is the same.
    EXPECT_EQ(library_run(nullptr, c.mode, c.input).status, mine.status);
  }
}

// The calls' own argument errors, which no file of the program's can give.
TEST(LibraryBadInput, BadArgumentsAreRefused) {
  Context context;
  quendril_ctx* ctx = context.ctx;
  const Bytes v20 = compressed(Mode::compress_20, animation);
  unsigned char junk = 0;
  quendril_buffer out{&junk, 7};
  const auto unknown = static_cast<quendril_format>(0x30);
  struct Case {
    const char* name;
    quendril_status status;
    quendril_status expected;
  };
  // A null input of length 0 is an empty input; with a length it is refused.
  const Case cases[] = {
      {"null, 0, compress", quendril_compress(ctx, nullptr, 0, QUENDRIL_FORMAT_20, &out), QUENDRIL_UNKNOWN_FORMAT},
      {"null, 0, decompress", quendril_decompress(ctx, nullptr, 0, &out), QUENDRIL_UNKNOWN_FORMAT},
      {"null, 0, convert", quendril_convert(ctx, nullptr, 0, QUENDRIL_FORMAT_11, &out), QUENDRIL_UNKNOWN_FORMAT},
      {"null, 10, compress", quendril_compress(ctx, nullptr, 10, QUENDRIL_FORMAT_20, &out), QUENDRIL_BAD_ARGUMENT},
      {"null, 10, decompress", quendril_decompress(ctx, nullptr, 10, &out), QUENDRIL_BAD_ARGUMENT},
      {"null, 10, convert", quendril_convert(ctx, nullptr, 10, QUENDRIL_FORMAT_20, &out), QUENDRIL_BAD_ARGUMENT},
      {"null, 10, verify", quendril_verify(ctx, nullptr, 10, v20.data(), v20.size()), QUENDRIL_BAD_ARGUMENT},
      {"verify, null result", quendril_verify(ctx, animation.data(), animation.size(), nullptr, 1), QUENDRIL_BAD_ARGUMENT},
      {"unknown format, compress", quendril_compress(ctx, animation.data(), animation.size(), unknown, &out), QUENDRIL_BAD_ARGUMENT},
      {"unknown format, convert", quendril_convert(ctx, v20.data(), v20.size(), unknown, &out), QUENDRIL_BAD_ARGUMENT},
      {"unknown format, compress_fd", quendril_compress_fd(ctx, 0, 1, unknown), QUENDRIL_BAD_ARGUMENT},
      {"unknown format, convert_fd", quendril_convert_fd(ctx, 0, 1, unknown), QUENDRIL_BAD_ARGUMENT},
      {"no output, compress", quendril_compress(ctx, animation.data(), animation.size(), QUENDRIL_FORMAT_20, nullptr), QUENDRIL_BAD_ARGUMENT},
      {"no output, decompress", quendril_decompress(ctx, v20.data(), v20.size(), nullptr), QUENDRIL_BAD_ARGUMENT},
      {"no output, convert", quendril_convert(ctx, v20.data(), v20.size(), QUENDRIL_FORMAT_11, nullptr), QUENDRIL_BAD_ARGUMENT},
      // Two empty buffers are equal bytes, which always agree; empty against a file is not.
      {"verify, both empty", quendril_verify(ctx, nullptr, 0, nullptr, 0), QUENDRIL_OK},
      {"verify, empty against a GIF", quendril_verify(ctx, nullptr, 0, animation.data(), animation.size()), QUENDRIL_UNKNOWN_FORMAT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.status, c.expected) << quendril_status_name(c.status);
  }
  EXPECT_EQ(out.data, nullptr);
  EXPECT_EQ(out.size, 0u);
  // The message of the last call, and of each kind of refusal.
  EXPECT_STRNE(quendril_message(ctx), "");
  EXPECT_EQ(quendril_compress(ctx, animation.data(), animation.size(), unknown, &out), QUENDRIL_BAD_ARGUMENT);
  EXPECT_STREQ(quendril_message(ctx), "unknown format version");
  EXPECT_EQ(quendril_decompress(ctx, nullptr, 1, &out), QUENDRIL_BAD_ARGUMENT);
  EXPECT_STREQ(quendril_message(ctx), "no output, or a null input with a length");
  EXPECT_STREQ(quendril_status_name(QUENDRIL_OUTPUT_LIMIT), "QUENDRIL_OUTPUT_LIMIT");
  EXPECT_EQ(quendril_identify(nullptr, 0), QUENDRIL_KIND_UNKNOWN);
  EXPECT_EQ(quendril_identify(v20.data(), 5), QUENDRIL_KIND_UNKNOWN);
  quendril_buffer_free(nullptr);
  quendril_free(nullptr);
}

// The output limit bounds every output: a result of exactly the limit is
// made, one byte less is refused, in memory and through a descriptor; a
// limit of 0 is none.
TEST(LibraryBadInput, TheOutputLimitBoundsEveryResult) {
  Context context;
  const Bytes v20 = compressed(Mode::compress_20, animation);
  // A GIF given to decompress comes back as it is, through the same limit.
  const std::vector<std::pair<Mode, const Bytes*>> cases{{Mode::compress_20, &animation}, {Mode::compress_11, &animation},
                                                         {Mode::decompress, &v20},        {Mode::convert_11, &v20},
                                                         {Mode::decompress, &animation}};
  for (const auto& [mode, input] : cases) {
    SCOPED_TRACE(mode_name(mode));
    const Bytes full = compressed(mode, *input);
    // 0 lifts the limit.
    for (std::size_t limit : {std::size_t{0}, std::size_t{1}, std::size_t{100}, full.size() - 1, full.size()}) {
      SCOPED_TRACE(limit);
      quendril_set_output_limit(context.ctx, limit);
      const Outcome outcome = library_run(context.ctx, mode, *input);
      if (limit == full.size() || limit == 0) {
        EXPECT_EQ(outcome.status, QUENDRIL_OK);
        EXPECT_EQ(outcome.output, full);
      } else {
        EXPECT_EQ(outcome.status, QUENDRIL_OUTPUT_LIMIT) << outcome.message;
        EXPECT_NE(outcome.message, "");
      }
    }
  }
  // Through descriptors the limit bounds the bytes written.
  const Bytes restored = compressed(Mode::decompress, v20);
  for (std::size_t limit : {std::size_t{1}, restored.size() / 2, restored.size() - 1, restored.size()}) {
    SCOPED_TRACE(limit);
    TempDir dir;
    dir.write_file("in", v20);
    const int in = ::open(dir.path("in").c_str(), O_RDONLY);
    const int out = ::open(dir.path("out").c_str(), O_WRONLY | O_CREAT, 0600);
    quendril_set_output_limit(context.ctx, limit);
    EXPECT_EQ(quendril_decompress_fd(context.ctx, in, out), limit == restored.size() ? QUENDRIL_OK : QUENDRIL_OUTPUT_LIMIT);
    ::close(in);
    ::close(out);
    EXPECT_LE(dir.read_file("out").size(), limit);
  }
}

// Descriptors that fail: a directory cannot be read, a descriptor opened for
// reading cannot be written.
TEST(LibraryBadInput, FailingDescriptorsAreTold) {
  Context context;
  TempDir dir;
  const Bytes v20 = compressed(Mode::compress_20, animation);
  dir.write_file("gif", animation);
  dir.write_file("qnd", v20);
  const int directory = ::open(dir.root().c_str(), O_RDONLY | O_DIRECTORY);
  const int gif = ::open(dir.path("gif").c_str(), O_RDONLY);
  const int qnd = ::open(dir.path("qnd").c_str(), O_RDONLY);
  const int sink = ::open(dir.path("out").c_str(), O_WRONLY | O_CREAT, 0600);
  EXPECT_EQ(quendril_compress_fd(context.ctx, directory, sink, QUENDRIL_FORMAT_20), QUENDRIL_READ_FAILED);
  EXPECT_EQ(quendril_decompress_fd(context.ctx, directory, sink), QUENDRIL_READ_FAILED);
  EXPECT_EQ(quendril_convert_fd(context.ctx, directory, sink, QUENDRIL_FORMAT_11), QUENDRIL_READ_FAILED);
  EXPECT_NE(std::string(quendril_message(context.ctx)), "");
  EXPECT_EQ(quendril_compress_fd(context.ctx, gif, directory, QUENDRIL_FORMAT_20), QUENDRIL_WRITE_FAILED);
  EXPECT_EQ(quendril_decompress_fd(context.ctx, qnd, gif), QUENDRIL_WRITE_FAILED);
  EXPECT_STREQ(quendril_message(context.ctx), "unable to write output: Bad file descriptor");
  for (int fd : {directory, gif, qnd, sink}) ::close(fd);
  EXPECT_EQ(quendril_decompress_fd(context.ctx, -1, 1), QUENDRIL_READ_FAILED);
}

// Progress: for each image, IMAGE as it starts, then PIXELS from 0 after
// every fourth row and the last, up to all of its pixels; the same when
// restoring, and nothing while verifying.
struct Seen {
  std::vector<quendril_progress> events;
};

void note(void* opaque, const quendril_progress* progress) { static_cast<Seen*>(opaque)->events.push_back(*progress); }

TEST(LibraryProgress, EventsComeInOrderForEveryImage) {
  struct Image {
    int width, height, bits;
  };
  const Image images[] = {{7, 10, 2}, {5, 3, 3}, {1, 1, 2}};
  GifBuilder gif;
  gif.header().screen(7, 10, 0x81).color_map(2).comment("three images");
  for (const Image& image : images) {
    const bool local = image.bits != 2;
    gif.image(image.width, image.height, local ? 0x80 | (image.bits - 1) : 0);
    if (local) gif.color_map(image.bits);
    Bytes pixels(static_cast<std::size_t>(image.width * image.height));
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i % (1u << image.bits));
    gif.lzw(image.bits, lzw_raster(image.bits, pixels));
  }
  gif.trailer();

  std::vector<quendril_progress> expected;
  int number = 0;
  for (const Image& image : images) {
    const long long total = static_cast<long long>(image.width) * image.height;
    ++number;
    expected.push_back({QUENDRIL_EVENT_IMAGE, number, image.width, image.height, image.bits, 0, total});
    expected.push_back({QUENDRIL_EVENT_PIXELS, number, image.width, image.height, image.bits, 0, total});
    for (int row = 0; row < image.height; ++row)
      if (row % 4 == 0 || row == image.height - 1)
        expected.push_back({QUENDRIL_EVENT_PIXELS, number, image.width, image.height, image.bits,
                            static_cast<long long>(row + 1) * image.width, total});
  }
  auto same = [](const std::vector<quendril_progress>& a, const std::vector<quendril_progress>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (a[i].event != b[i].event || a[i].image != b[i].image || a[i].width != b[i].width ||
          a[i].height != b[i].height || a[i].bits_per_pixel != b[i].bits_per_pixel ||
          a[i].pixels_done != b[i].pixels_done || a[i].pixels_total != b[i].pixels_total)
        return false;
    }
    return true;
  };

  Context context;
  Seen seen;
  quendril_set_progress(context.ctx, note, &seen);
  const Outcome qnd = library_run(context.ctx, Mode::compress_20, gif.bytes);
  ASSERT_EQ(qnd.status, QUENDRIL_OK) << qnd.message;
  EXPECT_TRUE(same(seen.events, expected)) << seen.events.size() << " events, " << expected.size() << " expected";
  seen.events.clear();
  const Outcome restored = library_run(context.ctx, Mode::decompress, qnd.output);
  ASSERT_EQ(restored.status, QUENDRIL_OK);
  EXPECT_TRUE(same(seen.events, expected)) << seen.events.size() << " events when restoring";
  seen.events.clear();
  EXPECT_EQ(quendril_verify(context.ctx, gif.bytes.data(), gif.bytes.size(), qnd.output.data(), qnd.output.size()), QUENDRIL_OK);
  EXPECT_TRUE(seen.events.empty());
  quendril_set_progress(context.ctx, nullptr, nullptr);
  EXPECT_EQ(library_run(context.ctx, Mode::compress_20, gif.bytes).output, qnd.output);
  EXPECT_TRUE(seen.events.empty());
}

}  // namespace
