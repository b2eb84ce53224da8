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

// What a side of the conversion is, and so which codec its bytes go through.
enum CoderKind : std::int32_t {
  CODER_GIF = 0,  // a GIF, raw (pixels through the LZW decoder or encoder)
  CODER_V11 = 1,  // a QND file of version 1.1, through model_v11
  CODER_V20 = 2,  // a QND file of version 2.0, through model_v20
  CODER_NONE = 3, // output only: nothing is written; the bytes are only checked
};

// The kinds of this file's sides, set by the driver once per file.
extern std::int32_t input_coder;
extern std::int32_t output_coder;
// 1 while the pixel rows of one image are being moved.
extern std::int32_t in_image;

// Starts the models of this file's coded sides: the decoding model on the
// input, then the encoding model on the output (each begin resets its model).
// in_image becomes 0. Gives 0, or -1 when a model cannot start.
std::int32_t route_begin_coding(FileStream* input, FileStream* output);

// Finishes the models that route_begin_coding started, decoding side first.
// Gives 0, or -1 when a model cannot finish (the closing bits not written).
std::int32_t route_end_coding();

// Brackets the pixel rows of one image, after its LZW code-size byte has been
// moved: starts the LZW decoder (GIF input) or encoder (GIF output) and, with
// a version 2.0 side, the model's pixel mode for the image's bits per pixel.
void route_begin_image(FileStream* input, FileStream* output, std::int32_t code_size,
                       std::int32_t bits_per_pixel);

// Ends an image: checks the end of the GIF's LZW data or completes the LZW data
// written, then leaves the model's pixel mode. Gives 0, or -1 when the LZW side
// fails (then the pixel mode is left as it is; the next file resets it).
std::int32_t route_end_image();

// The next byte of the input, 0..255, from the raw file, the LZW decoder or
// the input's model; -1 at the end of the data or on any error.
std::int32_t route_read_byte(FileStream* input);

// Reads up to count bytes from the same source as route_read_byte and gives
// the number delivered; a short count means the source ended or failed.
std::uint32_t route_read_block(std::uint8_t* buffer, std::uint32_t count, FileStream* input);

// Puts one byte to the raw file, the LZW encoder or the output's model. Gives
// 0 or more on success, -1 on failure.
std::int32_t route_write_byte(std::int32_t byte, FileStream* output);

// Puts count bytes through the same target as route_write_byte and gives the
// number accepted before the first failure.
std::uint32_t route_write_block(const std::uint8_t* buffer, std::uint32_t count, FileStream* output);

// What route_move_pixels found.
inline constexpr std::int32_t ROUTE_PIXELS_MOVED = 0;
inline constexpr std::int32_t ROUTE_PIXELS_UNREAD = 1;    // the input ended or failed
inline constexpr std::int32_t ROUTE_PIXELS_UNWRITTEN = 2;  // the output refused a pixel
inline constexpr std::int32_t ROUTE_PIXELS_INVALID = 3;    // a decoded pixel too large for the image

// Moves `count` pixels of the current image from the input's source to the
// output's target, each written as soon as it is read, so that the decoding of
// one side and the coding of the other overlap. The result is the one of
// reading all `count` pixels first and then writing them: a read failure
// anywhere among them is told before a write failure, and after a refused
// write the rest are still read (and dropped) to find out. A pixel that a GIF
// output refuses because it does not fit the image's code size came out of a
// damaged input, and is told as ROUTE_PIXELS_INVALID.
std::int32_t route_move_pixels(std::uint32_t count, FileStream* input, FileStream* output);

// The check of a new file before -R removes the old one: while route_check_on
// is set, every byte given to the output's target (after the header, pixels
// before their LZW coding) is added to route_check_hash, a 64-bit FNV-1a hash.
// Moving the bytes of a file and then of its decoded result gives the same
// hash exactly when the same bytes were moved.
inline constexpr std::uint64_t ROUTE_CHECK_START = 0xCBF29CE484222325u;
extern std::int32_t route_check_on;
extern std::uint64_t route_check_hash;

inline void route_check_byte(std::int32_t byte) {
  route_check_hash = (route_check_hash ^ static_cast<std::uint8_t>(byte)) * 0x100000001B3u;
}

// Copies the rest of a raw input to a raw output, byte by byte. Gives 1 when
// the input was copied to its end (or a read failed: they are not told apart),
// 0 when a write failed. The caller that must know the copy whole compares
// the positions with the file's size.
std::int32_t copy_verbatim(FileStream* input, FileStream* output);
