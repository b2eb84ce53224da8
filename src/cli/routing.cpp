/*
 * Picks, for each byte passing between input and output, the raw stream, the LZW codec or a model,
 * from the globals input_coder and output_coder. Both kinds must be set before route_begin_coding,
 * and images are then bracketed by route_begin_image and route_end_image until route_end_coding
 * closes the models. In between, in_image switches a GIF side from raw bytes to LZW pixels, while
 * a model side codes both alike. Reads and writes meet in read_decoded and write_encoded, apart
 * from block shortcuts for raw bytes and two direct pixel loops.
 */
#include "cli/routing.h"

#include "lzw/lzw_decoder.h"
#include "lzw/lzw_encoder.h"
#include "lzw/lzw_state.h"
#include "model/model_v11.h"
#include "model/model_v20.h"

LzwState* lzw_state = nullptr;
ModelV11* model_v11 = nullptr;
ModelV20* model_v20 = nullptr;

std::int32_t input_coder = CODER_GIF;
std::int32_t output_coder = CODER_GIF;
std::int32_t in_image = 0;
std::int32_t route_check_on = 0;
// No function here sets the hash back to ROUTE_CHECK_START, so it runs on across images and files
// until a caller resets it.
std::uint64_t route_check_hash = ROUTE_CHECK_START;

// A GIF side needs nothing here, because its LZW coding starts anew with each image. The first
// failure returns at once and leaves a side already begun as it is.
std::int32_t route_begin_coding(FileStream* input, FileStream* output) {
  in_image = 0;
  if (input_coder == CODER_V11 && model11_begin_decode(model_v11, input) < 0) return -1;
  if (input_coder == CODER_V20 && model20_begin_decode(model_v20, input) < 0) return -1;
  if (output_coder == CODER_V11 && model11_begin_encode(model_v11, output) < 0) return -1;
  if (output_coder == CODER_V20 && model20_begin_encode(model_v20, output) < 0) return -1;
  return 0;
}

std::int32_t route_end_coding() {
  if (input_coder == CODER_V11 && model11_finish_decode(model_v11) < 0) return -1;
  if (input_coder == CODER_V20 && model20_finish_decode(model_v20) < 0) return -1;
  if (output_coder == CODER_V11 && model11_finish_encode(model_v11) < 0) return -1;
  if (output_coder == CODER_V20 && model20_finish_encode(model_v20) < 0) return -1;
  return 0;
}

void route_begin_image(FileStream* input, FileStream* output, std::int32_t code_size,
                       std::int32_t bits_per_pixel) {
  in_image = 1;
  if (input_coder == CODER_GIF) lzw_decode_begin(lzw_state, input, code_size);
  if (output_coder == CODER_GIF) lzw_encode_begin(lzw_state, output, code_size);
  if (input_coder == CODER_V20 || output_coder == CODER_V20) model20_set_pixel_bits(model_v20, bits_per_pixel);
}

std::int32_t route_end_image() {
  // Cleared before the calls that can fail, so a GIF side is back on raw bytes even when -1 is
  // returned.
  in_image = 0;
  if (input_coder == CODER_GIF && lzw_decode_end(lzw_state) < 0) return -1;
  if (output_coder == CODER_GIF && lzw_encode_end(lzw_state) < 0) return -1;
  if (input_coder == CODER_V20 || output_coder == CODER_V20) model20_end_pixels(model_v20);
  return 0;
}

namespace {

// The byte source other than the raw file outside an image: the pixels of a
// GIF's image, or the input's model.
inline std::int32_t read_decoded(FileStream* input) {
  if (input_coder == CODER_GIF) {
    if (in_image) return lzw_pop_pixel(lzw_state);
    return stream_read_byte(input);
  }
  if (input_coder == CODER_V20) return model20_decode_byte(model_v20);
  // Whatever is neither GIF nor version 2.0 ends up here, so CODER_NONE must not be set as the
  // input kind.
  return model11_decode_byte(model_v11);
}

// The write side tests the models before in_image: inside an image of a QND
// output the pixels go to the model, not to an LZW encoder.
inline std::int32_t write_encoded(std::int32_t byte, FileStream* output) {
  if (output_coder == CODER_V20) return model20_encode_byte(byte, model_v20);
  if (output_coder == CODER_V11) return model11_encode_byte(byte, model_v11);
  // Handing the byte back counts as success, since callers take only a negative result as failure.
  if (output_coder == CODER_NONE) return byte;
  if (in_image) return lzw_encode_pixel(byte, lzw_state);
  return stream_write_byte(byte, output);
}

}  // namespace

std::int32_t route_read_byte(FileStream* input) { return read_decoded(input); }

std::uint32_t route_read_block(std::uint8_t* buffer, std::uint32_t count, FileStream* input) {
  if (input_coder == CODER_GIF && !in_image) return stream_read_block(buffer, count, input);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::int32_t byte = read_decoded(input);
    // Tested before the store: if the third read fails, i is 2 and only buffer[0] and buffer[1]
    // have been filled.
    if (byte < 0) return i;
    buffer[i] = static_cast<std::uint8_t>(byte);
  }
  return count;
}

std::int32_t route_write_byte(std::int32_t byte, FileStream* output) {
  if (route_check_on) route_check_byte(byte);
  return write_encoded(byte, output);
}

std::uint32_t route_write_block(const std::uint8_t* buffer, std::uint32_t count, FileStream* output) {
  // The whole block is hashed before any of it is written, so after a short write the hash also
  // covers bytes that were not accepted.
  if (route_check_on) {
    for (std::uint32_t i = 0; i < count; ++i) route_check_byte(buffer[i]);
  }
  if (output_coder == CODER_GIF && !in_image) return stream_write_block(buffer, count, output);
  for (std::uint32_t i = 0; i < count; ++i) {
    if (write_encoded(buffer[i], output) < 0) return i;
  }
  return count;
}

namespace {

// Only an LZW encoder refuses a pixel for its value; the models take 0..255.
bool pixel_fits_output(std::int32_t pixel) {
  // With a clear_code of 4, pixels 0 to 3 fit and a pixel of 4 does not.
  return output_coder != CODER_GIF || pixel < lzw_state->clear_code;
}

// One loop per pair of sides, so that neither choice is made again per pixel.
template <typename Read, typename Write>
std::int32_t move_pixels_with(std::uint32_t count, Read read, Write write) {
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
  // A refused write breaks out with i still below count, so equality means that all pixels were
  // moved; a count of 0 also ends here.
  if (i == count) return ROUTE_PIXELS_MOVED;
  // The refused pixel has already been read, so the draining starts one further on: with count 5
  // and a refusal at i = 2, pixels 3 and 4 are still read.
  for (++i; i < count; ++i) {
    if (read() < 0) return ROUTE_PIXELS_UNREAD;
  }
  return pixel_fits_output(refused) ? ROUTE_PIXELS_UNWRITTEN : ROUTE_PIXELS_INVALID;
}

}  // namespace

std::int32_t route_move_pixels(std::uint32_t count, FileStream* input, FileStream* output) {
  // Only pixels offered to the output are hashed, a refused one included; those drained after it
  // are not.
  if (route_check_on) {
    return move_pixels_with(count, [input] { return read_decoded(input); },
                            [output](std::int32_t pixel) {
                              route_check_byte(pixel);
                              return write_encoded(pixel, output);
                            });
  }
  // This pair and the next call the codecs without testing in_image, so they rely on
  // route_begin_image having started the LZW side.
  if (input_coder == CODER_V20 && output_coder == CODER_GIF) {
    return move_pixels_with(count, [] { return model20_decode_byte(model_v20); },
                            [](std::int32_t pixel) { return lzw_encode_pixel(pixel, lzw_state); });
  }
  if (input_coder == CODER_GIF && output_coder == CODER_V20) {
    return move_pixels_with(count, [] { return lzw_pop_pixel(lzw_state); },
                            [](std::int32_t pixel) { return model20_encode_byte(pixel, model_v20); });
  }
  return move_pixels_with(count, [input] { return read_decoded(input); },
                          [output](std::int32_t pixel) { return write_encoded(pixel, output); });
}

// Uses the streams directly, past the coder kinds and in_image, and adds nothing to
// route_check_hash.
std::int32_t copy_verbatim(FileStream* input, FileStream* output) {
  for (;;) {
    const std::int32_t byte = stream_read_byte(input);
    if (byte == -1) return 1;
    if (stream_write_byte(byte, output) == -1) return 0;
  }
}
