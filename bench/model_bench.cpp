// Coding speed of the two byte models: bytes per second through a whole
// encode (begin, every byte, finish, into a real file) and a whole decode of
// that file, on 4 MiB of mixed data of the kinds a GIF carries.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "model/model11.h"
#include "model/model20.h"
#include "stream/byte_stream.h"
#include "test_support/lcg.h"

namespace quendril {}
using namespace quendril;

namespace {

constexpr std::size_t DATA_SIZE = 4u << 20;

// The kinds of data a GIF carries, as the mixed data below take them in
// turns and the single-kind benchmarks take them alone.
enum class Kind { kRows, kText, kRuns, kNoise };

// Appends `n` bytes of `kind`: indexed-colour rows (gradients with dithering
// noise), text as in comment and application blocks, long runs, or
// incompressible bytes.
void append_segment(Kind kind, std::uint32_t n, Lcg& rng, std::vector<std::uint8_t>& bytes) {
  static const char* const words[] = {"colour", "image ", "the ", "GIF89a", "NETSCAPE2.0", "frame ",
                                      "of ",    "and ",   "\n",   "pixel ", "transparent ", "loop "};
  if (kind == Kind::kRows) {
    const std::uint32_t width = 64 + rng.below(400);
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::uint32_t x = i % width, y = i / width;
      bytes.push_back(static_cast<std::uint8_t>((x / 9 + y / 13 + (rng.below(5) == 0 ? 1 : 0)) % 32));
    }
  } else if (kind == Kind::kText) {
    for (std::uint32_t i = 0; i < n;) {
      for (const char* w = words[rng.below(12)]; *w != 0 && i < n; ++w, ++i) bytes.push_back(static_cast<std::uint8_t>(*w));
    }
  } else if (kind == Kind::kRuns) {
    for (std::uint32_t i = 0; i < n;) {
      const auto b = static_cast<std::uint8_t>(rng.below(256));
      for (std::uint32_t run = 20 + rng.below(400); run > 0 && i < n; --run, ++i) bytes.push_back(b);
    }
  } else {
    for (std::uint32_t i = 0; i < n; ++i) bytes.push_back(static_cast<std::uint8_t>(rng.below(256)));
  }
}

// The four kinds in segments of 4 to 64 KiB: rows 7 in 20, text 5, runs 4,
// noise 4.
const std::vector<std::uint8_t>& mixed_data() {
  static const std::vector<std::uint8_t> data = [] {
    Lcg rng{12345};
    std::vector<std::uint8_t> bytes;
    bytes.reserve(DATA_SIZE);
    while (bytes.size() < DATA_SIZE) {
      const std::uint32_t roll = rng.below(20);
      const std::uint32_t n = 4096 + rng.below(60000);
      append_segment(roll < 7 ? Kind::kRows : roll < 12 ? Kind::kText : roll < 16 ? Kind::kRuns : Kind::kNoise, n, rng,
                     bytes);
    }
    bytes.resize(DATA_SIZE);
    return bytes;
  }();
  return data;
}

// 4 MiB of one kind, in segments of 4 to 64 KiB.
std::vector<std::uint8_t> single_kind_data(Kind kind) {
  Lcg rng{54321};
  std::vector<std::uint8_t> bytes;
  bytes.reserve(DATA_SIZE);
  while (bytes.size() < DATA_SIZE) append_segment(kind, 4096 + rng.below(60000), rng, bytes);
  bytes.resize(DATA_SIZE);
  return bytes;
}

// The process id keeps benchmarks running at the same time apart, and the tag separates the encode
// file from the decode file.
std::string scratch_path(const char* tag) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir != nullptr ? dir : "/tmp") + "/quendril-model-bench-" + tag + "-" + std::to_string(getpid());
}

// The operations of one model under a common shape.
template <typename Model>
struct Ops;

template <>
struct Ops<Model20> {
  static Model20* create() { return model20_create(); }
  static std::int32_t begin_encode(Model20* m, ByteStream* s) { return model20_begin_encode(m, s); }
  static std::int32_t begin_decode(Model20* m, ByteStream* s) { return model20_begin_decode(m, s); }
  static std::int32_t encode(std::int32_t b, Model20* m) { return model20_encode_byte(b, m); }
  static std::int32_t decode(Model20* m) { return model20_decode_byte(m); }
  static std::int32_t finish_encode(Model20* m) { return model20_finish_encode(m); }
  static std::int32_t finish_decode(Model20* m) { return model20_finish_decode(m); }
};

template <>
struct Ops<Model11> {
  static Model11* create() { return model11_create(); }
  static std::int32_t begin_encode(Model11* m, ByteStream* s) { return model11_begin_encode(m, s); }
  static std::int32_t begin_decode(Model11* m, ByteStream* s) { return model11_begin_decode(m, s); }
  static std::int32_t encode(std::int32_t b, Model11* m) { return model11_encode_byte(b, m); }
  static std::int32_t decode(Model11* m) { return model11_decode_byte(m); }
  static std::int32_t finish_encode(Model11* m) { return model11_finish_encode(m); }
  static std::int32_t finish_decode(Model11* m) { return model11_finish_decode(m); }
};

template <typename Model>
bool encode_file(Model* model, const std::string& path, const std::vector<std::uint8_t>& data) {
  ByteStream* out = stream_open(path.c_str(), 1);
  if (out == nullptr) return false;
  bool ok = Ops<Model>::begin_encode(model, out) == 0;
  for (std::size_t i = 0; ok && i < data.size(); ++i) ok = Ops<Model>::encode(data[i], model) == 0;
  ok = ok && Ops<Model>::finish_encode(model) == 0;
  return stream_close(out) == 0 && ok;
}

template <typename Model>
bool decode_file(Model* model, const std::string& path, const std::vector<std::uint8_t>& expected) {
  ByteStream* in = stream_open(path.c_str(), 0);
  if (in == nullptr) return false;
  bool ok = Ops<Model>::begin_decode(model, in) == 0;
  for (std::size_t i = 0; ok && i < expected.size(); ++i) ok = Ops<Model>::decode(model) == expected[i];
  Ops<Model>::finish_decode(model);
  stream_close(in);
  return ok;
}

template <typename Model>
void encode_benchmark(benchmark::State& state, const std::vector<std::uint8_t>& data) {
  Model* model = Ops<Model>::create();
  const std::string path = scratch_path("encode");
  for (auto _ : state) {
    if (!encode_file(model, path, data)) state.SkipWithError("encoding failed");
  }
  ByteStream* coded = stream_open(path.c_str(), 0);
  std::fseek(coded->file, 0, SEEK_END);
  state.counters["ratio"] = static_cast<double>(std::ftell(coded->file)) / static_cast<double>(data.size());
  stream_close(coded);
  std::remove(path.c_str());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

template <typename Model>
void BM_Encode(benchmark::State& state) {
  encode_benchmark<Model>(state, mixed_data());
}

// One kind of data alone, to see which costs what (argument: the Kind).
template <typename Model>
void BM_EncodeKind(benchmark::State& state) {
  encode_benchmark<Model>(state, single_kind_data(static_cast<Kind>(state.range(0))));
}

template <typename Model>
void BM_Decode(benchmark::State& state) {
  const std::vector<std::uint8_t>& data = mixed_data();
  Model* model = Ops<Model>::create();
  const std::string path = scratch_path("decode");
  // This encode is untimed and uses the same model that decodes afterwards. If it fails,
  // SkipWithError makes the loop below run no iterations, and control still reaches the removal of
  // the file.
  if (!encode_file(model, path, data)) state.SkipWithError("encoding failed");
  for (auto _ : state) {
    if (!decode_file(model, path, data)) state.SkipWithError("decoding gave other bytes");
  }
  std::remove(path.c_str());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

BENCHMARK(BM_Encode<Model20>)->Name("ModelV20/encode")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode<Model20>)->Name("ModelV20/decode")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Encode<Model11>)->Name("ModelV11/encode")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode<Model11>)->Name("ModelV11/decode")->Unit(benchmark::kMillisecond);
// Arguments 0..3: rows, text, runs, noise.
BENCHMARK(BM_EncodeKind<Model20>)->Name("ModelV20/encode_kind")->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeKind<Model11>)->Name("ModelV11/encode_kind")->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace
