// The GIF structure walker: moves every byte of a GIF's content, from the
// logical screen descriptor to the trailer, from the state's input to its
// output through the stream routing, and tells each image's progress to the
// state's progress callback.
#pragma once

#include <cstdint>

#include "core/convert_state.h"

namespace quendril {

// The largest image width and height accepted; a larger image is refused
// with "image size out of range".
inline constexpr std::int32_t MAX_IMAGE_SIDE = 3072;

// Walks the content that follows the six header bytes. Called after
// route_begin_coding and before route_end_coding. Adds 1 to *image_count for
// every image met. Gives 0 once the trailer has been moved; on failure the
// state holds the status and message and the result is -1. Refuses images
// wider or taller than MAX_IMAGE_SIDE pixels (or empty), code sizes that do not match the
// bits per pixel, and any byte other than ',', '!' and ';' where a block
// starts.
std::int32_t transfer_gif(ConvertState* state, std::int32_t* image_count);

}  // namespace quendril
