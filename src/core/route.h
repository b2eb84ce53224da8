// The routing's own record of a conversion (core/routing.h): the models and
// loops chosen for its two sides, where the image at hand stands, and the
// check's hash. Only the routing writes it.
#pragma once

#include <cstdint>

namespace quendril {

struct ConvertState;
struct ModelOps;

// What a move of pixels found (route_move_pixels).
enum RoutePixels : std::int32_t {
  ROUTE_PIXELS_MOVED = 0,
  ROUTE_PIXELS_UNREAD = 1,        // the input ended or failed
  ROUTE_PIXELS_UNWRITTEN = 2,     // the output refused a pixel
  ROUTE_PIXELS_INVALID = 3,       // a decoded pixel too large for the image
  ROUTE_PIXELS_OUTSIDE_BITS = 4,  // an input pixel at or above the image's bound
};

// The check of a new file before the old one is removed: while the route's
// check_on is set, every byte given to the output's target (after the
// header, pixels before their LZW coding) is added to its check_hash, a
// 64-bit FNV-1a hash.
// Moving the bytes of a file and then of its decoded result gives the same
// hash exactly when the same bytes were moved.
inline constexpr std::uint64_t ROUTE_CHECK_START = 0xCBF29CE484222325u;

// The model of a coded side: the operations of its version
// (core/model_ops.h) with its record; none for a GIF side or no output.
struct RouteModelSide {
  const ModelOps* ops;
  void* model;
};

// The routing's own part (core/routing.h), set as the coding and each image
// begin.
struct ConvertRoute {
  // Each side's model, its block move and the pixel loop between the two
  // sides, chosen once from their kinds as the coding begins
  // (route_begin_coding), so that no byte asks for a version again; the loop
  // without and with the check's hash.
  RouteModelSide input_model;
  RouteModelSide output_model;
  std::uint32_t (*read_block)(std::uint8_t* buffer, std::uint32_t count, ConvertState* state);
  std::uint32_t (*write_block)(const std::uint8_t* buffer, std::uint32_t count, ConvertState* state);
  RoutePixels (*move_pixels[2])(std::uint32_t count, ConvertState* state);
  bool in_image;  // while the pixel rows of one image are being moved
  // Which LZW direction the helper runs for the image at hand (an
  // LzwHelperJobKind), 0 while none.
  std::int32_t lzw_on_helper;
  // Within an image: the pixels read from the input's source, and those the
  // output's target has surely taken (see route_pixels_written); the largest
  // pixel value an LZW encoder on the helper accepts.
  std::int64_t pixels_read;
  std::int64_t pixels_written;
  std::int32_t pixel_limit;
  // Within an image: the smallest input pixel value refused, for a GIF whose
  // code size is wider than its bits per pixel; 0 while nothing is checked.
  std::int32_t input_pixel_bound;
  // The check's hash (route_start_check), and whether bytes go into it.
  bool check_on = false;
  std::uint64_t check_hash = ROUTE_CHECK_START;
};

}  // namespace quendril
