// The arithmetic coder alone, in-process: coding steps per second through a
// whole encode (begin, every step, finish, into a real file) and a whole
// decode of that file (a target and a step each time), on a fixed sequence
// of steps shaped like the models' (escape and pixel decisions of totals up
// to 512, successor-list intervals of totals up to 80, order-0 intervals of
// totals up to 2048), with the skew of real data: most decisions go the
// likely way and most symbols are among the frequent ones.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "coding/arith_coder.h"
#include "stream/byte_stream.h"
#include "test_support/lcg.h"

namespace quendril {}
using namespace quendril;

namespace {

struct Step {
  std::int32_t cum_low, cum_high, total;
};

// Two steps per coded byte, like a model's: one decision, then a symbol.
const std::vector<Step>& model_like_steps() {
  static const std::vector<Step> steps = [] {
    constexpr std::size_t BYTES = 2u << 20;
    Lcg rng{2024};
    std::vector<Step> out;
    out.reserve(2 * BYTES);
    for (std::size_t i = 0; i < BYTES; ++i) {
      const std::int32_t total = 64 + static_cast<std::int32_t>(rng.below(449));
      const std::int32_t c0 = 1 + static_cast<std::int32_t>(rng.below(static_cast<std::uint32_t>(total) / 5));
      const bool hit = rng.below(total) >= static_cast<std::uint32_t>(c0);
      out.push_back(hit ? Step{c0, total, total} : Step{0, c0, total});
      if (hit) {
        const std::int32_t fill = 1 + static_cast<std::int32_t>(rng.below(80));
        const std::int32_t low = static_cast<std::int32_t>(rng.below(static_cast<std::uint32_t>(fill) / 3 + 1));
        const std::int32_t count = 1 + static_cast<std::int32_t>(rng.below(static_cast<std::uint32_t>(fill - low)));
        out.push_back({low, low + count, fill});
      } else {
        const std::int32_t window = 256 + static_cast<std::int32_t>(rng.below(1793));
        const std::int32_t low = static_cast<std::int32_t>(rng.below(static_cast<std::uint32_t>(window) - 8));
        out.push_back({low, low + 1 + static_cast<std::int32_t>(rng.below(8)), window});
      }
    }
    return out;
  }();
  return steps;
}

std::string scratch_path(const char* tag) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir != nullptr ? dir : "/tmp") + "/quendril-coder-bench-" + tag + "-" + std::to_string(getpid());
}

bool encode_file(const std::string& path, const std::vector<Step>& steps) {
  ByteStream* out = stream_open(path.c_str(), 1);
  if (out == nullptr) return false;
  ArithCoder coder{};
  bool ok = arith_begin_encode(&coder, out) == 0;
  for (std::size_t i = 0; ok && i < steps.size(); ++i) {
    ok = arith_encode(&coder, steps[i].cum_low, steps[i].cum_high, steps[i].total) == 0;
  }
  ok = ok && arith_finish_encode(&coder) == 0;
  return stream_close(out) == 0 && ok;
}

// Decodes as a model does: asks for the target, checks that it falls in the
// step's interval (which a wrong coder would soon miss), then follows it.
bool decode_file(const std::string& path, const std::vector<Step>& steps) {
  ByteStream* in = stream_open(path.c_str(), 0);
  if (in == nullptr) return false;
  ArithCoder coder{};
  bool ok = arith_begin_decode(&coder, in) == 0;
  for (std::size_t i = 0; ok && i < steps.size(); ++i) {
    const Step& step = steps[i];
    const std::int32_t target = arith_target(&coder, step.total);
    ok = target >= step.cum_low && target < step.cum_high &&
         arith_decode(&coder, step.cum_low, step.cum_high, step.total) == 0;
  }
  arith_finish_decode(&coder);
  stream_close(in);
  return ok;
}

void BM_CoderEncode(benchmark::State& state) {
  const std::vector<Step>& steps = model_like_steps();
  const std::string path = scratch_path("encode");
  for (auto _ : state) {
    if (!encode_file(path, steps)) state.SkipWithError("encoding failed");
  }
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file != nullptr) {
    std::fseek(file, 0, SEEK_END);
    state.counters["bits_per_step"] = 8.0 * static_cast<double>(std::ftell(file)) / static_cast<double>(steps.size());
    std::fclose(file);
  }
  std::remove(path.c_str());
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(steps.size()));
}

void BM_CoderDecode(benchmark::State& state) {
  const std::vector<Step>& steps = model_like_steps();
  const std::string path = scratch_path("decode");
  if (!encode_file(path, steps)) {
    state.SkipWithError("encoding failed");
    return;
  }
  for (auto _ : state) {
    if (!decode_file(path, steps)) state.SkipWithError("decoding left the coded steps");
  }
  std::remove(path.c_str());
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(steps.size()));
}

}  // namespace

BENCHMARK(BM_CoderEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CoderDecode)->Unit(benchmark::kMillisecond);
