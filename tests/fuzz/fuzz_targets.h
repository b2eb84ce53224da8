// The bodies of the fuzz targets, shared by the libFuzzer mains (built with
// clang and -fsanitize=fuzzer) and by the replay test that feeds every kept
// crash input and every seed through them in the normal build.
//
// The first two targets run the core's conversion in-process, as the
// program's driver does, on streams over memory; the third feeds the LZW
// codecs alone, on ByteStreams over memory files (memfd, opened again through
// /proc/self/fd so that the stream owns a FILE of its own, just as it does
// for a real file); the fourth calls the library's memory interface as a
// caller would. A target
// gives true when everything the program did was consistent; false means a
// broken promise of the code (a written file that the program cannot read
// back, a restored image that differs), which the fuzz mains turn into an
// abort. Crashes, hangs and sanitizer reports are found by the tools.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/alloc_hook.h"
#include "core/convert.h"
#include "core/convert_state.h"
#include "lzw/lzw_decoder.h"
#include "lzw/lzw_encoder.h"
#include "lzw/lzw_state.h"
#include "quendril.h"
#include "stream/byte_stream.h"
#include "test_support/run_modes.h"

namespace quendril {}
using namespace quendril;

// An anonymous memory file and the path through which stream_open reaches it.
struct FuzzFile {
  int fd = -1;
  char path[64] = {};
};

inline bool fuzz_file_make(FuzzFile* file, const std::uint8_t* data, std::size_t size) {
  file->fd = memfd_create("quendril-fuzz", 0);
  if (file->fd < 0) return false;
  std::snprintf(file->path, sizeof file->path, "/proc/self/fd/%d", file->fd);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(file->fd, data + done, size - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

inline void fuzz_file_drop(FuzzFile* file) {
  if (file->fd >= 0) ::close(file->fd);
  file->fd = -1;
}

inline std::vector<std::uint8_t> fuzz_file_bytes(const FuzzFile& file) {
  std::vector<std::uint8_t> bytes;
  const off_t size = ::lseek(file.fd, 0, SEEK_END);
  if (size <= 0) return bytes;
  bytes.resize(static_cast<std::size_t>(size));
  if (::pread(file.fd, bytes.data(), bytes.size(), 0) != size) bytes.clear();
  return bytes;
}

// The conversion handle of the fuzz run, made once as at program start-up.
inline Converter* fuzz_converter() {
  static Converter* converter = converter_create();
  return converter;
}

inline bool fuzz_setup() { return fuzz_converter() != nullptr; }

// The conversion's outputs: blocks that grow up to 1 GiB.
inline constexpr std::int64_t FUZZ_CONVERSION_LIMIT = std::int64_t{1} << 30;
inline ByteStream* fuzz_start_output(void*) { return stream_on_growing_memory(FUZZ_CONVERSION_LIMIT); }
inline void fuzz_drop_output(void*, ByteStream* output) { stream_close(output); }

// One whole conversion of `input` in `mode`, as the driver has the core make
// it. Gives true with the output in *output when it succeeded.
inline bool fuzz_convert(const std::vector<std::uint8_t>& input, RunMode mode, std::vector<std::uint8_t>* output) {
  output->clear();
  ByteStream* in = stream_on_memory(input.data(), static_cast<std::int64_t>(input.size()));
  if (in == nullptr) return false;
  const ConvertSink sink{fuzz_start_output, fuzz_drop_output, nullptr, nullptr, QUENDRIL_OUT_OF_MEMORY, false};
  const ConvertRequest request{mode, in, static_cast<std::int64_t>(input.size()), &sink, nullptr, nullptr, nullptr, false};
  ConvertResult made{};
  const bool converted = convert_run(fuzz_converter(), request, &made) == ConvertOutcome::done;
  ByteStream* out = made.output;
  if (out != nullptr) {
    std::int64_t size = 0;
    std::uint8_t* block = converted ? stream_take_memory(out, &size) : nullptr;
    if (block != nullptr) output->assign(block, block + size);
    release_hook(block);
    stream_close(out);
  }
  stream_close(in);
  return converted && !output->empty();
}

// The fuzzed bytes behind a header of the given signature: the bytes 3 to 5
// of the header, which no conversion looks at, and the content from byte 6
// on are the fuzzer's.
inline std::vector<std::uint8_t> fuzz_with_signature(const std::uint8_t* data, std::size_t size, const char* signature,
                                                     std::size_t signature_size) {
  std::vector<std::uint8_t> file(data, data + size);
  std::memcpy(file.data(), signature, signature_size);
  return file;
}

// (a) Arbitrary bytes as a QND file: byte 2 picks the version (0x11: 1.1,
// anything else 2.0), the coded stream starts at byte 6 and is decoded into a
// GIF. A GIF that the program wrote must be readable by the program again.
inline bool fuzz_decode_qnd(const std::uint8_t* data, std::size_t size) {
  if (size < 6 || !fuzz_setup()) return true;
  const char signature[] = {'Q', 'N', data[2] == 0x11 ? '\x11' : '\x20'};
  std::vector<std::uint8_t> gif;
  if (!fuzz_convert(fuzz_with_signature(data, size, signature, sizeof signature), MODE_DECOMPRESS, &gif)) return true;
  std::vector<std::uint8_t> again;
  return fuzz_convert(gif, MODE_COMPRESS_V20, &again);
}

// (b) Arbitrary bytes as a GIF file (the content from byte 6 on), compressed
// to version 2.0 and to version 1.1. A file that compresses must restore, and
// compressing the restored GIF must give the same file: the images, maps and
// blocks came back exactly. Only a restored GIF smaller than the compressed
// file (its LZW data coded afresh) is stored as it is instead.
inline bool fuzz_compress_gif(const std::uint8_t* data, std::size_t size) {
  if (size < 6 || !fuzz_setup()) return true;
  const std::vector<std::uint8_t> input = fuzz_with_signature(data, size, "GIF", 3);
  bool consistent = true;
  for (const RunMode mode : {MODE_COMPRESS_V20, MODE_COMPRESS_V11}) {
    std::vector<std::uint8_t> coded;
    if (!fuzz_convert(input, mode, &coded)) continue;
    std::vector<std::uint8_t> restored;
    std::vector<std::uint8_t> recoded;
    if (!fuzz_convert(coded, MODE_DECOMPRESS, &restored) || !fuzz_convert(restored, mode, &recoded) ||
        (recoded != coded && !(recoded == restored && restored.size() < coded.size()))) {
      consistent = false;
    }
  }
  return consistent;
}

// Pixels a single LZW run may deliver: a bound on the work per input.
inline constexpr std::size_t FUZZ_PIXEL_CAP = 1 << 20;

// Decodes up to `wanted` pixels (or until -1), then the end check. Gives the
// end check's result; `pixels` holds what came.
inline std::int32_t fuzz_lzw_run(const FuzzFile& raster, std::int32_t code_size, std::size_t wanted,
                                 std::vector<std::uint8_t>* pixels, bool* in_range) {
  ByteStream* in = stream_open(raster.path, 0);
  if (in == nullptr) return -1;
  LzwState* lzw_state = fuzz_converter()->codecs.lzw_state;
  lzw_decode_begin(lzw_state, in, code_size);
  const std::int32_t clear_code = 1 << code_size;
  pixels->clear();
  while (pixels->size() < wanted) {
    const std::int32_t pixel = lzw_pop_pixel(lzw_state);
    if (pixel < 0) break;
    if (pixel >= clear_code) *in_range = false;
    pixels->push_back(static_cast<std::uint8_t>(pixel));
  }
  const std::int32_t end = lzw_decode_end(lzw_state);
  stream_close(in);
  return end;
}

// (c) Arbitrary raster data through the LZW decoder. Byte 0 picks the code
// size 2..8, bytes 1-2 the pixel count (0: as many as come, up to the cap);
// the sub-blocks start at byte 3. Every pixel must lie below the clear code,
// and whatever decoded must survive the encoder and the decoder unchanged
// with a passing end check.
inline bool fuzz_lzw_decode(const std::uint8_t* data, std::size_t size) {
  if (size < 3 || !fuzz_setup()) return true;
  const std::int32_t code_size = 2 + data[0] % 7;
  const std::size_t asked = static_cast<std::size_t>(data[1]) << 8 | data[2];
  const std::size_t wanted = asked == 0 ? FUZZ_PIXEL_CAP : asked;
  FuzzFile raster;
  bool consistent = true;
  std::vector<std::uint8_t> pixels;
  if (fuzz_file_make(&raster, data + 3, size - 3)) {
    fuzz_lzw_run(raster, code_size, wanted, &pixels, &consistent);
  }
  fuzz_file_drop(&raster);
  if (pixels.empty() || !consistent) return consistent;

  FuzzFile encoded;
  if (!fuzz_file_make(&encoded, nullptr, 0)) return consistent;
  ByteStream* out = stream_open(encoded.path, 1);
  if (out != nullptr) {
    LzwState* lzw_state = fuzz_converter()->codecs.lzw_state;
    lzw_encode_begin(lzw_state, out, code_size);
    std::int32_t written = 0;
    for (std::uint8_t pixel : pixels) {
      if (lzw_encode_pixel(pixel, lzw_state) < 0) written = -1;
    }
    if (lzw_encode_end(lzw_state) < 0) written = -1;
    if (stream_close(out) != 0) written = -1;
    std::vector<std::uint8_t> again;
    if (written < 0 || fuzz_lzw_run(encoded, code_size, pixels.size(), &again, &consistent) != 0 ||
        again != pixels) {
      consistent = false;
    }
  }
  fuzz_file_drop(&encoded);
  return consistent;
}

// The most bytes one call of the memory interface may return under fuzzing:
// a few bytes of QND can describe images of millions of pixels, and the
// limit is how a caller bounds that.
inline constexpr std::size_t FUZZ_OUTPUT_LIMIT = 256 * 1024;

// One library call's result, owned.
struct FuzzOutput {
  quendril_status status;
  std::vector<std::uint8_t> bytes;
};

enum class FuzzCall { compress_20, compress_11, decompress, convert_11, convert_20 };

// A failed call must leave its output empty and say why.
inline FuzzOutput fuzz_call(quendril_ctx* ctx, FuzzCall call, const std::vector<std::uint8_t>& input, bool* consistent) {
  quendril_buffer out{nullptr, 0};
  const std::uint8_t* data = input.data();
  const std::size_t size = input.size();
  quendril_status status = QUENDRIL_OK;
  switch (call) {
    case FuzzCall::compress_20: status = quendril_compress(ctx, data, size, QUENDRIL_FORMAT_20, &out); break;
    case FuzzCall::compress_11: status = quendril_compress(ctx, data, size, QUENDRIL_FORMAT_11, &out); break;
    case FuzzCall::decompress: status = quendril_decompress(ctx, data, size, &out); break;
    case FuzzCall::convert_11: status = quendril_convert(ctx, data, size, QUENDRIL_FORMAT_11, &out); break;
    case FuzzCall::convert_20: status = quendril_convert(ctx, data, size, QUENDRIL_FORMAT_20, &out); break;
  }
  FuzzOutput result{status, {}};
  if (status != QUENDRIL_OK) {
    // Bad arguments and descriptors cannot come from bytes in memory.
    const bool named = status != QUENDRIL_BAD_ARGUMENT && status != QUENDRIL_READ_FAILED &&
                       status != QUENDRIL_WRITE_FAILED && status != QUENDRIL_CHECK_FAILED &&
                       std::strcmp(quendril_status_name(status), "unknown status") != 0;
    if (out.data != nullptr || out.size != 0 || !named || quendril_message(ctx)[0] == '\0') *consistent = false;
    return result;
  }
  result.bytes.assign(out.data, out.data + out.size);
  quendril_buffer_free(&out);
  return result;
}

inline bool fuzz_verifies(quendril_ctx* ctx, const std::vector<std::uint8_t>& original, const std::vector<std::uint8_t>& result) {
  return quendril_verify(ctx, original.data(), original.size(), result.data(), result.size()) == QUENDRIL_OK;
}

// Whether a GIF (restored, or given) compresses again to `coded`: the same
// coded data, or a stored copy when the GIF is now the smaller. A result
// beyond the output limit proves nothing either way.
inline bool fuzz_compresses_to(quendril_ctx* ctx, FuzzCall call, const std::vector<std::uint8_t>& gif,
                               const std::vector<std::uint8_t>& coded, bool* consistent) {
  const FuzzOutput again = fuzz_call(ctx, call, gif, consistent);
  if (again.status == QUENDRIL_OUTPUT_LIMIT) return true;
  return again.status == QUENDRIL_OK && (again.bytes == coded || again.bytes == gif);
}

// (d) Arbitrary bytes through the library's memory interface, as a GIF to
// compress to both versions, as a QND to restore and as a QND to convert to
// both, on one context with a small output limit. Every failure is a named
// status with a message and no output. Every success must pass
// quendril_verify against its input and come back: a compressed file restores
// and compresses again to itself, a restored file verifies against its QND,
// and a converted QND restores as the input restores, to the same GIF or to
// the same failure.
inline bool fuzz_memory_interface(const std::uint8_t* data, std::size_t size) {
  static quendril_ctx* const ctx = [] {
    quendril_ctx* made = quendril_create();
    if (made != nullptr) quendril_set_output_limit(made, FUZZ_OUTPUT_LIMIT);
    return made;
  }();
  if (ctx == nullptr) return true;
  bool consistent = true;
  const std::vector<std::uint8_t> input(data, data + size);

  for (const FuzzCall call : {FuzzCall::compress_20, FuzzCall::compress_11}) {
    const FuzzOutput coded = fuzz_call(ctx, call, input, &consistent);
    if (coded.status != QUENDRIL_OK) continue;
    if (!fuzz_verifies(ctx, input, coded.bytes)) consistent = false;
    const FuzzOutput restored = fuzz_call(ctx, FuzzCall::decompress, coded.bytes, &consistent);
    if (restored.status == QUENDRIL_OUTPUT_LIMIT) continue;
    if (restored.status != QUENDRIL_OK || !fuzz_verifies(ctx, coded.bytes, restored.bytes) ||
        !fuzz_compresses_to(ctx, call, restored.bytes, coded.bytes, &consistent))
      consistent = false;
  }

  const FuzzOutput restored = fuzz_call(ctx, FuzzCall::decompress, input, &consistent);
  if (restored.status == QUENDRIL_OK && !fuzz_verifies(ctx, input, restored.bytes)) consistent = false;

  // A conversion of a QND restores to the GIF that the QND restores to; one
  // of a stored copy (a GIF) is a compression, checked as above.
  const bool qnd = quendril_identify(data, size) != QUENDRIL_KIND_GIF;
  for (const FuzzCall call : {FuzzCall::convert_11, FuzzCall::convert_20}) {
    const FuzzOutput converted = fuzz_call(ctx, call, input, &consistent);
    if (converted.status != QUENDRIL_OK) continue;
    if (!fuzz_verifies(ctx, input, converted.bytes)) consistent = false;
    const FuzzOutput restored_converted = fuzz_call(ctx, FuzzCall::decompress, converted.bytes, &consistent);
    if (restored_converted.status == QUENDRIL_OUTPUT_LIMIT || restored.status == QUENDRIL_OUTPUT_LIMIT) continue;
    if (!qnd) {
      if (restored_converted.status != QUENDRIL_OK || !fuzz_verifies(ctx, converted.bytes, restored_converted.bytes))
        consistent = false;
      continue;
    }
    // A conversion moves pixels between the models and checks none against
    // an LZW code size, as the program's does; so a QND whose pixels do not
    // fit their image converts, and its conversion then fails to restore as
    // it does.
    if (restored_converted.status != restored.status || restored_converted.bytes != restored.bytes) consistent = false;
  }
  return consistent;
}
