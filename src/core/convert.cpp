#include "core/convert.h"

#include <cstring>

#include "core/gif_walker.h"
#include "core/routing.h"

namespace quendril {

namespace {

bool is_gif_header(const std::uint8_t* header) { return std::memcmp(header, "GIF", 3) == 0; }
bool is_qnd_header(const std::uint8_t* header) { return std::memcmp(header, "QN", 2) == 0; }

// A QND header in a mode that cannot take it. Gives true when the file is to
// be decoded (input_coder set).
bool accept_qnd_header(ConvertState* state, RunMode mode) {
  const std::uint8_t byte = state->input_header[2];
  const FormatVersion* version = version_of_byte(byte);
  if (mode_converts(mode) && version == mode.version) {
    convert_fail(state, QUENDRIL_WRONG_KIND, "file is already version %s format", version->name);
    return false;
  }
  if (version == nullptr) {
    convert_fail(state, QUENDRIL_UNKNOWN_VERSION, "unable to decompress this code version (%d.%d)", byte >> 4,
                 byte & 15);
    return false;
  }
  if (!mode_compresses(mode)) {
    state->input_coder = version->coder;
    return true;
  }
  convert_fail(state, QUENDRIL_WRONG_KIND, "file appears to be compressed already");
  return false;
}

// The output's header: the input's, with the signature of the output's kind.
void set_output_header(ConvertState* state, RunMode mode) {
  std::uint8_t* header = state->header;
  std::memcpy(header, state->input_header, FILE_HEADER_SIZE);
  const FormatVersion* version = mode.version;
  if (version == nullptr) {
    std::memcpy(header, "GIF", 3);
    state->output_coder = CODER_GIF;
  } else {
    std::memcpy(header, "QN", 2);
    header[2] = version->byte;
    state->output_coder = version->coder;
  }
}

// A verbatim copy is whole only when the input was read to its end: as many
// bytes as it has, where that is known, and no read error.
bool copy_whole_input(ConvertState* state) {
  if (!copy_verbatim(state->input, state->output) || state->input->failed != STREAM_OK) return false;
  return state->input_size < 0 || stream_tell(state->output) == state->input_size;
}

std::int32_t fail_copy(ConvertState* state, const char* message) {
  if (state->input->failed != STREAM_OK) return convert_fail_reading(state, message);
  return convert_fail_writing(state, message);
}

// The coders' start fails only when a coded input is too short to hold its
// first bits. The images met and the hash of the bytes moved go to *images
// and *hash.
std::int32_t walk_content(ConvertState* state, bool hash_for_check, std::int32_t* images,
                          std::uint64_t* hash) {
  if (route_begin_coding(state) < 0) return convert_fail_reading(state, "unable to initialize coder");
  route_start_check(state, hash_for_check);
  const std::int32_t walked = transfer_gif(state, images);
  *hash = route_end_check(state);
  if (walked < 0) return -1;
  if (route_end_coding(state) < 0) return convert_fail_writing(state, "error detected at end of file");
  return 0;
}

// A stored copy read back must be the input's bytes, as many as it has.
bool copy_reads_back(ConvertState* state, ByteStream* check) {
  ByteStream* input = state->input;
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

// What the header allows: a walk through the codecs, or a verbatim copy for
// -D of a stored copy; or nothing, with the status and message set.
enum class Plan { walk, copy, refused };

Plan read_header(ConvertState* state, RunMode mode) {
  std::uint8_t* header = state->input_header;
  if (stream_read_block(header, FILE_HEADER_SIZE, state->input) != FILE_HEADER_SIZE) {
    if (state->input->failed != STREAM_OK) convert_fail_reading(state, "incomplete header");
    else convert_fail(state, QUENDRIL_UNKNOWN_FORMAT, "incomplete header");
    return Plan::refused;
  }
  if (is_gif_header(header)) {
    state->input_coder = CODER_GIF;
    if (mode.direction == Direction::decompress) {
      state->output_coder = CODER_GIF;
      std::memcpy(state->header, header, FILE_HEADER_SIZE);
      return Plan::copy;
    }
  } else if (!is_qnd_header(header)) {
    convert_fail(state, QUENDRIL_UNKNOWN_FORMAT, "invalid header");
    return Plan::refused;
  } else if (!accept_qnd_header(state, mode)) {
    return Plan::refused;
  }
  set_output_header(state, mode);
  return Plan::walk;
}

// The sink's next output, in the state; when there is none, the failure
// set with the message of the first output or of a stored copy's.
bool start_output(ConvertState* state, const ConvertSink* sink, bool first) {
  state->output = sink->start(sink->opaque);
  if (state->output != nullptr) return true;
  if (!first) convert_fail(state, sink->start_failure, "unable to reset output file");
  else if (sink->name != nullptr) convert_fail(state, sink->start_failure, "unable to open output file %s", sink->name);
  else convert_fail(state, sink->start_failure, "unable to open output file");
  return false;
}

// Writes the header and moves the content, through the codecs or as a
// verbatim copy as the plan says, and finishes the coding.
std::int32_t write_output(ConvertState* state, Plan plan, bool hash_for_check) {
  if (stream_write_block(state->header, FILE_HEADER_SIZE, state->output) != FILE_HEADER_SIZE)
    return convert_fail_writing(state, "unable to write header");
  if (plan == Plan::walk) return walk_content(state, hash_for_check, &state->image_count, &state->moved_hash);
  if (!copy_whole_input(state)) return fail_copy(state, "unable to write output file");
  state->stored = true;
  return 0;
}

// A compressed result larger than the GIF it was made from.
bool result_larger(const ConvertState* state) {
  return !state->stored && state->input_coder == CODER_GIF &&
         stream_tell(state->output) > stream_tell(state->input);
}

// Replaces the result by a verbatim copy of the whole input, read again from
// its start into the sink's second output.
std::int32_t store_copy(ConvertState* state, const ConvertSink* sink) {
  sink->drop(sink->opaque, state->output);
  state->output = nullptr;
  if (!start_output(state, sink, false)) return -1;
  if (stream_rewind(state->input) < 0) return convert_fail(state, QUENDRIL_READ_FAILED, "unable to reset input file");
  if (!copy_whole_input(state)) return fail_copy(state, "unable to rewrite output file");
  state->stored = true;
  return 0;
}

// The content of a whole GIF or QND file read from `input` (from its start),
// as a conversion of it moves it: its header in `header` and the hash and
// image count of its content. The walk is one of its own, on the state's
// coding records, with no output and no progress shown (the content was
// shown as it was converted); what the conversion made stays as it was.
// Gives 0, or -1 when it cannot be read, with the status and message set in
// the state.
std::int32_t hash_content(ConvertState* state, ByteStream* input, std::uint8_t* header, std::uint64_t* hash,
                          std::int32_t* images) {
  if (stream_read_block(header, FILE_HEADER_SIZE, input) != FILE_HEADER_SIZE) {
    if (input->failed != STREAM_OK) return convert_fail(state, QUENDRIL_READ_FAILED, "incomplete header");
    return convert_fail(state, QUENDRIL_UNKNOWN_FORMAT, "incomplete header");
  }
  const quendril_kind file_kind = convert_header_kind(header);
  if (file_kind == QUENDRIL_KIND_UNKNOWN) return convert_fail(state, QUENDRIL_UNKNOWN_FORMAT, "invalid header");
  // Told as the conversions tell it.
  if (file_kind == QUENDRIL_KIND_QND_OTHER)
    return convert_fail(state, QUENDRIL_UNKNOWN_VERSION, "unable to decompress this code version (%d.%d)",
                        header[2] >> 4, header[2] & 15);
  ConvertState walk;
  ConvertCancel cancelled{false, 0};
  convert_state_start_walk(&walk, state, input, &cancelled);
  walk.input_coder = file_kind == QUENDRIL_KIND_GIF ? CODER_GIF : version_of_byte(header[2])->coder;
  walk.output_coder = CODER_NONE;
  *images = 0;
  if (walk_content(&walk, true, images, hash) == 0) return 0;
  // The check's failure is the conversion's to report.
  return convert_fail(state, walk.status, "%s", walk.message_buffer);
}

// Two streams read from their starts give the same bytes to the end of both.
bool same_bytes(ByteStream* first, ByteStream* second) {
  for (;;) {
    const std::int32_t byte = stream_read_byte(first);
    if (byte != stream_read_byte(second)) return false;
    if (byte < 0) return first->failed == STREAM_OK && second->failed == STREAM_OK;
  }
}

// The state's outcome, as its caller reads it.
void give_result(const ConvertState* state, ConvertResult* result) {
  result->status = state->status;
  message_copy(result->message, sizeof result->message, state->message_buffer);
  result->error_number = state->error_number;
  result->output = state->output;
  result->input_coder = state->input_coder;
  result->output_coder = state->output_coder;
  std::memcpy(result->input_header, state->input_header, FILE_HEADER_SIZE);
  std::memcpy(result->header, state->header, FILE_HEADER_SIZE);
  result->stored = state->stored;
  result->image_count = state->image_count;
  result->moved_hash = state->moved_hash;
}

ConvertOutcome run_on_state(ConvertState* state, const ConvertRequest& request) {
  const ConvertSink* sink = request.sink;
  const Plan plan = read_header(state, request.mode);
  if (plan == Plan::refused) return ConvertOutcome::failed;
  if (plan == Plan::walk && state->input_coder == CODER_GIF && sink->starts_once)
    return ConvertOutcome::whole_input_first;
  if (!start_output(state, sink, true)) return ConvertOutcome::failed;
  if (write_output(state, plan, request.hash_for_check) < 0) return ConvertOutcome::failed;
  if (plan == Plan::walk && result_larger(state) && store_copy(state, sink) < 0) return ConvertOutcome::failed;
  return ConvertOutcome::done;
}

// A state for the check of what `made` says a conversion of `request` made.
void start_as_made(ConvertState* state, Converter* converter, const ConvertRequest& request,
                   const ConvertResult& made) {
  convert_state_start(state, converter, request.input, request.input_size);
  state->cancel = request.cancel;
  state->input_coder = made.input_coder;
  state->output_coder = made.output_coder;
  std::memcpy(state->input_header, made.input_header, FILE_HEADER_SIZE);
  std::memcpy(state->header, made.header, FILE_HEADER_SIZE);
  state->stored = made.stored;
  state->image_count = made.image_count;
  state->moved_hash = made.moved_hash;
}

}  // namespace

ConvertOutcome convert_run(Converter* converter, const ConvertRequest& request, ConvertResult* result) {
  ConvertState state;
  convert_state_start(&state, converter, request.input, request.input_size);
  state.progress = request.progress;
  state.progress_opaque = request.progress_opaque;
  state.cancel = request.cancel;
  const ConvertOutcome outcome = run_on_state(&state, request);
  give_result(&state, result);
  return outcome;
}

quendril_status convert_copy_whole_input(const ConvertRequest& request, const ConvertResult& made, ByteStream* copy) {
  if (stream_write_block(made.input_header, FILE_HEADER_SIZE, copy) != FILE_HEADER_SIZE)
    return QUENDRIL_OUT_OF_MEMORY;
  ByteStream* input = request.input;
  std::uint8_t piece[HEADER_BUFFER_SIZE];
  for (;;) {
    if (request.cancel != nullptr && convert_cancel_requested(request.cancel)) return QUENDRIL_CANCELLED;
    const std::uint32_t got = stream_read_block(piece, HEADER_BUFFER_SIZE, input);
    if (got > 0 && stream_write_block(piece, got, copy) != got) return QUENDRIL_OUT_OF_MEMORY;
    if (got < HEADER_BUFFER_SIZE) break;
  }
  if (input->failed == STREAM_IO_ERROR) return QUENDRIL_READ_FAILED;
  return input->failed == STREAM_OVER_LIMIT ? QUENDRIL_INPUT_LIMIT : QUENDRIL_OK;
}

bool copy_verbatim(ByteStream* input, ByteStream* output) {
  for (;;) {
    const std::int32_t byte = stream_read_byte(input);
    if (byte == -1) return true;
    if (stream_write_byte(byte, output) == -1) return false;
  }
}

quendril_kind convert_header_kind(const std::uint8_t* header) {
  if (is_gif_header(header)) return QUENDRIL_KIND_GIF;
  if (!is_qnd_header(header)) return QUENDRIL_KIND_UNKNOWN;
  const FormatVersion* version = version_of_byte(header[2]);
  return version != nullptr ? version->kind : QUENDRIL_KIND_QND_OTHER;
}

namespace {

bool check_on_state(ConvertState* state, ByteStream* check) {
  if (state->stored) return copy_reads_back(state, check);
  std::uint8_t header[FILE_HEADER_SIZE];
  std::uint64_t hash = 0;
  std::int32_t images = 0;
  if (hash_content(state, check, header, &hash, &images) < 0) return false;
  return std::memcmp(header, state->header, FILE_HEADER_SIZE) == 0 && images == state->image_count &&
         hash == state->moved_hash;
}

}  // namespace

bool convert_check(Converter* converter, const ConvertRequest& request, const ConvertResult& made,
                   ByteStream* check, ConvertResult* failure) {
  ConvertState state;
  start_as_made(&state, converter, request, made);
  const bool same = check_on_state(&state, check);
  if (failure != nullptr) give_result(&state, failure);
  return same;
}

namespace {

VerifyOutcome verify_on_state(ConvertState* state, ByteStream* original, ByteStream* result) {
  // The same bytes give back the same bytes, whatever they hold: a stored
  // copy, or a stored copy restored (which restoring copies unread), agrees
  // with its original at once. A GIF restored from its QND has LZW data of
  // its own, so two files that differ are both decoded and compared.
  if (same_bytes(original, result)) return VerifyOutcome::same;
  if (stream_rewind(original) < 0 || stream_rewind(result) < 0) {
    convert_fail(state, QUENDRIL_READ_FAILED, "unable to reset input file");
    return VerifyOutcome::unreadable;
  }
  std::uint8_t headers[2][FILE_HEADER_SIZE];
  std::uint64_t hashes[2] = {0, 0};
  std::int32_t images[2] = {0, 0};
  if (hash_content(state, original, headers[0], &hashes[0], &images[0]) < 0) return VerifyOutcome::unreadable;
  if (hash_content(state, result, headers[1], &hashes[1], &images[1]) < 0) return VerifyOutcome::unreadable;
  // The GIF's own header bytes travel in every QND header.
  const bool agree = std::memcmp(headers[0] + 3, headers[1] + 3, 3) == 0 && hashes[0] == hashes[1] &&
                    images[0] == images[1];
  return agree ? VerifyOutcome::same : VerifyOutcome::different;
}

}  // namespace

VerifyOutcome convert_verify(Converter* converter, ConvertCancel* cancel, ByteStream* original, ByteStream* result,
                             ConvertResult* failure) {
  ConvertState state;
  convert_state_start(&state, converter, original, -1);
  state.cancel = cancel;
  const VerifyOutcome outcome = verify_on_state(&state, original, result);
  give_result(&state, failure);
  return outcome;
}

}  // namespace quendril
