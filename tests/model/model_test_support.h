// Drives either byte model through whole coded files: a script of calls is
// encoded from an empty output file and decoded back from a file, and a plain
// coder fed a list of intervals shows what a model ought to have coded.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "coding/arith_coder.h"
#include "coding/successor_list.h"
#include "common/alloc_hook.h"
#include "model/model11.h"
#include "model/model20.h"
#include "stream/byte_stream.h"
#include "test_support/arith_probe.h"
#include "test_support/successor_reference.h"
#include "test_support/temp_dir.h"

namespace quendril {}
using namespace quendril;

enum class Version { v20, v11 };

// One call of a script: a value to code, or (version 2.0 only) the pixel
// bracket of an image.
struct Call {
  enum Kind { kValue, kSetPixelBits, kEndPixels } kind;
  std::int32_t value;
};

inline Call value(std::int32_t v) { return {Call::kValue, v}; }
inline Call set_pixel_bits(std::int32_t bits) { return {Call::kSetPixelBits, bits}; }
inline Call end_pixels() { return {Call::kEndPixels, 0}; }

inline std::vector<Call> values(const std::vector<std::int32_t>& list) {
  std::vector<Call> calls;
  for (std::int32_t v : list) calls.push_back(value(v));
  return calls;
}

inline std::vector<Call> repeated(std::int32_t v, int times) { return values(std::vector<std::int32_t>(times, v)); }

inline std::vector<Call> operator+(std::vector<Call> a, const std::vector<Call>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline std::vector<std::int32_t> values_of(const std::vector<Call>& calls) {
  std::vector<std::int32_t> out;
  for (const Call& call : calls) {
    if (call.kind == Call::kValue) out.push_back(call.value);
  }
  return out;
}

// A mix of what GIF files carry: random bytes (mostly misses, enough to slide
// the window), text-like bytes, long runs (they fill a list to capacity) and,
// when `pixel_runs` is set, images of 1 bit per pixel (bit mode, pixels 0/1
// only) and of 4 bits per pixel (pixels coded as bytes).
inline std::vector<Call> varied_script(std::uint32_t seed, int length, bool pixel_runs) {
  std::mt19937 rng(seed);
  auto below = [&rng](int n) { return static_cast<std::int32_t>(rng() % static_cast<std::uint32_t>(n)); };
  static const char text[] = "the quick brown fox jumps over the lazy dog; GIF89a NETSCAPE2.0 colour map ";
  std::vector<Call> calls;
  while (static_cast<int>(calls.size()) < length) {
    const int kind = below(pixel_runs ? 5 : 3);
    const int n = 100 + below(700);
    if (kind == 0) {
      for (int i = 0; i < n; ++i) calls.push_back(value(below(256)));
    } else if (kind == 1) {
      const int text_length = static_cast<int>(sizeof text - 1);
      int at = below(text_length);
      for (int i = 0; i < n; ++i, at = (at + 1 + (below(8) == 0 ? 1 : 0)) % text_length) {
        calls.push_back(value(static_cast<std::uint8_t>(text[at])));
      }
    } else if (kind == 2) {
      const std::int32_t b = below(256);
      for (int i = 0; i < n / 2; ++i) calls.push_back(value(b));
    } else if (kind == 3) {
      calls.push_back(set_pixel_bits(1));
      std::int32_t pixel = 0;
      for (int i = 0; i < n; ++i) {
        if (below(6) == 0) pixel ^= 1;
        calls.push_back(value(pixel));
      }
      calls.push_back(end_pixels());
    } else {
      calls.push_back(set_pixel_bits(4));
      for (int i = 0; i < n; ++i) calls.push_back(value(below(3) == 0 ? below(16) : 3));
      calls.push_back(end_pixels());
    }
  }
  return calls;
}

inline std::string hex(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  char piece[4];
  for (std::uint8_t b : bytes) {
    std::snprintf(piece, sizeof piece, "%s%02X", text.empty() ? "" : " ", b);
    text += piece;
  }
  return text;
}

struct Interval {
  std::int32_t low;
  std::int32_t high;
  std::int32_t total;
};

// A plain coder on a file of its own, fed the intervals a model should code;
// its state and output are what the model's coder must show.
struct ReferenceCoder {
  explicit ReferenceCoder(const TempDir& dir) : path(dir.path("reference")) {
    stream = stream_open(path.c_str(), 1);
    arith_begin_encode(&coder, stream);
  }
  ~ReferenceCoder() {
    if (stream != nullptr) stream_close(stream);
  }
  void code(const std::vector<Interval>& steps) {
    for (const Interval& step : steps) EXPECT_EQ(arith_encode(&coder, step.low, step.high, step.total), 0);
  }
  std::vector<std::uint8_t> finish(const TempDir& dir) {
    arith_finish_encode(&coder);
    stream_close(stream);
    stream = nullptr;
    return dir.read_file("reference");
  }
  std::string path;
  ByteStream* stream = nullptr;
  ArithCoder coder{};
};

// A whole record with its block of lists, to show that a call changed nothing.
template <typename Model>
std::vector<std::uint8_t> snapshot(const Model* model) {
  std::vector<std::uint8_t> bytes(sizeof(Model) + 256 * sizeof(SuccessorList));
  std::memcpy(bytes.data(), model, sizeof(Model));
  std::memcpy(bytes.data() + sizeof(Model), model->successors, 256 * sizeof(SuccessorList));
  return bytes;
}

// Every list's index gives each byte's entry in the list (and not held for
// the bytes it does not hold), as one rebuilt from the list says.
template <typename Model>
void expect_exact_indexes(const Model* model) {
  for (int p = 0; p < 256; ++p) {
    SuccessorIndex rebuilt;
    successors_index_rebuild(&rebuilt, &model->successors[p]);
    ASSERT_EQ(std::memcmp(rebuilt.entry, model->successor_index[p].entry, sizeof rebuilt.entry), 0) << "list " << p;
  }
}

// The model's coder stands where the reference coder stands: same interval,
// same pending bits, same number of bits written and held.
inline void expect_same_coder_state(const ArithCoder& model_coder, const ArithCoder& reference) {
  EXPECT_EQ(arith_encoder_low(&model_coder), arith_encoder_low(&reference));
  EXPECT_EQ(arith_encoder_high(&model_coder), arith_encoder_high(&reference));
  EXPECT_EQ(arith_encoder_pending(&model_coder), arith_encoder_pending(&reference));
  EXPECT_EQ(model_coder.unsent_bits, reference.unsent_bits);
  EXPECT_EQ(model_coder.unsent, reference.unsent);
  EXPECT_EQ(model_coder.stream->used, reference.stream->used);
  EXPECT_EQ(model_coder.stream->bit_index, reference.stream->bit_index);
}

// Both models, made for each test and given back afterwards (the program
// itself keeps its two for the whole run).
class ModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    v20 = model20_create();
    v11 = model11_create();
    ASSERT_NE(v20, nullptr);
    ASSERT_NE(v11, nullptr);
  }
  void TearDown() override {
    release_model(v20);
    release_model(v11);
  }
  template <typename Model>
  static void release_model(Model* model) {
    if (model == nullptr) return;
    release_hook(model->successors);
    release_hook(model);
  }

  std::int32_t begin_encode(Version version, ByteStream* out) {
    return version == Version::v20 ? model20_begin_encode(v20, out) : model11_begin_encode(v11, out);
  }
  std::int32_t begin_decode(Version version, ByteStream* in) {
    return version == Version::v20 ? model20_begin_decode(v20, in) : model11_begin_decode(v11, in);
  }
  std::int32_t finish_encode(Version version) {
    return version == Version::v20 ? model20_finish_encode(v20) : model11_finish_encode(v11);
  }
  std::int32_t finish_decode(Version version) {
    return version == Version::v20 ? model20_finish_decode(v20) : model11_finish_decode(v11);
  }
  // Encodes one call; gives the encode result, 0 for the pixel bracket.
  std::int32_t encode_call(Version version, const Call& call) {
    if (call.kind == Call::kValue) {
      return version == Version::v20 ? model20_encode_byte(call.value, v20) : model11_encode_byte(call.value, v11);
    }
    apply_bracket(call);
    return 0;
  }
  // Decodes for one call; gives the decoded value, 0 for the pixel bracket.
  std::int32_t decode_call(Version version, const Call& call) {
    if (call.kind == Call::kValue) return version == Version::v20 ? model20_decode_byte(v20) : model11_decode_byte(v11);
    apply_bracket(call);
    return 0;
  }
  void apply_bracket(const Call& call) {
    if (call.kind == Call::kSetPixelBits) model20_set_pixel_bits(v20, call.value);
    if (call.kind == Call::kEndPixels) model20_end_pixels(v20);
  }

  // Begin, every call, finish, on a fresh output file; gives the file's bytes.
  std::vector<std::uint8_t> encode(Version version, const std::vector<Call>& calls, const char* name = "coded") {
    ByteStream* out = stream_open(dir.path(name).c_str(), 1);
    EXPECT_NE(out, nullptr);
    if (out == nullptr) return {};
    EXPECT_EQ(begin_encode(version, out), 0);
    for (std::size_t i = 0; i < calls.size(); ++i) {
      EXPECT_EQ(encode_call(version, calls[i]), 0) << "call " << i;
    }
    EXPECT_EQ(finish_encode(version), 0);
    EXPECT_EQ(stream_close(out), 0);
    return dir.read_file(name);
  }

  // Everything a model counts: its record and lists but its coder, which a
  // step before the failing one may have moved on.
  template <typename Model>
  static std::vector<std::uint8_t> statistics(const Model* model) {
    std::vector<std::uint8_t> bytes = snapshot(model);
    std::memset(bytes.data() + offsetof(Model, coder), 0, sizeof(ArithCoder));
    return bytes;
  }

  // Encodes a busy mix of bytes into /dev/full, whose first buffer write
  // fails: the byte whose bits find the buffer full must give -1 and leave
  // the statistics as they were, also where the model counts a byte before
  // its steps.
  template <typename Model>
  void expect_a_failed_write_counts_nothing(Version version, Model* model) {
    ByteStream* out = stream_open("/dev/full", 1);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(begin_encode(version, out), 0);
    std::mt19937 random(7);
    bool failed = false;
    for (int i = 0; i < 200000 && !failed; ++i) {
      const auto byte = static_cast<std::int32_t>(i % 3 == 0 ? random() % 256 : random() % 8);
      const bool near_the_end = out->used >= STREAM_BUFFER_SIZE - 16;
      const std::vector<std::uint8_t> before = near_the_end ? statistics(model) : std::vector<std::uint8_t>{};
      if (encode_call(version, {Call::kValue, byte}) == 0) continue;
      failed = true;
      ASSERT_TRUE(near_the_end) << "byte " << i;
      EXPECT_TRUE(statistics(model) == before) << "byte " << i;
    }
    EXPECT_TRUE(failed);
    stream_close(out);
  }

  struct Decoded {
    std::int32_t begin = -1;
    std::vector<std::int32_t> values;  // up to and including the first -1
    std::int32_t finish = -1;
    std::int32_t position = -1;  // of the input after the finish
  };

  // Writes `coded` to a file and decodes it with the calls of the script.
  Decoded decode(Version version, const std::vector<Call>& calls, const std::vector<std::uint8_t>& coded,
                 const char* name = "input") {
    dir.write_file(name, coded);
    Decoded result;
    ByteStream* in = stream_open(dir.path(name).c_str(), 0);
    EXPECT_NE(in, nullptr);
    if (in == nullptr) return result;
    result.begin = begin_decode(version, in);
    if (result.begin == 0) {
      for (const Call& call : calls) {
        const std::int32_t got = decode_call(version, call);
        if (call.kind != Call::kValue) continue;
        result.values.push_back(got);
        if (got < 0) break;
      }
      result.finish = finish_decode(version);
      result.position = stream_tell(in);
    }
    stream_close(in);
    return result;
  }

  // Encodes the script and decodes it back in full.
  void expect_round_trip(Version version, const std::vector<Call>& calls) {
    const std::vector<std::uint8_t> coded = encode(version, calls);
    const Decoded back = decode(version, calls, coded);
    ASSERT_EQ(back.begin, 0);
    EXPECT_EQ(back.values, values_of(calls));
    EXPECT_EQ(back.finish, 0);
    EXPECT_EQ(back.position, static_cast<std::int32_t>(coded.size()));
  }

  // A call and the intervals it must code.
  struct Step {
    Call call;
    std::vector<Interval> intervals;
  };

  // Encodes the steps from a begin, checking after each that the model's
  // coder stands exactly where a plain coder fed the listed intervals stands,
  // and at the end that both wrote the same bytes. `check` (if any) looks at
  // the model after each step, by index. The model is left as the last step
  // and the finish left it.
  template <typename Check>
  void expect_steps(Version version, const std::vector<Step>& steps, Check check) {
    ReferenceCoder reference(dir);
    ByteStream* out = stream_open(dir.path("coded").c_str(), 1);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(begin_encode(version, out), 0);
    const ArithCoder& model_coder = version == Version::v20 ? v20->coder : v11->coder;
    for (std::size_t i = 0; i < steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      EXPECT_EQ(encode_call(version, steps[i].call), 0);
      reference.code(steps[i].intervals);
      expect_same_coder_state(model_coder, reference.coder);
      check(i);
    }
    EXPECT_EQ(finish_encode(version), 0);
    EXPECT_EQ(stream_close(out), 0);
    EXPECT_EQ(hex(dir.read_file("coded")), hex(reference.finish(dir)));
  }
  void expect_steps(Version version, const std::vector<Step>& steps) {
    expect_steps(version, steps, [](std::size_t) {});
  }

  // Encodes `before`, offers each of `refused` (all must give -1 and change
  // neither the record nor the output), then `after`; the file must equal
  // the one coded from `before` and `after` alone.
  template <typename Model>
  void expect_refused(Version version, Model* model, const std::vector<Call>& before,
                      const std::vector<std::int32_t>& refused, const std::vector<Call>& after) {
    ByteStream* out = stream_open(dir.path("with_refusals").c_str(), 1);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(begin_encode(version, out), 0);
    for (const Call& call : before) ASSERT_EQ(encode_call(version, call), 0);
    const std::vector<std::uint8_t> record_before = snapshot(model);
    const std::vector<std::uint8_t> stream_before(out->buffer, out->buffer + out->used + 1);
    const std::int32_t bit_index_before = out->bit_index;
    for (std::int32_t v : refused) {
      SCOPED_TRACE("refused value " + std::to_string(v));
      EXPECT_EQ(encode_call(version, value(v)), -1);
      EXPECT_TRUE(snapshot(model) == record_before);
      EXPECT_EQ(std::vector<std::uint8_t>(out->buffer, out->buffer + out->used + 1), stream_before);
      EXPECT_EQ(out->bit_index, bit_index_before);
    }
    for (const Call& call : after) ASSERT_EQ(encode_call(version, call), 0);
    ASSERT_EQ(finish_encode(version), 0);
    ASSERT_EQ(stream_close(out), 0);
    EXPECT_EQ(hex(dir.read_file("with_refusals")), hex(encode(version, before + after, "without")));
  }

  TempDir dir;
  Model20* v20 = nullptr;
  Model11* v11 = nullptr;
};
