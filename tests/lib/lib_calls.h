// The library's conversions and the program's, side by side: the five modes,
// run on bytes in memory through quendril.h or through the built program on
// a file in a directory of its own, with what each gave back.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "quendril.h"
#include "test_support/gif_builder.h"
#include "test_support/lcg.h"
#include "test_support/lzw_raster.h"
#include "test_support/quendril_run.h"

namespace quendril {}
using namespace quendril;

using Bytes = std::vector<std::uint8_t>;

inline const std::filesystem::path corpus_dir{QUENDRIL_CORPUS_DIR};

inline Bytes read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The corpus GIFs of one group ("valid" or "invalid"), sorted by name.
inline std::vector<std::filesystem::path> corpus_files(const char* group) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(corpus_dir / group))
    if (entry.path().extension() == ".gif") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

inline bool corpus_present() { return std::filesystem::is_directory(corpus_dir / "valid"); }

#define SKIP_WITHOUT_CORPUS()                                                                           \
  if (!corpus_present())                                                                                \
  GTEST_SKIP() << "GIF corpus not found at " << corpus_dir << " (it sits beside the checkout, not in it)"

// One image of width x height 8-bit pixels, of a ramp with some noise (the
// seed's), large enough for the helper thread.
inline Bytes large_image_gif(int width, int height, std::uint32_t seed = 77) {
  Bytes pixels(static_cast<std::size_t>(width) * height);
  Lcg rng{seed};
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>((i / 7 + rng.below(3)) % 256);
  return GifBuilder{}.header().screen(width, height, 0x87).color_map(8).image(width, height, 0)
      .lzw(8, lzw_raster(8, pixels)).trailer().bytes;
}

// A context of the library's for a test, given back at its end.
struct Context {
  quendril_ctx* ctx = quendril_create();
  ~Context() { quendril_free(ctx); }
};

enum class Mode { compress_20, compress_11, decompress, convert_11, convert_20 };

inline const std::vector<Mode> all_modes{Mode::compress_20, Mode::compress_11, Mode::decompress, Mode::convert_11,
                                         Mode::convert_20};

inline const char* mode_name(Mode mode) {
  switch (mode) {
    case Mode::compress_20: return "compress 2.0";
    case Mode::compress_11: return "compress 1.1";
    case Mode::decompress: return "decompress";
    case Mode::convert_11: return "convert to 1.1";
    case Mode::convert_20: return "convert to 2.0";
  }
  return "?";
}

// What one conversion gave: the status, the message (the library's, or the
// program's per-file text without its tab and newline) and the output.
struct Outcome {
  quendril_status status = QUENDRIL_OK;
  std::string message;
  Bytes output;
};

// One call of the memory interface; `ctx` may be null. A failed call must
// leave the output empty, whatever the buffer held before.
inline Outcome library_run(quendril_ctx* ctx, Mode mode, const Bytes& input) {
  unsigned char junk = 0;
  quendril_buffer out{&junk, 1};
  Outcome outcome;
  switch (mode) {
    case Mode::compress_20: outcome.status = quendril_compress(ctx, input.data(), input.size(), QUENDRIL_FORMAT_20, &out); break;
    case Mode::compress_11: outcome.status = quendril_compress(ctx, input.data(), input.size(), QUENDRIL_FORMAT_11, &out); break;
    case Mode::decompress: outcome.status = quendril_decompress(ctx, input.data(), input.size(), &out); break;
    case Mode::convert_11: outcome.status = quendril_convert(ctx, input.data(), input.size(), QUENDRIL_FORMAT_11, &out); break;
    case Mode::convert_20: outcome.status = quendril_convert(ctx, input.data(), input.size(), QUENDRIL_FORMAT_20, &out); break;
  }
  if (ctx != nullptr) outcome.message = quendril_message(ctx);
  if (outcome.status != QUENDRIL_OK) {
    EXPECT_EQ(out.data, nullptr) << mode_name(mode) << ": " << quendril_status_name(outcome.status);
    EXPECT_EQ(out.size, 0u);
    return outcome;
  }
  outcome.output.assign(out.data, out.data + out.size);
  quendril_buffer_free(&out);
  EXPECT_EQ(out.data, nullptr);
  return outcome;
}

// The program's options and file names for a mode: the input is named as
// the program expects it, and the output is the file it writes.
struct ProgramMode {
  std::vector<std::string> options;
  const char* input_name;
  const char* output_name;
};

inline ProgramMode program_mode(Mode mode) {
  switch (mode) {
    case Mode::compress_20: return {{}, "f.gif", "f.qnd"};
    case Mode::compress_11: return {{"-1.1"}, "f.gif", "f.qnd"};
    case Mode::decompress: return {{"-D"}, "f.qnd", "f.gif"};
    case Mode::convert_11: return {{"-C1.1"}, "f.qnd", "f.qnd"};
    case Mode::convert_20: return {{"-C2.0"}, "f.qnd", "f.qnd"};
  }
  return {};
}

// The built program on `input` in a directory of its own. Its status is
// QUENDRIL_OK when it exits with 0 and QUENDRIL_DAMAGED otherwise (the
// program tells no kinds of failure apart); the message is the last per-file
// text it printed.
inline Outcome program_run(Mode mode, const Bytes& input) {
  const ProgramMode how = program_mode(mode);
  TempDir dir;
  dir.write_file(how.input_name, input);
  std::vector<std::string> args = how.options;
  args.push_back(how.input_name);
  const ProgramResult result = run_quendril(dir, args);
  Outcome outcome;
  outcome.status = result.status == 0 ? QUENDRIL_OK : QUENDRIL_DAMAGED;
  std::string text = result.output;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  const std::size_t tab = text.rfind('\t');
  outcome.message = tab == std::string::npos ? text : text.substr(tab + 1);
  EXPECT_TRUE(result.status == 0 || result.status == 1) << result.output;
  if (result.status == 0) outcome.output = dir.read_file(how.output_name);
  return outcome;
}

// The status that goes with a failure text of the program's.
inline quendril_status status_of_message(const std::string& message) {
  auto starts = [&](const char* prefix) { return message.rfind(prefix, 0) == 0; };
  if (starts("incomplete header") || starts("invalid header")) return QUENDRIL_UNKNOWN_FORMAT;
  if (starts("file appears to be compressed already") || starts("file is already version")) return QUENDRIL_WRONG_KIND;
  if (starts("unable to decompress this code version")) return QUENDRIL_UNKNOWN_VERSION;
  if (starts("image size out of range")) return QUENDRIL_IMAGE_SIZE;
  return QUENDRIL_DAMAGED;
}

// The library and the program agree on one input: the same bytes on
// success; on failure the same text, the status that goes with it, and no
// output. Gives the library's outcome.
inline Outcome expect_same_as_program(Mode mode, const Bytes& input, quendril_ctx* ctx) {
  SCOPED_TRACE(mode_name(mode));
  const Outcome mine = library_run(ctx, mode, input);
  const Outcome program = program_run(mode, input);
  if (program.status == QUENDRIL_OK) {
    EXPECT_EQ(mine.status, QUENDRIL_OK) << mine.message;
    EXPECT_TRUE(mine.output == program.output) << "outputs differ: " << mine.output.size() << " against "
                                               << program.output.size() << " bytes";
    EXPECT_EQ(mine.message, "");
    return mine;
  }
  EXPECT_EQ(mine.message, program.message);
  EXPECT_EQ(mine.status, status_of_message(program.message)) << quendril_status_name(mine.status);
  return mine;
}
