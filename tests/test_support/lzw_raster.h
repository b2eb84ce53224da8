// GIF raster data (LZW sub-blocks and terminator) for given pixels, made with
// the program's own encoder: for building test GIFs of any size.
#pragma once

#include <cstdint>
#include <vector>

#include "common/alloc_hook.h"
#include "lzw/lzw_encoder.h"
#include "lzw/lzw_state.h"
#include "stream/byte_stream.h"
#include "test_support/temp_dir.h"

namespace quendril {}
using namespace quendril;

inline std::vector<std::uint8_t> lzw_raster(int code_size, const std::vector<std::uint8_t>& pixels) {
  TempDir scratch;
  const std::string path = scratch.path("raster");
  ByteStream* out = stream_open(path.c_str(), 1);
  auto* state = static_cast<LzwState*>(alloc_hook(sizeof(LzwState)));
  lzw_encode_begin(state, out, code_size);
  for (std::uint8_t p : pixels) lzw_encode_pixel(p, state);
  lzw_encode_end(state);
  release_hook(state);
  stream_close(out);
  return scratch.read_file("raster");
}
