// Stream routing: for every byte the GIF walker reads or writes, where it
// really comes from or goes to: the raw file, the LZW codec (pixels of a GIF)
// or one of the two models (anything in a QND file).
#pragma once

#include <cstdint>

#include "stream/file_stream.h"

struct LzwState;
struct ModelV11;
struct ModelV20;

// The single coding records of the run, made at start-up and reused for every
// image and file.
extern LzwState* lzw_state;
extern ModelV11* model_v11;
extern ModelV20* model_v20;

// 0: GIF read raw (pixels through the LZW decoder); 1: QND version 1.1;
// 2: QND version 2.0. Set by the driver once per file.
extern std::int32_t input_coder;
// 0: GIF written raw (pixels through the LZW encoder); 1: QND 1.1; 2: QND 2.0.
extern std::int32_t output_coder;
// 1 while the pixel rows of one image are being moved.
extern std::int32_t in_image;
