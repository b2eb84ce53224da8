#include "core/routing.h"

#include <type_traits>

#include "core/idle_check.h"
#include "core/lzw_helper.h"
#include "system/processors.h"
#include "lzw/lzw_decoder.h"
#include "lzw/lzw_encoder.h"
#include "lzw/lzw_state.h"
#include "core/version_table.h"

namespace quendril {

namespace {

void choose_sides(ConvertState* state);

}  // namespace

std::int32_t route_begin_coding(ConvertState* state) {
  state->route.in_image = false;
  state->route.input_pixel_bound = 0;
  choose_sides(state);
  const RouteModelSide& in = state->route.input_model;
  const RouteModelSide& out = state->route.output_model;
  if (in.ops != nullptr && in.ops->begin_decode(in.model, state->input) < 0) return -1;
  if (out.ops != nullptr && out.ops->begin_encode(out.model, state->output) < 0) return -1;
  return 0;
}

std::int32_t route_end_coding(ConvertState* state) {
  const RouteModelSide& in = state->route.input_model;
  const RouteModelSide& out = state->route.output_model;
  if (in.ops != nullptr && in.ops->finish_decode(in.model) < 0) return -1;
  if (out.ops != nullptr && out.ops->finish_encode(out.model) < 0) return -1;
  return 0;
}

namespace {

// Whether the LZW side of an image of `pixels` pixels goes to the helper
// thread: where the state has one (a build with it), as lzw_threads says,
// for a large image, and where one side alone is a GIF (so that the helper
// has one direction to run).
bool lzw_goes_to_helper(ConvertState* state, std::int64_t pixels) {
  if (state->codecs.lzw_helper == nullptr || state->codecs.lzw_threads == LZW_THREAD_NEVER || pixels < state->codecs.lzw_thread_min_pixels ||
      (state->input_coder == CODER_GIF) == (state->output_coder == CODER_GIF))
    return false;
  if (state->codecs.lzw_threads == LZW_THREAD_WHEN_IDLE && !convert_processor_idle(state)) return false;
  return lzw_helper_ready(state->codecs.lzw_helper) == 0;
}

// Gives the LZW record and its stream back to this thread, where the helper
// has them: after the last pixel, or when the image fails. Where the helper
// encodes, the pixels it took are then known for certain.
void take_back_from_helper(ConvertState* state) {
  const std::int32_t job = state->route.lzw_on_helper;
  state->route.lzw_on_helper = 0;
  if (job == LZW_JOB_DECODE) lzw_helper_end_decoding(state->codecs.lzw_helper);
  if (job == LZW_JOB_ENCODE) {
    lzw_helper_end_encoding(state->codecs.lzw_helper);
    state->route.pixels_written = lzw_helper_pixels_encoded(state->codecs.lzw_helper);
  }
}

}  // namespace

void route_begin_image(ConvertState* state, std::int32_t code_size, std::int32_t bits_per_pixel, std::int64_t pixels,
                       std::int32_t pixel_bound) {
  ByteStream* input = state->input;
  ByteStream* output = state->output;
  state->route.in_image = true;
  state->route.pixels_read = 0;
  state->route.pixels_written = 0;
  state->route.input_pixel_bound = pixel_bound;
  if (state->input_coder == CODER_GIF) lzw_decode_begin(state->codecs.lzw_state, input, code_size);
  if (state->output_coder == CODER_GIF) lzw_encode_begin(state->codecs.lzw_state, output, code_size);
  if (state->route.input_model.ops != nullptr) state->route.input_model.ops->begin_pixels(state->route.input_model.model, bits_per_pixel);
  if (state->route.output_model.ops != nullptr)
    state->route.output_model.ops->begin_pixels(state->route.output_model.model, bits_per_pixel);
  state->route.pixel_limit = state->output_coder == CODER_GIF ? state->codecs.lzw_state->clear_code : 256;
  if (!lzw_goes_to_helper(state, pixels)) return;
  if (state->input_coder == CODER_GIF) {
    state->route.lzw_on_helper = LZW_JOB_DECODE;
    lzw_helper_start_decoding(state->codecs.lzw_helper, pixels);
  } else {
    state->route.lzw_on_helper = LZW_JOB_ENCODE;
    lzw_helper_start_encoding(state->codecs.lzw_helper);
  }
}

RoutePixels route_finish_pixels(ConvertState* state) {
  if (state->route.lzw_on_helper != LZW_JOB_ENCODE) return ROUTE_PIXELS_MOVED;
  take_back_from_helper(state);
  return lzw_helper_refused(state->codecs.lzw_helper) ? ROUTE_PIXELS_UNWRITTEN : ROUTE_PIXELS_MOVED;
}

void route_abandon_image(ConvertState* state) { take_back_from_helper(state); }

std::int64_t route_pixels_written(const ConvertState* state) {
  if (state->route.lzw_on_helper == LZW_JOB_ENCODE) return lzw_helper_pixels_encoded(state->codecs.lzw_helper);
  return state->route.pixels_written;
}

std::int32_t route_end_image(ConvertState* state) {
  take_back_from_helper(state);
  state->route.in_image = false;
  if (state->input_coder == CODER_GIF && lzw_decode_end(state->codecs.lzw_state) < 0) return -1;
  if (state->output_coder == CODER_GIF && lzw_encode_end(state->codecs.lzw_state) < 0) return -1;
  if (state->route.input_model.ops != nullptr) state->route.input_model.ops->end_pixels(state->route.input_model.model);
  if (state->route.output_model.ops != nullptr) state->route.output_model.ops->end_pixels(state->route.output_model.model);
  return 0;
}

namespace {

// The byte source other than the raw file outside an image: the input's
// model, or the pixels of a GIF's image.
inline std::int32_t read_decoded(ConvertState* state) {
  const RouteModelSide& in = state->route.input_model;
  if (in.ops != nullptr) return in.ops->decode_byte(in.model);
  if (state->route.in_image) {
    if (state->route.lzw_on_helper != 0) return lzw_helper_take(state->codecs.lzw_helper);
    return lzw_pop_pixel(state->codecs.lzw_state);
  }
  return stream_read_byte(state->input);
}

// The write side tests the model before in_image: inside an image of a QND
// output the pixels go to the model, not to an LZW encoder.
inline std::int32_t write_encoded(std::int32_t byte, ConvertState* state) {
  const RouteModelSide& out = state->route.output_model;
  if (out.ops != nullptr) return out.ops->encode_byte(byte, out.model);
  if (state->output_coder == CODER_NONE) return byte;
  if (state->route.in_image) return lzw_encode_pixel(byte, state->codecs.lzw_state);
  return stream_write_byte(byte, state->output);
}

}  // namespace

std::int32_t route_read_byte(ConvertState* state) { return read_decoded(state); }

std::uint32_t route_read_block(std::uint8_t* buffer, std::uint32_t count, ConvertState* state) {
  return state->route.read_block(buffer, count, state);
}

std::int32_t route_write_byte(std::int32_t byte, ConvertState* state) {
  if (state->route.check_on) route_check_byte(state, byte);
  return write_encoded(byte, state);
}

std::uint32_t route_write_block(const std::uint8_t* buffer, std::uint32_t count, ConvertState* state) {
  if (state->route.check_on) {
    for (std::uint32_t i = 0; i < count; ++i) route_check_byte(state, buffer[i]);
  }
  return state->route.write_block(buffer, count, state);
}

namespace {

// Only an LZW encoder refuses a pixel for its value; the models take 0..255.
bool pixel_fits_output(const ConvertState* state, std::int32_t pixel) {
  return state->output_coder != CODER_GIF || pixel < state->codecs.lzw_state->clear_code;
}

// What a read gives for a pixel at or above the input's bound.
constexpr std::int32_t PIXEL_OUTSIDE_BOUND = -2;

RoutePixels unread_result(std::int32_t pixel) {
  return pixel == PIXEL_OUTSIDE_BOUND ? ROUTE_PIXELS_OUTSIDE_BITS : ROUTE_PIXELS_UNREAD;
}

// One loop per pair of sides, so that neither choice is made again per pixel.
template <typename Read, typename Write>
RoutePixels move_pixels_with(const ConvertState* state, std::uint32_t count, Read read, Write write) {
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
RoutePixels move_pixels_to_helper(ConvertState* state, std::uint32_t count, Read read) {
  LzwHelper* helper = state->codecs.lzw_helper;
  const std::int32_t limit = state->route.pixel_limit;
  const std::int64_t row_start = state->route.pixels_read;
  state->route.pixels_read += count;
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
  if (refused && state->route.pixels_written < row_start) return ROUTE_PIXELS_UNWRITTEN;
  if (unread) return ROUTE_PIXELS_UNREAD;
  return refused ? ROUTE_PIXELS_UNWRITTEN : ROUTE_PIXELS_INVALID;
}

// The decoded pixels from the helper, with the place in its block in locals
// for the same reason.
template <typename Write>
RoutePixels move_pixels_from_helper(const ConvertState* state, std::uint32_t count, Write write) {
  LzwHelper* helper = state->codecs.lzw_helper;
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
  const RoutePixels moved = move_pixels_with(state, count, read, write);
  helper->pixel = at;
  return moved;
}

// Where an image's pixels come from and go to, for the pixel loop of a pair
// of sides: each gives the loop a callable with its record in a local (a
// model's stores could alias the record's pointers and have them reloaded for
// every pixel), and its model, if any, for the state.
// Reads a block byte by byte through `read`, up to the first failure.
template <typename Read>
std::uint32_t read_each(std::uint8_t* buffer, std::uint32_t count, Read read) {
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::int32_t byte = read();
    if (byte < 0) return i;
    buffer[i] = static_cast<std::uint8_t>(byte);
  }
  return count;
}

template <typename Write>
std::uint32_t write_each(const std::uint8_t* buffer, std::uint32_t count, Write write) {
  for (std::uint32_t i = 0; i < count; ++i) {
    if (write(buffer[i]) < 0) return i;
  }
  return count;
}

// A GIF side moves its structure bytes as blocks of the raw stream.
struct FromLzw {
  static RouteModelSide side(const ConvertCodecs&) { return {nullptr, nullptr}; }
  static std::uint32_t read_block(std::uint8_t* buffer, std::uint32_t count, ConvertState* state) {
    if (!state->route.in_image) return stream_read_block(buffer, count, state->input);
    return read_each(buffer, count, [state] { return read_decoded(state); });
  }
  static auto reader(const ConvertState* state) {
    LzwState* lzw = state->codecs.lzw_state;
    return [lzw] { return lzw_pop_pixel(lzw); };
  }
};

struct ToLzw {
  static RouteModelSide side(const ConvertCodecs&) { return {nullptr, nullptr}; }
  static std::uint32_t write_block(const std::uint8_t* buffer, std::uint32_t count, ConvertState* state) {
    if (!state->route.in_image) return stream_write_block(buffer, count, state->output);
    return write_each(buffer, count, [state](std::int32_t byte) { return write_encoded(byte, state); });
  }
  static auto writer(const ConvertState* state) {
    LzwState* lzw = state->codecs.lzw_state;
    return [lzw](std::int32_t pixel) { return lzw_encode_pixel(pixel, lzw); };
  }
};

// No output: the check's walk only hashes what it reads.
struct ToNothing {
  static RouteModelSide side(const ConvertCodecs&) { return {nullptr, nullptr}; }
  static std::uint32_t write_block(const std::uint8_t*, std::uint32_t count, ConvertState*) { return count; }
  static auto writer(const ConvertState*) {
    return [](std::int32_t pixel) { return pixel; };
  }
};

// A coded side: its version's operations with its model record.
template <typename Calls>
RouteModelSide model_side(const ConvertCodecs& codecs) {
  return {&model_ops_of<Calls>, codecs.models[QndVersions::index_of<Calls>()]};
}

template <typename Calls>
struct FromModel {
  static RouteModelSide side(const ConvertCodecs& codecs) { return model_side<Calls>(codecs); }
  static std::uint32_t read_block(std::uint8_t* buffer, std::uint32_t count, ConvertState* state) {
    return read_each(buffer, count, reader(state));
  }
  static auto reader(const ConvertState* state) {
    auto* model = static_cast<typename Calls::Model*>(state->route.input_model.model);
    return [model] { return Calls::decode_byte(model); };
  }
};

template <typename Calls>
struct ToModel {
  static RouteModelSide side(const ConvertCodecs& codecs) { return model_side<Calls>(codecs); }
  static std::uint32_t write_block(const std::uint8_t* buffer, std::uint32_t count, ConvertState* state) {
    return write_each(buffer, count, writer(state));
  }
  static auto writer(const ConvertState* state) {
    auto* model = static_cast<typename Calls::Model*>(state->route.output_model.model);
    return [model](std::int32_t pixel) { return Calls::encode_byte(pixel, model); };
  }
};

// With the check, every pixel is hashed as it is given to the target.
template <bool check, typename Write>
auto checked(ConvertState* state, Write write) {
  if constexpr (check) {
    return [state, write](std::int32_t pixel) {
      route_check_byte(state, pixel);
      return write(pixel);
    };
  } else {
    return write;
  }
}

// The pixels of a GIF whose code size is wider than its bits, each checked
// against the bound before it goes on. Such files are rare, so they take the
// general read, on this thread or from the helper.
auto bounded_reader(ConvertState* state) {
  const std::int32_t bound = state->route.input_pixel_bound;
  return [state, bound] {
    const std::int32_t pixel = read_decoded(state);
    return pixel >= bound ? PIXEL_OUTSIDE_BOUND : pixel;
  };
}

// The pixel loop of one pair of sides. An LZW side may run on the helper for
// the image at hand, which only the image can tell.
template <typename Source, typename Target, bool check>
RoutePixels move_pixels_between(std::uint32_t count, ConvertState* state) {
  if constexpr (std::is_same_v<Target, ToLzw>) {
    if (state->route.lzw_on_helper == LZW_JOB_ENCODE) return move_pixels_to_helper<check>(state, count, Source::reader(state));
  }
  const auto write = checked<check>(state, Target::writer(state));
  RoutePixels moved = ROUTE_PIXELS_MOVED;
  if constexpr (std::is_same_v<Source, FromLzw>) {
    if (state->route.input_pixel_bound != 0) {
      moved = move_pixels_with(state, count, bounded_reader(state), write);
    } else {
      moved = state->route.lzw_on_helper != 0 ? move_pixels_from_helper(state, count, write)
                                              : move_pixels_with(state, count, Source::reader(state), write);
    }
  } else {
    moved = move_pixels_with(state, count, Source::reader(state), write);
  }
  state->route.pixels_read += count;
  if (moved == ROUTE_PIXELS_MOVED) state->route.pixels_written += count;
  return moved;
}

// The one place where a side's kind picks its version: `use` is called with
// the side's type.
template <typename Use>
void with_input_side(CoderKind coder, Use use) {
  const bool coded = QndVersions::with_coder(coder, [&use](auto calls) { use(FromModel<decltype(calls)>{}); });
  if (!coded) use(FromLzw{});
}

template <typename Use>
void with_output_side(CoderKind coder, Use use) {
  const bool coded = QndVersions::with_coder(coder, [&use](auto calls) { use(ToModel<decltype(calls)>{}); });
  if (coded) return;
  if (coder == CODER_NONE) use(ToNothing{});
  else use(ToLzw{});
}

void choose_sides(ConvertState* state) {
  with_input_side(state->input_coder, [state](auto source) {
    with_output_side(state->output_coder, [state](auto target) {
      using Source = decltype(source);
      using Target = decltype(target);
      state->route.input_model = Source::side(state->codecs);
      state->route.output_model = Target::side(state->codecs);
      state->route.read_block = &Source::read_block;
      state->route.write_block = &Target::write_block;
      state->route.move_pixels[0] = &move_pixels_between<Source, Target, false>;
      state->route.move_pixels[1] = &move_pixels_between<Source, Target, true>;
    });
  });
}

}  // namespace

RoutePixels route_move_pixels(std::uint32_t count, ConvertState* state) {
  return state->route.move_pixels[state->route.check_on != 0](count, state);
}

}  // namespace quendril
