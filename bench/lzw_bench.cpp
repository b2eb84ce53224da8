// LZW decoder and encoder speed in pixels per second, through real files, on
// images of a few megapixels: a dithered gradient at code size 8 (smooth
// areas with noise, as in photographs reduced to 256 colours) and a banded
// four-colour drawing at code size 2.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/alloc_hook.h"
#include "lzw/lzw_decoder.h"
#include "lzw/lzw_encoder.h"
#include "lzw/lzw_state.h"
#include "stream/byte_stream.h"
#include "test_support/lcg.h"

namespace quendril {}
using namespace quendril;

namespace {

// 2048 by 1536 gives 3,145,728 pixels per image, which is also the number of items one iteration
// counts.
constexpr int kWidth = 2048;
constexpr int kHeight = 1536;

// The fixed seed makes the pixels the same in each run, so timings and raster sizes can be
// compared.
std::vector<std::uint8_t> gradient_with_noise() {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(kWidth) * kHeight);
  Lcg random{1};
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      // Steps are 9 pixels wide and 7 rows high: x = 100, y = 50 gives 11 + 7 = 18.
      int value = (x / 9 + y / 7) % 256;
      const std::uint32_t roll = random.next() % 100;
      // About a quarter of the pixels move up by 1 to 3; a roll of 4 turns 18 into 20. The modulo
      // wraps 255 back to 0 or above, so the value still fits a byte.
      if (roll < 25) value = (value + 1 + static_cast<int>(roll % 3)) % 256;  // dithering
      pixels[static_cast<std::size_t>(y) * kWidth + x] = static_cast<std::uint8_t>(value);
    }
  }
  return pixels;
}

std::vector<std::uint8_t> four_colour_drawing() {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(kWidth) * kHeight);
  Lcg random{2};
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      // The XOR of column and row bands gives blocks of 37 by 23 pixels, and the mask keeps values
      // in 0 to 3, as code size 2 requires: x = 80, y = 30 gives 2 ^ 1 = 3.
      int value = ((x / 37) ^ (y / 23)) & 3;
      if (random.next() % 50 == 0) value = static_cast<int>(random.next() % 4);
      pixels[static_cast<std::size_t>(y) * kWidth + x] = static_cast<std::uint8_t>(value);
    }
  }
  return pixels;
}

// The first call builds both images, whichever size it asks for, so the benchmarks call this
// before their timed loops.
const std::vector<std::uint8_t>& image_for(int code_size) {
  static const std::vector<std::uint8_t> gradient = gradient_with_noise();
  static const std::vector<std::uint8_t> drawing = four_colour_drawing();
  return code_size == 8 ? gradient : drawing;
}

std::string scratch_path(const char* tag) {
  std::string path = "/tmp/quendril-lzw-bench-" + std::string(tag) + "-XXXXXX";
  // mkstemp fills in the X's in place and creates the file, which reserves the name; the
  // descriptor is closed because the streams open the file by path.
  const int fd = mkstemp(path.data());
  if (fd < 0) std::abort();
  close(fd);
  return path;
}

// Encoder and decoder use this one state in turn, so one coding must end before the next begins.
// Keeping it static leaves its allocation out of later iterations.
LzwState* shared_state() {
  static LzwState* state = static_cast<LzwState*>(alloc_hook(sizeof(LzwState)));
  return state;
}

bool encode_file(const std::string& path, int code_size, const std::vector<std::uint8_t>& pixels) {
  ByteStream* out = stream_open(path.c_str(), 1);
  if (out == nullptr) return false;
  LzwState* state = shared_state();
  lzw_encode_begin(state, out, code_size);
  bool ok = true;
  // The call stands left of && so that each pixel is still coded after a failure, while ok stays
  // false.
  for (std::uint8_t pixel : pixels) ok = lzw_encode_pixel(pixel, state) == 0 && ok;
  ok = lzw_encode_end(state) == 0 && ok;
  // Closing comes first in the expression so that it happens even when encoding failed.
  return stream_close(out) == 0 && ok;
}

void BM_LzwEncode(benchmark::State& bench) {
  const int code_size = static_cast<int>(bench.range(0));
  const std::vector<std::uint8_t>& pixels = image_for(code_size);
  const std::string path = scratch_path("encode");
  for (auto _ : bench) {
    if (!encode_file(path, code_size, pixels)) bench.SkipWithError("encoding failed");
  }
  FILE* file = std::fopen(path.c_str(), "rb");
  std::fseek(file, 0, SEEK_END);
  bench.counters["raster_bytes"] = static_cast<double>(std::ftell(file));
  std::fclose(file);
  std::remove(path.c_str());
  bench.SetItemsProcessed(static_cast<std::int64_t>(bench.iterations()) * static_cast<std::int64_t>(pixels.size()));
}

void BM_LzwDecode(benchmark::State& bench) {
  const int code_size = static_cast<int>(bench.range(0));
  const std::vector<std::uint8_t>& pixels = image_for(code_size);
  const std::string path = scratch_path("decode");
  if (!encode_file(path, code_size, pixels)) {
    bench.SkipWithError("encoding failed");
    return;
  }
  LzwState* state = shared_state();
  const auto count = static_cast<std::int64_t>(pixels.size());
  for (auto _ : bench) {
    ByteStream* in = stream_open(path.c_str(), 0);
    lzw_decode_begin(state, in, code_size);
    // Folding each pixel into a checksum, handed to DoNotOptimize below, keeps the compiler from
    // dropping the decoded values.
    std::uint32_t checksum = 0;
    for (std::int64_t i = 0; i < count; ++i) checksum = checksum * 31 + static_cast<std::uint32_t>(lzw_pop_pixel(state));
    if (lzw_decode_end(state) != 0) bench.SkipWithError("end check failed");
    benchmark::DoNotOptimize(checksum);
    stream_close(in);
  }
  std::remove(path.c_str());
  bench.SetItemsProcessed(static_cast<std::int64_t>(bench.iterations()) * count);
}

}  // namespace

// Arg reaches the benchmark as range(0), the code size: 8 selects the gradient, 2 the drawing.
BENCHMARK(BM_LzwEncode)->Arg(8)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LzwDecode)->Arg(8)->Arg(2)->Unit(benchmark::kMillisecond);
