/*
 * Copies a GIF's block structure from input to output while checking it, with the route_ calls
 * doing the reading and writing. transfer_gif moves the screen descriptor and global color map,
 * then loops on separator bytes, handing ',' to move_image and '!' to move_extension until ';'
 * ends the walk. Structure bytes pass through the shared header_buffer, so a value needed later
 * must be taken out before the next read. A failing step leaves its text through message_format
 * and returns -1, which the callers pass straight up.
 */
#include "cli/gif_walker.h"

#include <cstdio>

#include "cli/buffers.h"
#include "cli/routing.h"

std::int32_t walker_quiet = 0;

namespace {

constexpr std::int32_t SCREEN_DESCRIPTOR_SIZE = 7;
constexpr std::int32_t IMAGE_DESCRIPTOR_SIZE = 9;
constexpr std::int32_t MAX_IMAGE_SIDE = HEADER_BUFFER_SIZE;
constexpr std::int32_t COLOR_MAP_FLAG = 0x80;

void show(const char* text) {
  if (!walker_quiet) std::fputs(text, stdout);
}

std::int32_t fail(const char* message) {
  message_format("%s", message);
  return -1;
}

// Failures inside an image after its "processing image" text first end that
// console line.
std::int32_t fail_in_image(const char* message) {
  show("\n\t");
  return fail(message);
}

// Three bytes for each of 2^bits colors. The flag bits give 1 to 8 here, so a map takes 6 to 768
// bytes.
std::int32_t color_map_size(std::int32_t bits) { return 3 << bits; }

// Moves n raw structure bytes through the front of header_buffer.
std::int32_t move_bytes(std::int32_t n, FileStream* input, FileStream* output, const char* read_message,
                        const char* write_message) {
  const auto count = static_cast<std::uint32_t>(n);
  if (route_read_block(header_buffer, count, input) != count) return fail(read_message);
  if (route_write_block(header_buffer, count, output) != count) return fail(write_message);
  return 0;
}

// Five backspaces take back the previous text; the tens digit always shows.
void show_progress(std::int64_t done, std::int64_t total) {
  if (walker_quiet) return;
  const auto percent = static_cast<std::int32_t>(done * 100 / total);
  // Five characters go out after the backspaces, so the next call erases exactly this text: 7
  // shows as " 07% " and 100 as "100% ", its tens digit being 10 % 10 = 0.
  std::printf("\b\b\b\b\b%c%c%c%% ", percent == 100 ? '1' : ' ', '0' + (percent / 10) % 10, '0' + percent % 10);
  std::fflush(stdout);
}

std::int32_t move_pixels(std::int32_t width, std::int32_t height, FileStream* input, FileStream* output) {
  const auto row_size = static_cast<std::uint32_t>(width);
  const std::int64_t total = static_cast<std::int64_t>(width) * height;
  std::int64_t done = 0;
  for (std::int32_t row = 0; row < height; ++row) {
    const std::int32_t moved = route_move_pixels(row_size, input, output);
    // A pixel too large for its image can only have come from a damaged
    // input, so it is told as a read error, not as the disk's.
    if (moved == ROUTE_PIXELS_UNREAD || moved == ROUTE_PIXELS_INVALID)
      return fail_in_image("error detected reading image pixels\n");
    if (moved == ROUTE_PIXELS_UNWRITTEN) return fail_in_image("unable to write image pixels\n");
    done += width;
    // Shows every fourth row, and the last one so that the line ends at 100%. In a 320x200 image,
    // row 4 has 1600 of 64000 pixels done and shows 02%.
    if (row % 4 == 0 || row == height - 1) show_progress(done, total);
  }
  return 0;
}

std::int32_t move_image(std::int32_t screen_bits, FileStream* input, FileStream* output, std::int32_t* image_count) {
  if (route_read_block(header_buffer, IMAGE_DESCRIPTOR_SIZE, input) != IMAGE_DESCRIPTOR_SIZE)
    return fail("unable to read image descriptor\n");
  // Sizes are stored low byte first: bytes 0x40, 0x01 give 64 + 256 = 320.
  const std::int32_t width = header_buffer[4] | (header_buffer[5] << 8);
  const std::int32_t height = header_buffer[6] | (header_buffer[7] << 8);
  const std::int32_t flags = header_buffer[8];
  // Refusing a zero side also keeps the pixel total, the divisor in show_progress, from being 0.
  if (width == 0 || width > MAX_IMAGE_SIDE || height == 0 || height > MAX_IMAGE_SIDE) {
    message_format("image size out of range (%dx%d)\n", width, height);
    return -1;
  }
  const bool local_map = (flags & COLOR_MAP_FLAG) != 0;
  const std::int32_t bits = local_map ? (flags & 7) + 1 : screen_bits;
  const std::int32_t map_size = local_map ? color_map_size(bits) : 0;

  ++*image_count;
  if (!walker_quiet) std::printf("\tprocessing image %d, %dx%d, %d bpp: ", *image_count, width, height, bits);

  const auto map_count = static_cast<std::uint32_t>(map_size);
  // The map is read in behind the nine descriptor bytes, so that both leave in one write of at
  // most 9 + 768 = 777 bytes.
  if (map_count > 0 && route_read_block(header_buffer + IMAGE_DESCRIPTOR_SIZE, map_count, input) != map_count)
    return fail_in_image("unable to read image color map\n");
  const std::uint32_t descriptor_count = IMAGE_DESCRIPTOR_SIZE + map_count;
  if (route_write_block(header_buffer, descriptor_count, output) != descriptor_count)
    return fail_in_image("unable to write image descriptor\n");

  const std::int32_t code_size = route_read_byte(input);
  // GIF codes one-bit images with a code size of 2; other depths use the depth itself. A negative
  // result from the read matches neither and is refused here too.
  if (code_size != (bits == 1 ? 2 : bits)) {
    show("\n\t");
    message_format("invalid number of data bits in image (%d)\n", code_size);
    return -1;
  }
  if (route_write_byte(code_size, output) < 0) return fail_in_image("unable to write image data bits\n");

  route_begin_image(input, output, code_size, bits);
  // Five blanks for the first progress text's backspaces to take back.
  show("     ");
  if (move_pixels(width, height, input, output) < 0) return -1;
  show("\n");
  // The console line has just been ended, so this uses fail and not fail_in_image.
  if (route_end_image() < 0) return fail("error detected at end of image pixels\n");
  return 0;
}

std::int32_t move_extension(FileStream* input, FileStream* output) {
  const std::int32_t label = route_read_byte(input);
  if (label < 0) return fail("unexpected end of file\n");
  if (route_write_byte(label, output) < 0) return fail("unable to write file\n");
  for (;;) {
    const std::int32_t size = route_read_byte(input);
    if (size < 0) return fail("unexpected end of file\n");
    header_buffer[0] = static_cast<std::uint8_t>(size);
    const auto data_count = static_cast<std::uint32_t>(size);
    if (data_count > 0 && route_read_block(header_buffer + 1, data_count, input) != data_count)
      return fail("unable to read extension block\n");
    // The size byte and its data go out together, at most 256 bytes. The zero size that ends the
    // extension is written as well before the loop returns.
    if (route_write_block(header_buffer, data_count + 1, output) != data_count + 1)
      return fail("unable to write extension block\n");
    if (size == 0) return 0;
  }
}

}  // namespace

std::int32_t transfer_gif(FileStream* input, FileStream* output, std::int32_t* image_count) {
  if (move_bytes(SCREEN_DESCRIPTOR_SIZE, input, output, "unable to read screen descriptor\n",
                 "unable to write screen descriptor\n") < 0)
    return -1;
  // Must be read before the color map is moved, which overwrites header_buffer.
  const std::int32_t screen_flags = header_buffer[4];
  const std::int32_t screen_bits = (screen_flags & 7) + 1;
  if ((screen_flags & COLOR_MAP_FLAG) != 0 &&
      move_bytes(color_map_size(screen_bits), input, output, "unable to read global color map\n",
                 "unable to write global color map\n") < 0)
    return -1;

  for (;;) {
    const std::int32_t separator = route_read_byte(input);
    if (separator < 0) return fail("unexpected end of file\n");
    if (route_write_byte(separator, output) < 0) return fail("unable to write file\n");
    if (separator == ',') {
      if (move_image(screen_bits, input, output, image_count) < 0) return -1;
    } else if (separator == '!') {
      if (move_extension(input, output) < 0) return -1;
    } else if (separator == ';') {
      return 0;
    } else {
      return fail("unexpected character\n");
    }
  }
}
