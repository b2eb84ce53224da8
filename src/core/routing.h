// Stream routing: for every byte the GIF walker reads or writes, where it
// really comes from or goes to: the raw stream, the LZW codec (pixels of a
// GIF) or one of the two models (anything in a QND file). The sides are the
// state's input and output streams, and their kinds its input_coder and
// output_coder; route_begin_coding turns each kind into the side's model
// (core/model_ops.h) and the pair into one pixel loop, once, so no byte asks
// for a version again.
#pragma once

#include <cstdint>

#include "core/convert_state.h"

namespace quendril {

// Chooses each side's model and the pixel loop from the kinds, then starts
// the models of this conversion's coded sides: the decoding model on the
// input, then the encoding model on the output (each begin resets its
// model). in_image becomes 0, and no pixel bound is set. Gives 0, or -1
// when a model cannot start.
std::int32_t route_begin_coding(ConvertState* state);

// Finishes the models that route_begin_coding started, decoding side first.
// Gives 0, or -1 when a model cannot finish (the closing bits not written).
std::int32_t route_end_coding(ConvertState* state);

// Brackets the pixel rows of one image, after its LZW code-size byte has been
// moved: starts the LZW decoder (GIF input) or encoder (GIF output) and, with
// a version 2.0 side, the model's pixel mode for the image's bits per pixel.
// An image of many `pixels` may have its LZW side run on the conversion's
// helper thread (core/lzw_helper.h) until route_end_image or
// route_abandon_image; nothing changes in what is read, written or told.
// `code_size` is the one the input gives (a GIF's LZW data are decoded by
// it). A `pixel_bound` above 0 refuses every input pixel of that value or
// more (ROUTE_PIXELS_OUTSIDE_BITS), for a GIF whose code size is wider than
// its bits per pixel; 0 checks nothing.
void route_begin_image(ConvertState* state, std::int32_t code_size, std::int32_t bits_per_pixel, std::int64_t pixels,
                       std::int32_t pixel_bound);

// After the image's last row: waits until an LZW encoder on the helper has
// taken every pixel, and gives ROUTE_PIXELS_UNWRITTEN when it refused one
// (a failed output), else ROUTE_PIXELS_MOVED.
RoutePixels route_finish_pixels(ConvertState* state);

// The pixels of the image that the output's target has surely taken so far,
// in whole rows or not: all those of the rows moved where the target is on
// this thread; where an LZW encoder on the helper lags behind, those it has
// taken, and after a refusal exactly those before it. So the rows counted
// here are the ones that writing each pixel as it is read would have
// finished.
std::int64_t route_pixels_written(const ConvertState* state);

// Ends an image whose rows failed: the helper, where it runs, lets go of the
// LZW record and the streams (for the failure's report to look at them).
void route_abandon_image(ConvertState* state);

// Ends an image: checks the end of the GIF's LZW data or completes the LZW data
// written, then leaves the model's pixel mode. Gives 0, or -1 when the LZW side
// fails (then the pixel mode is left as it is; the next file resets it).
std::int32_t route_end_image(ConvertState* state);

// The next byte of the input, 0..255, from the raw stream, the LZW decoder or
// the input's model; -1 at the end of the data or on any error.
std::int32_t route_read_byte(ConvertState* state);

// Reads up to count bytes from the same source as route_read_byte and gives
// the number delivered; a short count means the source ended or failed.
std::uint32_t route_read_block(std::uint8_t* buffer, std::uint32_t count, ConvertState* state);

// Puts one byte to the raw stream, the LZW encoder or the output's model.
// Gives 0 or more on success, -1 on failure.
std::int32_t route_write_byte(std::int32_t byte, ConvertState* state);

// Puts count bytes through the same target as route_write_byte and gives the
// number accepted before the first failure.
std::uint32_t route_write_block(const std::uint8_t* buffer, std::uint32_t count, ConvertState* state);

// Moves `count` pixels of the current image from the input's source to the
// output's target, each written as soon as it is read, so that the decoding of
// one side and the coding of the other overlap. The result is the one of
// reading all `count` pixels first and then writing them: a read failure
// anywhere among them is told before a write failure, and after a refused
// write the rest are still read (and dropped) to find out. A pixel that a GIF
// output refuses because it does not fit the image's code size came out of a
// damaged input, and is told as ROUTE_PIXELS_INVALID.
RoutePixels route_move_pixels(std::uint32_t count, ConvertState* state);

inline void route_check_byte(ConvertState* state, std::int32_t byte) {
  state->route.check_hash = (state->route.check_hash ^ static_cast<std::uint8_t>(byte)) * 0x100000001B3u;
}

// Starts the check's hash afresh, with bytes going into it or not
// (core/route.h); route_end_check stops it and gives it.
inline void route_start_check(ConvertState* state, bool on) {
  state->route.check_on = on;
  state->route.check_hash = ROUTE_CHECK_START;
}

inline std::uint64_t route_end_check(ConvertState* state) {
  state->route.check_on = false;
  return state->route.check_hash;
}

}  // namespace quendril
