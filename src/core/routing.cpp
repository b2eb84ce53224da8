#include "core/routing.h"

#include "lzw/lzw_decoder.h"
#include "lzw/lzw_encoder.h"
#include "lzw/lzw_state.h"
#include "model/model_v11.h"
#include "model/model_v20.h"

std::int32_t route_begin_coding(ConvertState* state) {
  FileStream* input = state->input;
  FileStream* output = state->output;
  state->in_image = 0;
  if (state->input_coder == CODER_V11 && model11_begin_decode(state->model_v11, input) < 0) return -1;
  if (state->input_coder == CODER_V20 && model20_begin_decode(state->model_v20, input) < 0) return -1;
  if (state->output_coder == CODER_V11 && model11_begin_encode(state->model_v11, output) < 0) return -1;
  if (state->output_coder == CODER_V20 && model20_begin_encode(state->model_v20, output) < 0) return -1;
  return 0;
}

std::int32_t route_end_coding(ConvertState* state) {
  if (state->input_coder == CODER_V11 && model11_finish_decode(state->model_v11) < 0) return -1;
  if (state->input_coder == CODER_V20 && model20_finish_decode(state->model_v20) < 0) return -1;
  if (state->output_coder == CODER_V11 && model11_finish_encode(state->model_v11) < 0) return -1;
  if (state->output_coder == CODER_V20 && model20_finish_encode(state->model_v20) < 0) return -1;
  return 0;
}

void route_begin_image(ConvertState* state, std::int32_t code_size, std::int32_t bits_per_pixel) {
  FileStream* input = state->input;
  FileStream* output = state->output;
  state->in_image = 1;
  if (state->input_coder == CODER_GIF) lzw_decode_begin(state->lzw_state, input, code_size);
  if (state->output_coder == CODER_GIF) lzw_encode_begin(state->lzw_state, output, code_size);
  if (state->input_coder == CODER_V20 || state->output_coder == CODER_V20) model20_set_pixel_bits(state->model_v20, bits_per_pixel);
}

std::int32_t route_end_image(ConvertState* state) {
  state->in_image = 0;
  if (state->input_coder == CODER_GIF && lzw_decode_end(state->lzw_state) < 0) return -1;
  if (state->output_coder == CODER_GIF && lzw_encode_end(state->lzw_state) < 0) return -1;
  if (state->input_coder == CODER_V20 || state->output_coder == CODER_V20) model20_end_pixels(state->model_v20);
  return 0;
}

namespace {

// The byte source other than the raw file outside an image: the pixels of a
// GIF's image, or the input's model.
inline std::int32_t read_decoded(ConvertState* state) {
  if (state->input_coder == CODER_GIF) {
    if (state->in_image) return lzw_pop_pixel(state->lzw_state);
    return stream_read_byte(state->input);
  }
  if (state->input_coder == CODER_V20) return model20_decode_byte(state->model_v20);
  return model11_decode_byte(state->model_v11);
}

// The write side tests the models before in_image: inside an image of a QND
// output the pixels go to the model, not to an LZW encoder.
inline std::int32_t write_encoded(std::int32_t byte, ConvertState* state) {
  if (state->output_coder == CODER_V20) return model20_encode_byte(byte, state->model_v20);
  if (state->output_coder == CODER_V11) return model11_encode_byte(byte, state->model_v11);
  if (state->output_coder == CODER_NONE) return byte;
  if (state->in_image) return lzw_encode_pixel(byte, state->lzw_state);
  return stream_write_byte(byte, state->output);
}

}  // namespace

std::int32_t route_read_byte(ConvertState* state) { return read_decoded(state); }

std::uint32_t route_read_block(std::uint8_t* buffer, std::uint32_t count, ConvertState* state) {
  if (state->input_coder == CODER_GIF && !state->in_image) return stream_read_block(buffer, count, state->input);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::int32_t byte = read_decoded(state);
    if (byte < 0) return i;
    buffer[i] = static_cast<std::uint8_t>(byte);
  }
  return count;
}

std::int32_t route_write_byte(std::int32_t byte, ConvertState* state) {
  if (state->route_check_on) route_check_byte(state, byte);
  return write_encoded(byte, state);
}

std::uint32_t route_write_block(const std::uint8_t* buffer, std::uint32_t count, ConvertState* state) {
  if (state->route_check_on) {
    for (std::uint32_t i = 0; i < count; ++i) route_check_byte(state, buffer[i]);
  }
  if (state->output_coder == CODER_GIF && !state->in_image) return stream_write_block(buffer, count, state->output);
  for (std::uint32_t i = 0; i < count; ++i) {
    if (write_encoded(buffer[i], state) < 0) return i;
  }
  return count;
}

namespace {

// Only an LZW encoder refuses a pixel for its value; the models take 0..255.
bool pixel_fits_output(const ConvertState* state, std::int32_t pixel) {
  return state->output_coder != CODER_GIF || pixel < state->lzw_state->clear_code;
}

// One loop per pair of sides, so that neither choice is made again per pixel.
template <typename Read, typename Write>
std::int32_t move_pixels_with(const ConvertState* state, std::uint32_t count, Read read, Write write) {
  std::uint32_t i = 0;
  std::int32_t refused = 0;
  for (; i < count; ++i) {
    const std::int32_t pixel = read();
    if (pixel < 0) return ROUTE_PIXELS_UNREAD;
    if (write(pixel) < 0) {
      refused = pixel;
      break;
    }
  }
  if (i == count) return ROUTE_PIXELS_MOVED;
  for (++i; i < count; ++i) {
    if (read() < 0) return ROUTE_PIXELS_UNREAD;
  }
  return pixel_fits_output(state, refused) ? ROUTE_PIXELS_UNWRITTEN : ROUTE_PIXELS_INVALID;
}

}  // namespace

std::int32_t route_move_pixels(std::uint32_t count, ConvertState* state) {
  if (state->route_check_on) {
    return move_pixels_with(state, count, [state] { return read_decoded(state); },
                            [state](std::int32_t pixel) {
                              route_check_byte(state, pixel);
                              return write_encoded(pixel, state);
                            });
  }
  LzwState* lzw = state->lzw_state;
  ModelV20* model = state->model_v20;
  if (state->input_coder == CODER_V20 && state->output_coder == CODER_GIF) {
    return move_pixels_with(state, count, [model] { return model20_decode_byte(model); },
                            [lzw](std::int32_t pixel) { return lzw_encode_pixel(pixel, lzw); });
  }
  if (state->input_coder == CODER_GIF && state->output_coder == CODER_V20) {
    return move_pixels_with(state, count, [lzw] { return lzw_pop_pixel(lzw); },
                            [model](std::int32_t pixel) { return model20_encode_byte(pixel, model); });
  }
  return move_pixels_with(state, count, [state] { return read_decoded(state); },
                          [state](std::int32_t pixel) { return write_encoded(pixel, state); });
}

std::int32_t copy_verbatim(FileStream* input, FileStream* output) {
  for (;;) {
    const std::int32_t byte = stream_read_byte(input);
    if (byte == -1) return 1;
    if (stream_write_byte(byte, output) == -1) return 0;
  }
}
