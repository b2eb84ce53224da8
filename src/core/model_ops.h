// The two format versions' models behind one shape, so that the routing
// chooses a side's version once, as its coding begins, and never asks again:
// - ModelV11Calls and ModelV20Calls name each model's operations under the
//   same names, for the pixel loops that the routing instantiates per pair of
//   sides (direct calls, which the compiler inlines into the loop);
// - ModelOps is the table of the same operations behind pointers, one row per
//   version (model_ops_for), for the bytes outside the pixel loops.
// Version 1.1 is 2.0's byte mode with one escape pair and 64 successors; it
// has no pixel mode, so its pixel brackets do nothing.
#pragma once

#include <cstdint>

#include "core/convert_state.h"
#include "model/model_v11.h"
#include "model/model_v20.h"
#include "stream/file_stream.h"

namespace quendril {

struct ModelV11Calls {
  using Model = ModelV11;
  static Model* record(const ConvertCodecs& codecs) { return codecs.model_v11; }
  static std::int32_t begin_decode(Model* model, FileStream* input) { return model11_begin_decode(model, input); }
  static std::int32_t begin_encode(Model* model, FileStream* output) { return model11_begin_encode(model, output); }
  static std::int32_t finish_decode(Model* model) { return model11_finish_decode(model); }
  static std::int32_t finish_encode(Model* model) { return model11_finish_encode(model); }
  static std::int32_t decode_byte(Model* model) { return model11_decode_byte(model); }
  static std::int32_t encode_byte(std::int32_t byte, Model* model) { return model11_encode_byte(byte, model); }
  static void begin_pixels(Model*, std::int32_t) {}
  static void end_pixels(Model*) {}
};

struct ModelV20Calls {
  using Model = ModelV20;
  static Model* record(const ConvertCodecs& codecs) { return codecs.model_v20; }
  static std::int32_t begin_decode(Model* model, FileStream* input) { return model20_begin_decode(model, input); }
  static std::int32_t begin_encode(Model* model, FileStream* output) { return model20_begin_encode(model, output); }
  static std::int32_t finish_decode(Model* model) { return model20_finish_decode(model); }
  static std::int32_t finish_encode(Model* model) { return model20_finish_encode(model); }
  static std::int32_t decode_byte(Model* model) { return model20_decode_byte(model); }
  static std::int32_t encode_byte(std::int32_t byte, Model* model) { return model20_encode_byte(byte, model); }
  // One bit per pixel is coded bit by bit with a four-pixel context.
  static void begin_pixels(Model* model, std::int32_t bits_per_pixel) { model20_set_pixel_bits(model, bits_per_pixel); }
  static void end_pixels(Model* model) { model20_end_pixels(model); }
};

// One version's operations on a model record given untyped.
struct ModelOps {
  std::int32_t (*begin_decode)(void* model, FileStream* input);
  std::int32_t (*begin_encode)(void* model, FileStream* output);
  std::int32_t (*finish_decode)(void* model);
  std::int32_t (*finish_encode)(void* model);
  std::int32_t (*decode_byte)(void* model);
  std::int32_t (*encode_byte)(std::int32_t byte, void* model);
  void (*begin_pixels)(void* model, std::int32_t bits_per_pixel);
  void (*end_pixels)(void* model);
};

// The row of a version's table, made from its calls.
template <typename Calls>
inline constexpr ModelOps model_ops_of = {
    [](void* model, FileStream* input) { return Calls::begin_decode(static_cast<typename Calls::Model*>(model), input); },
    [](void* model, FileStream* output) {
      return Calls::begin_encode(static_cast<typename Calls::Model*>(model), output);
    },
    [](void* model) { return Calls::finish_decode(static_cast<typename Calls::Model*>(model)); },
    [](void* model) { return Calls::finish_encode(static_cast<typename Calls::Model*>(model)); },
    [](void* model) { return Calls::decode_byte(static_cast<typename Calls::Model*>(model)); },
    [](std::int32_t byte, void* model) { return Calls::encode_byte(byte, static_cast<typename Calls::Model*>(model)); },
    [](void* model, std::int32_t bits) { Calls::begin_pixels(static_cast<typename Calls::Model*>(model), bits); },
    [](void* model) { Calls::end_pixels(static_cast<typename Calls::Model*>(model)); },
};

}  // namespace quendril
