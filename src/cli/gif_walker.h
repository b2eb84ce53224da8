// The GIF structure walker: moves every byte of a GIF's content, from the
// logical screen descriptor to the trailer, from the input to the output
// through the stream routing, and shows each image's progress.
#pragma once

#include <cstdint>

#include "stream/file_stream.h"

// Walks the content that follows the six header bytes. Called after
// route_begin_coding and before route_end_coding. Adds 1 to *image_count for
// every image met. Gives 0 once the trailer has been moved; on failure the
// file's message is in message_buffer and the result is -1. Refuses images
// wider or taller than 3072 pixels (or empty), code sizes that do not match the
// bits per pixel, and any byte other than ',', '!' and ';' where a block
// starts.
std::int32_t transfer_gif(FileStream* input, FileStream* output, std::int32_t* image_count);

// While set, transfer_gif shows nothing on the console: the check of a new
// file walks it a second time, after its lines were shown.
extern std::int32_t walker_quiet;
