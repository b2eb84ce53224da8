#include "core/gif_walker.h"

#include "core/routing.h"
#include "lzw/lzw_state.h"

namespace quendril {

namespace {

constexpr std::int32_t SCREEN_DESCRIPTOR_SIZE = 7;
constexpr std::int32_t IMAGE_DESCRIPTOR_SIZE = 9;
constexpr std::int32_t COLOR_MAP_FLAG = 0x80;

void tell(ConvertState* state, const quendril_progress& progress) {
  if (state->progress != nullptr) state->progress(state->progress_opaque, &progress);
}

// What every progress event of one image tells: which image it is and its
// size and depth.
quendril_progress image_progress(std::int32_t image, std::int32_t width, std::int32_t height, std::int32_t bits) {
  quendril_progress progress{};
  progress.event = QUENDRIL_EVENT_IMAGE;
  progress.image = image;
  progress.width = width;
  progress.height = height;
  progress.bits_per_pixel = bits;
  progress.pixels_total = static_cast<long long>(width) * height;
  return progress;
}

// Takes the event by value, so the caller's image event keeps its own kind and can be used again
// for the next row.
void tell_pixels(ConvertState* state, quendril_progress progress, std::int64_t done) {
  progress.event = QUENDRIL_EVENT_PIXELS;
  progress.pixels_done = done;
  tell(state, progress);
}

// A map has 2^bits entries of three bytes: 1 bit gives 6 bytes, 8 bits give 768.
std::int32_t color_map_size(std::int32_t bits) { return 3 << bits; }

// The LZW code size that a QND file holds for an image of `bits` bits per
// pixel, and that a restored GIF is written with.
std::int32_t format_code_size(std::int32_t bits) { return bits < LZW_MIN_CODE_SIZE ? LZW_MIN_CODE_SIZE : bits; }

// What move_pixels gives: every pixel moved, a failure it has told, or a
// pixel outside the image's bits, which the caller tells.
enum class ImagePixels { moved, failed, outside_bits };

// A conversion asked to end (convert_cancel) stops at the next row or block.
std::int32_t cancel_failure(ConvertState* state) { return convert_fail(state, QUENDRIL_CANCELLED, "cancelled"); }

std::int32_t code_size_failure(ConvertState* state, std::int32_t code_size) {
  const quendril_status status = code_size < 0 ? convert_reading_status(state) : QUENDRIL_DAMAGED;
  return convert_fail(state, status, "invalid number of data bits in image (%d)", code_size);
}

// The end of an image's LZW data: with a GIF input its end code is checked,
// with a GIF output the data are completed and written.
std::int32_t end_image_failure(ConvertState* state) {
  if (state->output_coder == CODER_GIF && state->output->failed != STREAM_OK)
    return convert_fail_writing(state, "error detected at end of image pixels");
  return convert_fail_reading(state, "error detected at end of image pixels");
}

// Moves n raw structure bytes through the front of header_buffer.
std::int32_t move_bytes(ConvertState* state, std::int32_t n, const char* read_message, const char* write_message) {
  const auto count = static_cast<std::uint32_t>(n);
  if (route_read_block(state->header_buffer, count, state) != count) return convert_fail_reading(state, read_message);
  if (route_write_block(state->header_buffer, count, state) != count) return convert_fail_writing(state, write_message);
  return 0;
}

// The progress of an image's rows is told as the output takes them: at once
// where it is written on this thread, later where the LZW encoder runs on the
// helper, and in either case only for rows the output has taken whole, so
// that the same rows are told before a failure.
struct RowsTold {
  // Refers to the caller's event, so a RowsTold must not outlive it.
  const quendril_progress& image;
  std::int32_t rows;  // rows whose progress has been told (or passed over)
};

void tell_rows_written(ConvertState* state, RowsTold* told) {
  const std::int64_t written = route_pixels_written(state);
  const std::int32_t width = told->image.width;
  const std::int32_t height = told->image.height;
  // A row counts only when its last pixel is written: at width 100 with 250 pixels written, rows 0
  // and 1 are passed and row 2 waits for 300.
  while (told->rows < height && static_cast<std::int64_t>(told->rows + 1) * width <= written) {
    const std::int32_t row = told->rows++;
    // Every fourth row and the last are shown: a height of 10 tells rows 0, 4, 8 and 9, the last
    // with all the pixels done.
    if (row % 4 == 0 || row == height - 1) tell_pixels(state, told->image, static_cast<std::int64_t>(row + 1) * width);
  }
}

ImagePixels move_pixels(ConvertState* state, const quendril_progress& image) {
  const auto row_size = static_cast<std::uint32_t>(image.width);
  RowsTold told{image, 0};
  tell_pixels(state, image, 0);
  for (std::int32_t row = 0; row < image.height; ++row) {
    if (convert_cancelled(state)) {
      cancel_failure(state);
      return ImagePixels::failed;
    }
    const RoutePixels moved = route_move_pixels(row_size, state);
    tell_rows_written(state, &told);
    // A pixel too large for its image can only have come from a damaged
    // input, so it is told as a read error, not as the disk's.
    if (moved == ROUTE_PIXELS_OUTSIDE_BITS) return ImagePixels::outside_bits;
    if (moved == ROUTE_PIXELS_UNREAD || moved == ROUTE_PIXELS_INVALID) {
      convert_fail_reading(state, "error detected reading image pixels");
      return ImagePixels::failed;
    }
    if (moved == ROUTE_PIXELS_UNWRITTEN) {
      convert_fail_writing(state, "unable to write image pixels");
      return ImagePixels::failed;
    }
  }
  const RoutePixels finished = route_finish_pixels(state);
  tell_rows_written(state, &told);
  if (finished == ROUTE_PIXELS_UNWRITTEN) {
    convert_fail_writing(state, "unable to write image pixels");
    return ImagePixels::failed;
  }
  return ImagePixels::moved;
}

std::int32_t move_image(ConvertState* state, std::int32_t screen_bits, std::int32_t* image_count) {
  std::uint8_t* descriptor = state->header_buffer;
  if (route_read_block(descriptor, IMAGE_DESCRIPTOR_SIZE, state) != IMAGE_DESCRIPTOR_SIZE)
    return convert_fail_reading(state, "unable to read image descriptor");
  const std::int32_t width = descriptor[4] | (descriptor[5] << 8);
  const std::int32_t height = descriptor[6] | (descriptor[7] << 8);
  const std::int32_t flags = descriptor[8];
  if (width == 0 || width > MAX_IMAGE_SIDE || height == 0 || height > MAX_IMAGE_SIDE)
    return convert_fail(state, QUENDRIL_IMAGE_SIZE, "image size out of range (%dx%d)", width, height);
  const bool local_map = (flags & COLOR_MAP_FLAG) != 0;
  const std::int32_t bits = local_map ? (flags & 7) + 1 : screen_bits;
  const std::int32_t map_size = local_map ? color_map_size(bits) : 0;

  ++*image_count;
  const quendril_progress progress = image_progress(*image_count, width, height, bits);
  tell(state, progress);

  const auto map_count = static_cast<std::uint32_t>(map_size);
  if (map_count > 0 && route_read_block(descriptor + IMAGE_DESCRIPTOR_SIZE, map_count, state) != map_count)
    return convert_fail_reading(state, "unable to read image color map");
  const std::uint32_t descriptor_count = IMAGE_DESCRIPTOR_SIZE + map_count;
  if (route_write_block(descriptor, descriptor_count, state) != descriptor_count)
    return convert_fail_writing(state, "unable to write image descriptor");

  // A QND file holds the code size its pixels are coded by; a GIF may have
  // its LZW data written with another one and still hold the same pixels.
  const std::int32_t code_size = route_read_byte(state);
  const std::int32_t held_code_size = format_code_size(bits);
  const bool accepted = code_size == held_code_size ||
                        (state->input_coder == CODER_GIF && code_size >= LZW_MIN_CODE_SIZE && code_size <= LZW_MAX_CODE_SIZE);
  if (!accepted) return code_size_failure(state, code_size);
  if (route_write_byte(held_code_size, state) < 0)
    return convert_fail_writing(state, "unable to write image data bits");

  // Under a code size wider than the bits, the LZW data can carry values
  // that the colour table's bits cannot: those are checked for as they come.
  const std::int32_t pixel_bound = code_size > held_code_size ? 1 << bits : 0;
  route_begin_image(state, code_size, bits, static_cast<std::int64_t>(width) * height, pixel_bound);
  const ImagePixels moved = move_pixels(state, progress);
  if (moved != ImagePixels::moved) {
    route_abandon_image(state);
    if (moved == ImagePixels::outside_bits) return code_size_failure(state, code_size);
    return -1;
  }
  if (route_end_image(state) < 0) return end_image_failure(state);
  return 0;
}

std::int32_t move_extension(ConvertState* state) {
  const std::int32_t label = route_read_byte(state);
  if (label < 0) return convert_fail_reading(state, "unexpected end of file");
  if (route_write_byte(label, state) < 0) return convert_fail_writing(state, "unable to write file");
  std::uint8_t* block = state->header_buffer;
  for (;;) {
    if (convert_cancelled(state)) return cancel_failure(state);
    const std::int32_t size = route_read_byte(state);
    if (size < 0) return convert_fail_reading(state, "unexpected end of file");
    block[0] = static_cast<std::uint8_t>(size);
    const auto data_count = static_cast<std::uint32_t>(size);
    if (data_count > 0 && route_read_block(block + 1, data_count, state) != data_count)
      return convert_fail_reading(state, "unable to read extension block");
    if (route_write_block(block, data_count + 1, state) != data_count + 1)
      return convert_fail_writing(state, "unable to write extension block");
    if (size == 0) return 0;
  }
}

}  // namespace

std::int32_t transfer_gif(ConvertState* state, std::int32_t* image_count) {
  if (move_bytes(state, SCREEN_DESCRIPTOR_SIZE, "unable to read screen descriptor",
                 "unable to write screen descriptor") < 0)
    return -1;
  const std::int32_t screen_flags = state->header_buffer[4];
  const std::int32_t screen_bits = (screen_flags & 7) + 1;
  if ((screen_flags & COLOR_MAP_FLAG) != 0 &&
      move_bytes(state, color_map_size(screen_bits), "unable to read global color map",
                 "unable to write global color map") < 0)
    return -1;

  for (;;) {
    if (convert_cancelled(state)) return cancel_failure(state);
    const std::int32_t separator = route_read_byte(state);
    if (separator < 0) return convert_fail_reading(state, "unexpected end of file");
    if (route_write_byte(separator, state) < 0) return convert_fail_writing(state, "unable to write file");
    if (separator == ',') {
      if (move_image(state, screen_bits, image_count) < 0) return -1;
    } else if (separator == '!') {
      if (move_extension(state) < 0) return -1;
    } else if (separator == ';') {
      return 0;
    } else {
      return convert_fail(state, QUENDRIL_DAMAGED, "unexpected character");
    }
  }
}

}  // namespace quendril
