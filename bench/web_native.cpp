// The native library's side of bench/web_bench.mjs: the GIF files named on
// the command line compressed to 2.0 and restored in memory, through one
// context on one thread (the helper thread off), the fastest of R runs.
//
//   web_native REPEAT FILE...
//
// Prints one line: {"files": N, "gif_bytes": B, "compress_s": S, "restore_s": S}
// over the files that compress (the others are left out of both sides).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <utility>
#include <vector>

#include "quendril.h"

namespace {

struct Sample {
  std::vector<unsigned char> gif;
  std::vector<unsigned char> qnd;
};

std::vector<unsigned char> read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

template <typename Call>
double fastest(int repeat, Call call) {
  double best = 1e30;
  for (int run = 0; run < repeat; ++run) {
    const auto start = std::chrono::steady_clock::now();
    call();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (took.count() < best) best = took.count();
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s REPEAT FILE...\n", argv[0]);
    return 2;
  }
  const int repeat = std::atoi(argv[1]);
  quendril_ctx* ctx = quendril_create();
  if (ctx == nullptr) return 1;
  quendril_set_helper_thread(ctx, QUENDRIL_HELPER_OFF);
  std::vector<Sample> samples;
  std::size_t gif_bytes = 0;
  for (int i = 2; i < argc; ++i) {
    Sample sample{read_file(argv[i]), {}};
    quendril_buffer out{};
    if (quendril_compress(ctx, sample.gif.data(), sample.gif.size(), QUENDRIL_FORMAT_20, &out) != QUENDRIL_OK) continue;
    sample.qnd.assign(out.data, out.data + out.size);
    quendril_buffer_free(&out);
    gif_bytes += sample.gif.size();
    samples.push_back(std::move(sample));
  }
  const double compress = fastest(repeat, [&] {
    for (const Sample& sample : samples) {
      quendril_buffer out{};
      quendril_compress(ctx, sample.gif.data(), sample.gif.size(), QUENDRIL_FORMAT_20, &out);
      quendril_buffer_free(&out);
    }
  });
  const double restore = fastest(repeat, [&] {
    for (const Sample& sample : samples) {
      quendril_buffer out{};
      quendril_decompress(ctx, sample.qnd.data(), sample.qnd.size(), &out);
      quendril_buffer_free(&out);
    }
  });
  std::printf("{\"files\": %zu, \"gif_bytes\": %zu, \"compress_s\": %.6f, \"restore_s\": %.6f}\n", samples.size(),
              gif_bytes, compress, restore);
  quendril_free(ctx);
  return 0;
}
