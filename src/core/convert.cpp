#include "core/convert.h"

#include <cstring>

#include "core/gif_walker.h"
#include "core/routing.h"

namespace {

// When on, a compressed result larger than its GIF is replaced by a verbatim
// copy of the GIF.
constexpr std::int32_t store_if_larger = 1;

constexpr std::uint8_t VERSION_11 = 0x11;
constexpr std::uint8_t VERSION_20 = 0x20;

bool is_gif_header(const std::uint8_t* header) { return std::memcmp(header, "GIF", 3) == 0; }
bool is_qnd_header(const std::uint8_t* header) { return std::memcmp(header, "QN", 2) == 0; }

// A QND header in a mode that cannot take it. Gives true when the file is to
// be decoded (input_coder set).
bool accept_qnd_header(ConvertState* state, RunMode mode) {
  const std::uint8_t version = state->header_buffer[2];
  if ((version == VERSION_11 && mode == MODE_CONVERT_V11) || (version == VERSION_20 && mode == MODE_CONVERT_V20)) {
    convert_fail(state, QUENDRIL_WRONG_KIND, "file is already version %s format\n",
                 mode == MODE_CONVERT_V11 ? "1.1" : "2.0");
    return false;
  }
  if (version != VERSION_11 && version != VERSION_20) {
    convert_fail(state, QUENDRIL_UNKNOWN_VERSION, "unable to decompress this code version (%d.%d)\n", version >> 4,
                 version & 15);
    return false;
  }
  if (!mode_compresses(mode)) {
    state->input_coder = version == VERSION_11 ? CODER_V11 : CODER_V20;
    return true;
  }
  convert_fail(state, QUENDRIL_WRONG_KIND, "file appears to be compressed already\n");
  return false;
}

// The output's header: the input's, with the signature of the output's kind.
void set_output_header(ConvertState* state, RunMode mode) {
  std::uint8_t* header = state->header_buffer;
  if (mode == MODE_DECOMPRESS) {
    std::memcpy(header, "GIF", 3);
    state->output_coder = CODER_GIF;
  } else if (mode == MODE_COMPRESS_V11 || mode == MODE_CONVERT_V11) {
    std::memcpy(header, "QN", 2);
    header[2] = VERSION_11;
    state->output_coder = CODER_V11;
  } else {
    std::memcpy(header, "QN", 2);
    header[2] = VERSION_20;
    state->output_coder = CODER_V20;
  }
  std::memcpy(state->header, header, FILE_HEADER_SIZE);
}

// A verbatim copy is whole only when the input was read to its end: as many
// bytes as it has, where that is known, and no read error.
bool copy_whole_input(ConvertState* state) {
  if (copy_verbatim(state->input, state->output) == 0 || state->input->failed != STREAM_OK) return false;
  return state->input_size < 0 || stream_tell(state->output) == state->input_size;
}

std::int32_t fail_copy(ConvertState* state, const char* message) {
  if (state->input->failed != STREAM_OK) return convert_fail_reading(state, message);
  return convert_fail_writing(state, message);
}

// The coders' start fails only when a coded input is too short to hold its
// first bits. The images met and the hash of the bytes moved go to *images
// and *hash.
std::int32_t walk_content(ConvertState* state, std::int32_t hash_for_check, std::int32_t* images,
                          std::uint64_t* hash) {
  if (route_begin_coding(state) < 0) return convert_fail_reading(state, "unable to initialize coder\n");
  state->route_check_on = hash_for_check;
  state->route_check_hash = ROUTE_CHECK_START;
  const std::int32_t walked = transfer_gif(state, images);
  state->route_check_on = 0;
  *hash = state->route_check_hash;
  if (walked < 0) return -1;
  if (route_end_coding(state) < 0) return convert_fail_writing(state, "error detected at end of file\n");
  return 0;
}

// A stored copy read back must be the input's bytes, as many as it has.
bool copy_reads_back(ConvertState* state, FileStream* check) {
  FileStream* input = state->input;
  if (stream_rewind(input) < 0) return false;
  for (;;) {
    const std::int32_t original = stream_read_byte(input);
    if (original != stream_read_byte(check)) return false;
    if (original < 0) {
      if (input->failed != STREAM_OK || check->failed != STREAM_OK) return false;
      return state->input_size < 0 || stream_tell(input) == state->input_size;
    }
  }
}

}  // namespace

std::int32_t convert_read_header(ConvertState* state, RunMode mode) {
  std::uint8_t* header = state->header_buffer;
  if (stream_read_block(header, FILE_HEADER_SIZE, state->input) != FILE_HEADER_SIZE) {
    if (state->input->failed != STREAM_OK) return convert_fail_reading(state, "incomplete header\n");
    return convert_fail(state, QUENDRIL_UNKNOWN_FORMAT, "incomplete header\n");
  }
  if (is_gif_header(header)) {
    state->input_coder = CODER_GIF;
    if (mode == MODE_DECOMPRESS) {
      state->output_coder = CODER_GIF;
      std::memcpy(state->header, header, FILE_HEADER_SIZE);
      return CONVERT_PLAN_COPY;
    }
  } else if (!is_qnd_header(header)) {
    return convert_fail(state, QUENDRIL_UNKNOWN_FORMAT, "invalid header\n");
  } else if (!accept_qnd_header(state, mode)) {
    return -1;
  }
  set_output_header(state, mode);
  return CONVERT_PLAN_WALK;
}

std::int32_t convert_write_output(ConvertState* state, std::int32_t plan, std::int32_t hash_for_check) {
  if (stream_write_block(state->header, FILE_HEADER_SIZE, state->output) != FILE_HEADER_SIZE)
    return convert_fail_writing(state, "unable to write header\n");
  if (plan == CONVERT_PLAN_WALK) return walk_content(state, hash_for_check, &state->image_count, &state->moved_hash);
  if (!copy_whole_input(state)) return fail_copy(state, "unable to write output file\n");
  state->stored = 1;
  return 0;
}

bool convert_result_larger(const ConvertState* state) {
  return store_if_larger && !state->stored && state->input_coder == CODER_GIF &&
         stream_tell(state->output) > stream_tell(state->input);
}

std::int32_t convert_store_copy(ConvertState* state) {
  if (stream_rewind(state->input) < 0) return convert_fail(state, QUENDRIL_READ_FAILED, "unable to reset input file\n");
  if (!copy_whole_input(state)) return fail_copy(state, "unable to rewrite output file\n");
  state->stored = 1;
  return 0;
}

quendril_kind convert_header_kind(const std::uint8_t* header) {
  if (is_gif_header(header)) return QUENDRIL_KIND_GIF;
  if (!is_qnd_header(header)) return QUENDRIL_KIND_UNKNOWN;
  if (header[2] == VERSION_11) return QUENDRIL_KIND_QND_11;
  if (header[2] == VERSION_20) return QUENDRIL_KIND_QND_20;
  return QUENDRIL_KIND_QND_OTHER;
}

std::int32_t convert_hash_content(ConvertState* state, FileStream* input, std::uint8_t* header,
                                  std::uint64_t* hash, std::int32_t* images) {
  if (stream_read_block(header, FILE_HEADER_SIZE, input) != FILE_HEADER_SIZE) {
    if (input->failed != STREAM_OK) return convert_fail(state, QUENDRIL_READ_FAILED, "incomplete header\n");
    return convert_fail(state, QUENDRIL_UNKNOWN_FORMAT, "incomplete header\n");
  }
  const quendril_kind file_kind = convert_header_kind(header);
  if (file_kind == QUENDRIL_KIND_UNKNOWN || file_kind == QUENDRIL_KIND_QND_OTHER) {
    const quendril_status status =
        file_kind == QUENDRIL_KIND_QND_OTHER ? QUENDRIL_UNKNOWN_VERSION : QUENDRIL_UNKNOWN_FORMAT;
    return convert_fail(state, status, "invalid header\n");
  }
  // The conversion's own sides and kinds stay as they were for its report.
  FileStream* const own_input = state->input;
  FileStream* const own_output = state->output;
  const std::int32_t own_input_coder = state->input_coder;
  const std::int32_t own_output_coder = state->output_coder;
  state->input = input;
  state->output = nullptr;
  state->input_coder = file_kind == QUENDRIL_KIND_GIF      ? CODER_GIF
                       : file_kind == QUENDRIL_KIND_QND_11 ? CODER_V11
                                                           : CODER_V20;
  state->output_coder = CODER_NONE;
  // Checking shows no progress: the content was shown as it was converted.
  const quendril_progress_fn progress = state->progress;
  state->progress = nullptr;
  *images = 0;
  const std::int32_t walked = walk_content(state, 1, images, hash);
  state->progress = progress;
  state->input = own_input;
  state->output = own_output;
  state->input_coder = own_input_coder;
  state->output_coder = own_output_coder;
  return walked;
}

bool convert_result_reads_back(ConvertState* state, FileStream* check) {
  if (state->stored) return copy_reads_back(state, check);
  std::uint8_t header[FILE_HEADER_SIZE];
  std::uint64_t hash = 0;
  std::int32_t images = 0;
  if (convert_hash_content(state, check, header, &hash, &images) < 0) return false;
  return std::memcmp(header, state->header, FILE_HEADER_SIZE) == 0 && images == state->image_count &&
         hash == state->moved_hash;
}
