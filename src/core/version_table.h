// The QND format versions, each declared here once: a version is a calls
// record that names its header byte, its names, the library's enums for it
// and its model's operations, and one entry in QndVersions. Every other
// layer reads the rows made from it (core/format_version.h):
// - the pixel loops that the routing instantiates per pair of sides call a
//   version's operations directly (the compiler inlines them into the loop);
// - ModelOps is the same operations behind pointers, one row per version, for
//   the bytes outside the pixel loops.
// Version 1.1 is 2.0's byte mode with one escape pair and 64 successors; it
// has no pixel mode, so its pixel brackets do nothing.
#pragma once

#include <cstdint>
#include <type_traits>

#include "core/format_version.h"
#include "model/model11.h"
#include "model/model20.h"
#include "model/successor_block.h"
#include "stream/byte_stream.h"

namespace quendril {

struct Model20Calls {
  using Model = Model20;
  static constexpr std::uint8_t header_byte = 0x20;
  static constexpr const char* name = "2.0";
  static constexpr quendril_format format = QUENDRIL_FORMAT_20;
  static constexpr quendril_kind kind = QUENDRIL_KIND_QND_20;
  static constexpr const char* kind_name = "qnd-2.0";
  static Model* create() { return model20_create(); }
  static std::int32_t begin_decode(Model* model, ByteStream* input) { return model20_begin_decode(model, input); }
  static std::int32_t begin_encode(Model* model, ByteStream* output) { return model20_begin_encode(model, output); }
  static std::int32_t finish_decode(Model* model) { return model20_finish_decode(model); }
  static std::int32_t finish_encode(Model* model) { return model20_finish_encode(model); }
  static std::int32_t decode_byte(Model* model) { return model20_decode_byte(model); }
  static std::int32_t encode_byte(std::int32_t byte, Model* model) { return model20_encode_byte(byte, model); }
  // One bit per pixel is coded bit by bit with a four-pixel context.
  static void begin_pixels(Model* model, std::int32_t bits_per_pixel) { model20_set_pixel_bits(model, bits_per_pixel); }
  static void end_pixels(Model* model) { model20_end_pixels(model); }
};

struct Model11Calls {
  using Model = Model11;
  static constexpr std::uint8_t header_byte = 0x11;
  static constexpr const char* name = "1.1";
  static constexpr quendril_format format = QUENDRIL_FORMAT_11;
  static constexpr quendril_kind kind = QUENDRIL_KIND_QND_11;
  static constexpr const char* kind_name = "qnd-1.1";
  static Model* create() { return model11_create(); }
  static std::int32_t begin_decode(Model* model, ByteStream* input) { return model11_begin_decode(model, input); }
  static std::int32_t begin_encode(Model* model, ByteStream* output) { return model11_begin_encode(model, output); }
  static std::int32_t finish_decode(Model* model) { return model11_finish_decode(model); }
  static std::int32_t finish_encode(Model* model) { return model11_finish_encode(model); }
  static std::int32_t decode_byte(Model* model) { return model11_decode_byte(model); }
  static std::int32_t encode_byte(std::int32_t byte, Model* model) { return model11_encode_byte(byte, model); }
  static void begin_pixels(Model*, std::int32_t) {}
  static void end_pixels(Model*) {}
};

// One version's operations on a model record given untyped.
struct ModelOps {
  void* (*create)();
  void (*release)(void* model);
  std::int32_t (*begin_decode)(void* model, ByteStream* input);
  std::int32_t (*begin_encode)(void* model, ByteStream* output);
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
    []() -> void* { return Calls::create(); },
    [](void* model) { model_release_with_successors(static_cast<typename Calls::Model*>(model)); },
    [](void* model, ByteStream* input) { return Calls::begin_decode(static_cast<typename Calls::Model*>(model), input); },
    [](void* model, ByteStream* output) {
      return Calls::begin_encode(static_cast<typename Calls::Model*>(model), output);
    },
    [](void* model) { return Calls::finish_decode(static_cast<typename Calls::Model*>(model)); },
    [](void* model) { return Calls::finish_encode(static_cast<typename Calls::Model*>(model)); },
    [](void* model) { return Calls::decode_byte(static_cast<typename Calls::Model*>(model)); },
    [](std::int32_t byte, void* model) { return Calls::encode_byte(byte, static_cast<typename Calls::Model*>(model)); },
    [](void* model, std::int32_t bits) { Calls::begin_pixels(static_cast<typename Calls::Model*>(model), bits); },
    [](void* model) { Calls::end_pixels(static_cast<typename Calls::Model*>(model)); },
};

// The versions in order; the coder of the one at index i is CODER_QND + i.
template <typename... Calls>
struct VersionList {
  static constexpr std::int32_t count = sizeof...(Calls);

  // The index of `Wanted` in the list, or -1.
  template <typename Wanted>
  static constexpr std::int32_t index_of() {
    constexpr bool same[] = {std::is_same_v<Wanted, Calls>...};
    for (std::int32_t i = 0; i < count; ++i) {
      if (same[i]) return i;
    }
    return -1;
  }

  template <typename One>
  static constexpr CoderKind coder_of() {
    return static_cast<CoderKind>(CODER_QND + index_of<One>());
  }

  // Calls `use` with the calls record of the version of `coder`; gives false
  // when `coder` is no version's.
  template <typename Use>
  static bool with_coder(CoderKind coder, Use use) {
    bool found = false;
    ((coder == coder_of<Calls>() ? (use(Calls{}), found = true) : false), ...);
    return found;
  }

  // The versions' rows, in the list's order.
  static constexpr FormatVersion row_of(std::int32_t i) {
    constexpr FormatVersion made[] = {{Calls::header_byte, Calls::name, Calls::format, Calls::kind, Calls::kind_name,
                                       coder_of<Calls>(), &model_ops_of<Calls>}...};
    return made[i];
  }
};

// The versions that the program and the library read and write; the first is
// the one new files get by default.
using QndVersions = VersionList<Model20Calls, Model11Calls>;

}  // namespace quendril
