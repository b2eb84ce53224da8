#include "core/routing.h"

#include "core/idle_check.h"
#include "core/lzw_helper.h"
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

namespace {

// Whether the LZW side of an image of `pixels` pixels goes to the helper
// thread: where the state has one (a build with it), as lzw_threads says,
// for a large image, and where one side alone is a GIF (so that the helper
// has one direction to run).
bool lzw_goes_to_helper(ConvertState* state, std::int64_t pixels) {
  if (state->lzw_helper == nullptr || state->lzw_threads == LZW_THREAD_NEVER || pixels < state->lzw_thread_min_pixels ||
      (state->input_coder == CODER_GIF) == (state->output_coder == CODER_GIF))
    return false;
  if (state->lzw_threads == LZW_THREAD_WHEN_IDLE && !convert_processor_idle(state)) return false;
  return lzw_helper_ready(state->lzw_helper) == 0;
}

// Gives the LZW record and its stream back to this thread, where the helper
// has them: after the last pixel, or when the image fails. Where the helper
// encodes, the pixels it took are then known for certain.
void take_back_from_helper(ConvertState* state) {
  const std::int32_t job = state->lzw_on_helper;
  state->lzw_on_helper = 0;
  if (job == LZW_JOB_DECODE) lzw_helper_end_decoding(state->lzw_helper);
  if (job == LZW_JOB_ENCODE) {
    lzw_helper_end_encoding(state->lzw_helper);
    state->pixels_written = lzw_helper_pixels_encoded(state->lzw_helper);
  }
}

}  // namespace

void route_begin_image(ConvertState* state, std::int32_t code_size, std::int32_t bits_per_pixel, std::int64_t pixels,
                       std::int32_t pixel_bound) {
  FileStream* input = state->input;
  FileStream* output = state->output;
  state->in_image = 1;
  state->pixels_read = 0;
  state->pixels_written = 0;
  state->input_pixel_bound = pixel_bound;
  if (state->input_coder == CODER_GIF) lzw_decode_begin(state->lzw_state, input, code_size);
  if (state->output_coder == CODER_GIF) lzw_encode_begin(state->lzw_state, output, code_size);
  if (state->input_coder == CODER_V20 || state->output_coder == CODER_V20) model20_set_pixel_bits(state->model_v20, bits_per_pixel);
  state->pixel_limit = state->output_coder == CODER_GIF ? state->lzw_state->clear_code : 256;
  if (!lzw_goes_to_helper(state, pixels)) return;
  if (state->input_coder == CODER_GIF) {
    state->lzw_on_helper = LZW_JOB_DECODE;
    lzw_helper_start_decoding(state->lzw_helper, pixels);
  } else {
    state->lzw_on_helper = LZW_JOB_ENCODE;
    lzw_helper_start_encoding(state->lzw_helper);
  }
}

std::int32_t route_finish_pixels(ConvertState* state) {
  if (state->lzw_on_helper != LZW_JOB_ENCODE) return ROUTE_PIXELS_MOVED;
  take_back_from_helper(state);
  return lzw_helper_refused(state->lzw_helper) ? ROUTE_PIXELS_UNWRITTEN : ROUTE_PIXELS_MOVED;
}

void route_abandon_image(ConvertState* state) { take_back_from_helper(state); }

std::int64_t route_pixels_written(const ConvertState* state) {
  if (state->lzw_on_helper == LZW_JOB_ENCODE) return lzw_helper_pixels_encoded(state->lzw_helper);
  return state->pixels_written;
}

std::int32_t route_end_image(ConvertState* state) {
  take_back_from_helper(state);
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
    if (state->in_image) {
      if (state->lzw_on_helper != 0) return lzw_helper_take(state->lzw_helper);
      return lzw_pop_pixel(state->lzw_state);
    }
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

// What a read gives for a pixel at or above the input's bound.
constexpr std::int32_t PIXEL_OUTSIDE_BOUND = -2;

std::int32_t unread_result(std::int32_t pixel) {
  return pixel == PIXEL_OUTSIDE_BOUND ? ROUTE_PIXELS_OUTSIDE_BITS : ROUTE_PIXELS_UNREAD;
}

// One loop per pair of sides, so that neither choice is made again per pixel.
template <typename Read, typename Write>
std::int32_t move_pixels_with(const ConvertState* state, std::uint32_t count, Read read, Write write) {
  std::uint32_t i = 0;
  std::int32_t refused = 0;
  for (; i < count; ++i) {
    const std::int32_t pixel = read();
    if (pixel < 0) return unread_result(pixel);
    if (write(pixel) < 0) {
      refused = pixel;
      break;
    }
  }
  if (i == count) return ROUTE_PIXELS_MOVED;
  for (++i; i < count; ++i) {
    const std::int32_t pixel = read();
    if (pixel < 0) return unread_result(pixel);
  }
  return pixel_fits_output(state, refused) ? ROUTE_PIXELS_UNWRITTEN : ROUTE_PIXELS_INVALID;
}

// The pixels of a row to the LZW encoder on the helper. The encoder is a
// block or more behind, so this side checks what it can itself (a pixel too
// large for the image is put no further), and where the outcome depends on
// the encoder (a read failure, a refusal so far) it waits for the encoder to
// take all it was given, to find out what reading all pixels first and then
// writing them would have told: a refusal in an earlier row comes first, a
// read failure before a refusal in the same row.
template <bool check, typename Read>
std::int32_t move_pixels_to_helper(ConvertState* state, std::uint32_t count, Read read) {
  LzwHelper* helper = state->lzw_helper;
  const std::int32_t limit = state->pixel_limit;
  const std::int64_t row_start = state->pixels_read;
  state->pixels_read += count;
  bool unread = false;
  bool invalid = false;
  // The place in the block in locals: the model's stores could alias the
  // record's pointers and have them reloaded for every pixel.
  std::uint8_t* at = helper->pixel;
  std::uint8_t* end = helper->pixel_end;
  std::uint32_t i = 0;
  for (; i < count; ++i) {
    const std::int32_t pixel = read();
    if (pixel < 0) {
      unread = true;
      break;
    }
    if constexpr (check) route_check_byte(state, pixel);
    if (pixel >= limit) {
      invalid = true;
      break;
    }
    *at++ = static_cast<std::uint8_t>(pixel);
    if (at == end) {
      helper->pixel = at;
      lzw_helper_put_block(helper);
      at = helper->pixel;
      end = helper->pixel_end;
    }
  }
  helper->pixel = at;
  if (invalid) {
    for (++i; i < count && !unread; ++i) unread = read() < 0;
  }
  if (!unread && !invalid && !lzw_helper_refused(helper)) return ROUTE_PIXELS_MOVED;
  take_back_from_helper(state);
  const bool refused = lzw_helper_refused(helper);
  if (refused && state->pixels_written < row_start) return ROUTE_PIXELS_UNWRITTEN;
  if (unread) return ROUTE_PIXELS_UNREAD;
  return refused ? ROUTE_PIXELS_UNWRITTEN : ROUTE_PIXELS_INVALID;
}

// The decoded pixels from the helper, with the place in its block in locals
// for the same reason.
template <typename Write>
std::int32_t move_pixels_from_helper(const ConvertState* state, std::uint32_t count, Write write) {
  LzwHelper* helper = state->lzw_helper;
  std::uint8_t* at = helper->pixel;
  std::uint8_t* end = helper->pixel_end;
  const auto read = [helper, &at, &end]() -> std::int32_t {
    if (at != end) return *at++;
    helper->pixel = at;
    const std::int32_t pixel = lzw_helper_take_block(helper);
    at = helper->pixel;
    end = helper->pixel_end;
    return pixel;
  };
  const std::int32_t moved = move_pixels_with(state, count, read, write);
  helper->pixel = at;
  return moved;
}

// The pixels of a GIF whose code size is wider than its bits, each checked
// against the bound before it goes on. Such files are rare, so this one loop
// serves every pair of sides and the check's hash.
std::int32_t move_bounded_pixels(std::uint32_t count, ConvertState* state) {
  const std::int32_t bound = state->input_pixel_bound;
  return move_pixels_with(state, count,
                          [state, bound] {
                            const std::int32_t pixel = read_decoded(state);
                            return pixel >= bound ? PIXEL_OUTSIDE_BOUND : pixel;
                          },
                          [state](std::int32_t pixel) {
                            if (state->route_check_on) route_check_byte(state, pixel);
                            return write_encoded(pixel, state);
                          });
}

std::int32_t move_pixels_on_one_thread(std::uint32_t count, ConvertState* state) {
  if (state->input_pixel_bound != 0) return move_bounded_pixels(count, state);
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
    if (state->lzw_on_helper != 0) {
      return move_pixels_from_helper(state, count,
                                     [model](std::int32_t pixel) { return model20_encode_byte(pixel, model); });
    }
    return move_pixels_with(state, count, [lzw] { return lzw_pop_pixel(lzw); },
                            [model](std::int32_t pixel) { return model20_encode_byte(pixel, model); });
  }
  return move_pixels_with(state, count, [state] { return read_decoded(state); },
                          [state](std::int32_t pixel) { return write_encoded(pixel, state); });
}

}  // namespace

std::int32_t route_move_pixels(std::uint32_t count, ConvertState* state) {
  if (state->lzw_on_helper == LZW_JOB_ENCODE) {
    const auto read = [state] { return read_decoded(state); };
    if (state->route_check_on) return move_pixels_to_helper<true>(state, count, read);
    if (state->input_coder == CODER_V20) {
      ModelV20* model = state->model_v20;
      return move_pixels_to_helper<false>(state, count, [model] { return model20_decode_byte(model); });
    }
    return move_pixels_to_helper<false>(state, count, read);
  }
  const std::int32_t moved = move_pixels_on_one_thread(count, state);
  state->pixels_read += count;
  if (moved == ROUTE_PIXELS_MOVED) state->pixels_written += count;
  return moved;
}

std::int32_t copy_verbatim(FileStream* input, FileStream* output) {
  for (;;) {
    const std::int32_t byte = stream_read_byte(input);
    if (byte == -1) return 1;
    if (stream_write_byte(byte, output) == -1) return 0;
  }
}
